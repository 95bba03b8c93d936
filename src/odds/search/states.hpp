// The states of a session search, merged: a stake list and a balance (and a
// whole number beside them, the purse in cents where a variant has one, 0
// elsewhere) mapped to a value, in the order the states were first met. Two
// states are one when their amounts compare equal as the interpreter's
// floats do, so 0.0 and -0.0 are one entry, as in a dict keyed by tuples.
// Every list is held in one shared buffer: a state costs its record, its
// entries and a slot of the index.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace brindle::odds::search {

struct StateKey {
    std::span<const double> entries;
    double balance = 0;
    std::int64_t extra = 0;
};

namespace detail {

inline std::uint64_t bits_of(double x) {
    return std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x);  // -0.0 hashes as 0.0
}

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ULL;
    return h ^ (h >> 31);
}

}  // namespace detail

inline std::uint64_t hash_of(const StateKey& k) {
    std::uint64_t h = detail::mix(k.entries.size(), detail::bits_of(k.balance));
    h = detail::mix(h, static_cast<std::uint64_t>(k.extra));
    for (const double e : k.entries) {
        h = detail::mix(h, detail::bits_of(e));
    }
    return h;
}

template <class Value>
class StateMap {
public:
    struct Record {
        std::size_t offset;  // of the entries in the shared buffer
        std::uint32_t length;
        double balance;
        std::int64_t extra;
        std::uint64_t hash;
        Value value;
    };

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    const Record& operator[](std::size_t i) const { return records_[i]; }
    Record& operator[](std::size_t i) { return records_[i]; }
    std::span<const double> entries(const Record& r) const {
        return {entries_.data() + r.offset, r.length};
    }
    StateKey key(std::size_t i) const {
        const Record& r = records_[i];
        return {entries(r), r.balance, r.extra};
    }

    // The value of `k`, made from `fresh` when the state is new.
    Value& at(const StateKey& k, const Value& fresh = Value{}) {
        if (2 * (records_.size() + 1) > slots_.size()) {
            grow();
        }
        const std::uint64_t h = hash_of(k);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = h & mask;; s = (s + 1) & mask) {
            const std::uint32_t at = slots_[s];
            if (at == 0) {
                slots_[s] = static_cast<std::uint32_t>(records_.size() + 1);
                records_.push_back({entries_.size(), static_cast<std::uint32_t>(k.entries.size()),
                                    k.balance, k.extra, h, fresh});
                entries_.insert(entries_.end(), k.entries.begin(), k.entries.end());
                return records_.back().value;
            }
            Record& r = records_[at - 1];
            if (r.hash == h && equal(r, k)) {
                return r.value;
            }
        }
    }

    void clear() {
        records_.clear();
        entries_.clear();
        slots_.assign(slots_.size(), 0);
    }

    // What the map holds, in bytes, as allocated.
    std::size_t bytes() const {
        return records_.capacity() * sizeof(Record) + entries_.capacity() * sizeof(double) +
               slots_.capacity() * sizeof(std::uint32_t);
    }
    // What `n` states with `entries` list entries in all take at least.
    static std::size_t bytes_for(std::size_t n, std::size_t entries) {
        return n * (sizeof(Record) + 2 * sizeof(std::uint32_t)) + entries * sizeof(double);
    }

    // The whole map released.
    void release() {
        std::vector<Record>().swap(records_);
        std::vector<double>().swap(entries_);
        std::vector<std::uint32_t>().swap(slots_);
    }

private:
    bool equal(const Record& r, const StateKey& k) const {
        if (r.length != k.entries.size() || r.balance != k.balance || r.extra != k.extra) {
            return false;
        }
        const double* e = entries_.data() + r.offset;
        for (std::size_t i = 0; i < r.length; ++i) {
            if (e[i] != k.entries[i]) {
                return false;
            }
        }
        return true;
    }

    void grow() {
        std::vector<std::uint32_t> bigger(slots_.empty() ? 64 : 2 * slots_.size(), 0);
        const std::size_t mask = bigger.size() - 1;
        for (std::size_t i = 0; i < records_.size(); ++i) {
            std::size_t s = records_[i].hash & mask;
            while (bigger[s] != 0) {
                s = (s + 1) & mask;
            }
            bigger[s] = static_cast<std::uint32_t>(i + 1);
        }
        slots_ = std::move(bigger);
    }

    std::vector<Record> records_;
    std::vector<double> entries_;
    std::vector<std::uint32_t> slots_;  // record index + 1; 0 empty
};

}  // namespace brindle::odds::search
