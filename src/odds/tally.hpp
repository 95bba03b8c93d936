// What the Monte Carlo keeps of the sessions: counts, means with their
// spread, the runs of consecutive sessions ahead, and the distribution of
// the result. The runs and the distribution count results in whole units
// (cents.hpp), so a run that sums to 0 is even and one amount is one key.
// Everything is merged block by block in the blocks' order, so the
// floating-point sums are the same for any number of threads.
#pragma once

#include "session.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace brindle::odds {

// Sessions per block (one stream each) and the lengths of the runs whose sum
// is checked: a block holds a whole number of the longest run, so no run
// straddles two streams.
inline constexpr std::uint64_t block_sessions = 10000;
inline constexpr std::array<std::uint64_t, 4> run_lengths = {1, 10, 100, 1000};
static_assert(block_sessions % 1000 == 0);

// Mean and sum of squared deviations, combined as Chan et al. do.
struct Spread {
    double n = 0, mean = 0, m2 = 0;

    void merge(const Spread& o) {
        if (o.n == 0) {
            return;
        }
        if (n == 0) {
            *this = o;
            return;
        }
        const double total = n + o.n;
        const double delta = o.mean - mean;
        mean += delta * (o.n / total);
        m2 += o.m2 + delta * delta * (n * o.n / total);
        n = total;
    }
};

// Within a block: sums shifted by the block's first value, which keeps them
// small and needs no division per session.
class ShiftedSums {
public:
    void add(double x) {
        if (count_ == 0) {
            shift_ = x;
        }
        const double d = x - shift_;
        s1_ += d;
        s2_ += d * d;
        ++count_;
    }
    Spread spread() const {
        Spread s;
        if (count_ == 0) {
            return s;
        }
        s.n = static_cast<double>(count_);
        s.mean = shift_ + s1_ / s.n;
        const double m2 = s2_ - s1_ * s1_ / s.n;
        s.m2 = m2 > 0 ? m2 : 0;
        return s;
    }

private:
    double shift_ = 0, s1_ = 0, s2_ = 0;
    std::uint64_t count_ = 0;
};

// Counts per distinct result in units, open addressing on the key.
class ValueCounts {
public:
    static constexpr std::int64_t empty =
        std::numeric_limits<std::int64_t>::min();  // never a result

    ValueCounts() { rehash(1024); }

    void add(std::int64_t key, std::uint64_t count = 1) {
        std::size_t i = slot(key);
        while (keys_[i] != empty && keys_[i] != key) {
            i = (i + 1) & mask_;
        }
        if (keys_[i] == empty) {
            keys_[i] = key;
            used_.push_back(i);
            if (2 * used_.size() > keys_.size()) {
                counts_[i] = count;
                rehash(2 * keys_.size());
                return;
            }
        }
        counts_[i] += count;
    }

    std::size_t size() const { return used_.size(); }

    template <class F>
    void for_each(F&& f) const {
        for (const std::size_t i : used_) {
            f(keys_[i], counts_[i]);
        }
    }

    void clear() {
        for (const std::size_t i : used_) {
            keys_[i] = empty;
            counts_[i] = 0;
        }
        used_.clear();
    }

private:
    std::size_t slot(std::int64_t key) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9e3779b97f4a7c15ULL) >>
                                        shift_) &
               mask_;
    }

    void rehash(std::size_t capacity) {
        std::vector<std::int64_t> old_keys(capacity, empty);
        std::vector<std::uint64_t> old_counts(capacity, 0);
        old_keys.swap(keys_);
        old_counts.swap(counts_);
        const std::vector<std::size_t> old_used = std::move(used_);
        used_.clear();
        mask_ = capacity - 1;
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c >>= 1) {
            --shift_;
        }
        for (const std::size_t i : old_used) {
            std::size_t j = slot(old_keys[i]);
            while (keys_[j] != empty) {
                j = (j + 1) & mask_;
            }
            keys_[j] = old_keys[i];
            counts_[j] = old_counts[i];
            used_.push_back(j);
        }
    }

    std::vector<std::int64_t> keys_;
    std::vector<std::uint64_t> counts_;
    std::vector<std::size_t> used_;
    std::size_t mask_ = 0;
    int shift_ = 64;
};

// One block's sessions, or the whole run's when merged.
struct Tally {
    std::uint64_t sessions = 0;
    std::array<std::uint64_t, static_cast<int>(Ending::count)> endings{};
    Spread result, booked, staked, spins;
    std::array<std::uint64_t, run_lengths.size()> runs{}, runs_ahead{};
    ValueCounts distribution;
    bool strayed = false;  // a simulated balance strayed from the cent
};

}  // namespace brindle::odds
