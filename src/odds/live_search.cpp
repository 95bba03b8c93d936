// The live session's exact search (live_search.hpp).
//
// Why the figures are exact where they are given: every state's figures are
// worked out in double-doubles, and each state adds at most `local` to the
// error of what it computes (its rounding: a few 2^-106 of the magnitudes it
// combines; in a group, what its equation misses by, measured). The error of
// the start's figure is then at most the expected number of times each state
// is met times its own share: at most (expected spins + 1) x the largest
// share, the +1 for the state the session ends in. The expected spins are
// themselves a figure, bounded the same way.
#include "live_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace brindle::odds {
namespace {

constexpr double local_rounding = 0x1p-96;  // a state's, relative to what it combines
constexpr double underflow = 0x1p-1000;     // a state's, absolute
constexpr std::uint32_t unvisited = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint8_t playing = 255;
constexpr int progress_every = 4096;  // states expanded between two calls
// The most states of one group solved together (by elimination, in time
// cubic in their number, in a square of them).
constexpr std::size_t max_group = 800;

constexpr int field(LiveField f) { return static_cast<int>(f); }

const DD inv37 = DD{1, 0} / DD{37, 0};

std::uint64_t bits_of(double x) {
    x += 0.0;  // -0.0 and 0.0 are one key, as they are in the interpreter's dicts
    std::uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h * 0xBF58476D1CE4E5B9ULL;
}

std::uint64_t hash_of(const double* first, const double* last, double booked, std::int64_t purse) {
    std::uint64_t h = mix(bits_of(booked), static_cast<std::uint64_t>(purse));
    for (; first != last; ++first) {
        h = mix(h, bits_of(*first));
    }
    return h ^ (h >> 29);
}

using Figures = std::array<DD, live_fields>;

// The states' entries, in blocks that are never moved or copied.
class Arena {
public:
    const double* store(const double* first, const double* last) {
        const auto n = static_cast<std::size_t>(last - first);
        if (blocks_.empty() || used_ + n > size_) {
            size_ = std::max(block, n);
            blocks_.push_back(std::make_unique<double[]>(size_));
            held_ += size_;
            used_ = 0;
        }
        double* at = blocks_.back().get() + used_;
        std::copy(first, last, at);
        used_ += n;
        return at;
    }
    std::uint64_t bytes() const { return held_ * sizeof(double); }

private:
    static constexpr std::size_t block = std::size_t{1} << 16;
    std::vector<std::unique_ptr<double[]>> blocks_;
    std::size_t size_ = 0, used_ = 0, held_ = 0;
};

// A table of values by index in blocks of a fixed size, each large enough
// for the allocator to take from and give back to the system as a whole:
// growing never moves or copies, and freeing returns the memory.
template <class T>
class Blocks {
public:
    T& operator[](std::size_t i) { return blocks_[i / block][i % block]; }
    const T& operator[](std::size_t i) const { return blocks_[i / block][i % block]; }
    std::size_t size() const { return size_; }
    void push_back(const T& value) {
        grow_to(size_ + 1);
        (*this)[size_ - 1] = value;
    }
    void grow_to(std::size_t n) {
        while (blocks_.size() * block < n) {
            blocks_.push_back(std::make_unique<T[]>(block));
        }
        size_ = std::max(size_, n);
    }
    std::uint64_t bytes() const { return blocks_.size() * block * sizeof(T); }

private:
    static constexpr std::size_t block = 4096;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

struct Node {
    std::uint64_t hash = 0;
    const double* first = nullptr;  // the entries, in the arena
    double booked = 0;
    std::int64_t purse = 0;
    double bet = 0;
    std::int64_t placed = 0;
    std::uint32_t len = 0;
    std::uint32_t succ = 0;  // the first successor in the successor arrays
    std::uint32_t index = unvisited, low = 0;
    std::uint8_t successors = 0;
    std::uint8_t ending = playing;
    std::uint8_t said = 0;
    bool on_stack = false;
};

class Search {
public:
    Search(const LiveRules& rules, const LiveSearchLimits& limits)
        : rules_(rules), limits_(limits), slots_(1024, 0), spin_(rules.start()) {}

    SearchStop run(const std::function<bool(std::uint64_t)>& progress, LiveFigures& out) {
        const LiveStart& start = rules_.start();
        const auto root = find_or_add(start.entries().begin(), start.entries().end(),
                                      start.balance(), rules_.start_purse());
        SearchStop stop = visit(root);
        std::uint32_t next_call = progress_every;
        while (stop == SearchStop::done && !frames_.empty()) {
            Frame& f = frames_.back();
            const Node& v = nodes_[f.node];
            if (f.next < v.successors) {
                const std::uint32_t w = succ_[v.succ + f.next++];
                if (nodes_[w].index == unvisited) {
                    stop = visit(w);
                    if (stop == SearchStop::done && expanded_ >= next_call) {
                        next_call += progress_every;
                        if (progress(expanded_)) {
                            stop = SearchStop::cancelled;
                        }
                    }
                } else if (nodes_[w].on_stack) {
                    nodes_[f.node].low = std::min(nodes_[f.node].low, nodes_[w].index);
                }
                continue;
            }
            const std::uint32_t done = f.node;
            frames_.pop_back();
            if (!frames_.empty()) {
                Node& parent = nodes_[frames_.back().node];
                parent.low = std::min(parent.low, nodes_[done].low);
            }
            if (nodes_[done].low == nodes_[done].index) {
                stop = settle_group(done);
            }
        }
        peak_ = std::max(peak_, bytes());
        out.states = expanded_;
        out.peak_bytes = peak_;
        out.groups = groups_;
        out.largest_group = largest_;
        if (stop != SearchStop::done) {
            return stop;
        }
        const DD* v = value(root);
        const double spins = v[field(LiveField::spins)].hi + v[field(LiveField::spins)].lo;
        const double ls = share_[field(LiveField::spins)];
        // S <= spins + (S + 1) x ls, so S <= (spins + ls) / (1 - ls); margins for the doubles.
        const double visits = (spins + ls) / (1 - ls) * (1 + 0x1p-40) + 1;
        for (int f = 0; f < live_fields; ++f) {
            out.value[static_cast<std::size_t>(f)] = v[f];
            out.error[static_cast<std::size_t>(f)] =
                share_[static_cast<std::size_t>(f)] * visits * (1 + 0x1p-40);
        }
        return SearchStop::done;
    }

private:
    struct Frame {
        std::uint32_t node;
        std::uint32_t next;
    };

    std::uint64_t bytes() const {
        return arena_.bytes() + nodes_.bytes() + slots_.capacity() * sizeof(std::uint32_t) +
               succ_.capacity() * sizeof(std::uint32_t) + weight_.capacity() + values_.bytes() +
               stack_.capacity() * sizeof(std::uint32_t) + frames_.capacity() * sizeof(Frame);
    }

    bool same(const Node& n, const double* first, std::size_t len, double booked,
              std::int64_t purse) const {
        if (n.len != len || n.purse != purse || n.booked != booked) {
            return false;
        }
        const double* mine = n.first;
        for (std::size_t i = 0; i < len; ++i) {
            if (mine[i] != first[i]) {
                return false;
            }
        }
        return true;
    }

    std::uint32_t find_or_add(const double* first, const double* last, double booked,
                              std::int64_t purse) {
        const auto len = static_cast<std::size_t>(last - first);
        const std::uint64_t h = hash_of(first, last, booked, purse);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = h & mask;; at = (at + 1) & mask) {
            const std::uint32_t slot = slots_[at];
            if (slot == 0) {
                break;
            }
            const Node& n = nodes_[slot - 1];
            if (n.hash == h && same(n, first, len, booked, purse)) {
                return slot - 1;
            }
        }
        Node n;
        n.hash = h;
        n.first = arena_.store(first, last);
        n.len = static_cast<std::uint32_t>(len);
        n.booked = booked;
        n.purse = purse;
        nodes_.push_back(n);
        const auto id = static_cast<std::uint32_t>(nodes_.size() - 1);
        if (2 * nodes_.size() > slots_.size()) {
            grow();
        } else {
            place(id);
        }
        return id;
    }

    void place(std::uint32_t id) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = nodes_[id].hash & mask;
        while (slots_[at] != 0) {
            at = (at + 1) & mask;
        }
        slots_[at] = id + 1;
    }

    void grow() {
        slots_.assign(2 * slots_.size(), 0);
        for (std::uint32_t id = 0; id < nodes_.size(); ++id) {
            place(id);
        }
    }

    // The node's spin, its successors found or added.
    void expand(std::uint32_t id) {
        ++expanded_;
        const double* first = nodes_[id].first;
        const LiveStart p = rules_.at(first, first + nodes_[id].len, nodes_[id].booked);
        nodes_[id].succ = static_cast<std::uint32_t>(succ_.size());
        if (!rules_.plays(p)) {
            nodes_[id].ending = static_cast<std::uint8_t>(rules_.ending(p));
            nodes_[id].said = static_cast<std::uint8_t>(said_of(p, rules_.settings()));
            return;
        }
        rules_.spin(p, nodes_[id].purse, spin_);
        nodes_[id].bet = spin_.bet;
        nodes_[id].placed = spin_.placed;
        std::uint8_t count = 0;
        const auto add = [&](std::uint32_t to, std::uint8_t k) {
            for (std::uint8_t i = 0; i < count; ++i) {
                if (succ_[nodes_[id].succ + i] == to) {
                    weight_[nodes_[id].succ + i] += k;
                    return;
                }
            }
            succ_.push_back(to);
            weight_.push_back(k);
            ++count;
        };
        const auto& lost = spin_.lost.entries();
        add(find_or_add(lost.begin(), lost.end(), spin_.lost.balance(), spin_.purse_after),
            spin_.clicked ? 13 : 37);
        if (spin_.clicked) {
            // Corners with the same chips lead to the same state.
            const auto& won = spin_.won.entries();
            for (const std::int64_t on : spin_.corner) {
                add(find_or_add(won.begin(), won.end(), spin_.won.balance(),
                                spin_.purse_after + 9 * on),
                    4);
            }
        }
        nodes_[id].successors = count;
    }

    SearchStop visit(std::uint32_t id) {
        if (expanded_ >= limits_.max_states) {
            return SearchStop::states;
        }
        // A state's list can be long: the tables are measured at every state.
        peak_ = std::max(peak_, bytes());
        if (peak_ > limits_.max_bytes) {
            return SearchStop::bytes;
        }
        nodes_[id].index = nodes_[id].low = counter_++;
        nodes_[id].on_stack = true;
        stack_.push_back(id);
        expand(id);
        frames_.push_back({id, 0});
        values_.grow_to(nodes_.size());
        return SearchStop::done;
    }

    DD* value(std::uint32_t id) { return values_[id].data(); }

    void note_share(int f, double share) {
        share_[static_cast<std::size_t>(f)] = std::max(share_[static_cast<std::size_t>(f)], share);
    }

    // A state's own figures: its ending, or its stake, chips and spin.
    std::array<DD, live_fields> own(const Node& n) const {
        std::array<DD, live_fields> o{};
        if (n.ending == playing) {
            o[field(LiveField::staked)] = dd_of(n.bet);
            o[field(LiveField::chips)] = DD{static_cast<double>(n.placed), 0} / DD{100, 0};
            o[field(LiveField::spins)] = dd_of(1);
            return o;
        }
        const auto e = static_cast<Ending>(n.ending);
        o[field(LiveField::goal)] = dd_of(e == Ending::goal ? 1 : 0);
        o[field(LiveField::floor)] = dd_of(e == Ending::loss_floor ? 1 : 0);
        o[field(LiveField::limit)] = dd_of(e == Ending::table_limit ? 1 : 0);
        const auto s = static_cast<Said>(n.said);
        o[field(LiveField::lost)] = dd_of(s == Said::lost ? 1 : 0);
        o[field(LiveField::tied)] = dd_of(s == Said::tied ? 1 : 0);
        o[field(LiveField::table_limit)] = dd_of(s == Said::table_limit ? 1 : 0);
        const double initial = rules_.settings().balance;
        o[field(LiveField::booked)] = two_sum(n.booked, -initial);
        o[field(LiveField::purse)] =
            DD{static_cast<double>(n.purse), 0} / DD{100, 0} - dd_of(initial);
        return o;
    }

    // What working out field f of `n` from figures of magnitude `mag` can
    // miss by. Nothing where nothing is rounded: a state's own 0 and 1, a
    // difference of two doubles, whole cents over 100, and sums of zeros.
    static double rounding_of(const Node& n, int f, double mag) {
        if (mag == 0) {
            return 0;
        }
        if (n.successors == 0) {
            const bool whole = n.purse % 100 == 0;
            return f == field(LiveField::purse) && !whole ? local_rounding * mag : 0;
        }
        return local_rounding * mag + underflow;
    }

    // A state's successors' figure `f`, each times its weight in 37ths, summed; and the
    // same sum of their magnitudes, which bounds its rounding.
    struct WeightedSum {
        DD acc{};
        double mag = 0;
    };
    WeightedSum successors_sum(const Node& n, int f) {
        WeightedSum s;
        for (std::uint8_t i = 0; i < n.successors; ++i) {
            const DD& w = value(succ_[n.succ + i])[f];
            const double k = weight_[n.succ + i];
            s.acc = s.acc + w * k;
            s.mag += k * magnitude(w);
        }
        return s;
    }

    // One state that does not come back to itself: its figures from its successors'.
    void settle_one(std::uint32_t id) {
        const Node& n = nodes_[id];
        const std::array<DD, live_fields> o = own(n);
        DD* out = value(id);
        for (int f = 0; f < live_fields; ++f) {
            const auto [acc, mag] = successors_sum(n, f);
            out[f] = n.successors == 0 ? o[static_cast<std::size_t>(f)]
                                       : acc * inv37 + o[static_cast<std::size_t>(f)];
            note_share(f, rounding_of(n, f, mag / 37 + magnitude(o[static_cast<std::size_t>(f)])));
        }
    }

    SearchStop settle_group(std::uint32_t root) {
        std::vector<std::uint32_t> members;
        while (true) {
            const std::uint32_t m = stack_.back();
            stack_.pop_back();
            members.push_back(m);
            if (m == root) {
                break;
            }
        }
        const Node& r = nodes_[root];
        bool loops = false;
        for (std::uint8_t i = 0; i < r.successors; ++i) {
            loops = loops || succ_[r.succ + i] == root;
        }
        if (members.size() == 1 && !loops) {
            nodes_[root].on_stack = false;
            settle_one(root);
            return SearchStop::done;
        }
        const std::size_t n = members.size();
        if (n > max_group) {
            largest_ = std::max<std::uint64_t>(largest_, n);
            return SearchStop::group;
        }
        const std::uint64_t matrix = n * (n + live_fields) * sizeof(DD);
        if (bytes() + matrix > limits_.max_bytes) {
            return SearchStop::bytes;
        }
        peak_ = std::max(peak_, bytes() + matrix);
        ++groups_;
        largest_ = std::max<std::uint64_t>(largest_, n);
        solve(members);
        for (const std::uint32_t m : members) {
            nodes_[m].on_stack = false;
        }
        return SearchStop::done;
    }

    // (I - W) x = own + what the states outside give, by elimination with
    // partial pivoting; then each equation's miss, measured, is its share.
    void solve(const std::vector<std::uint32_t>& members) {
        const std::size_t n = members.size();
        const std::size_t width = n + live_fields;
        for (std::size_t i = 0; i < n; ++i) {
            nodes_[members[i]].low = static_cast<std::uint32_t>(i);  // its place in the system
        }
        std::vector<DD> a(n * width);
        for (std::size_t i = 0; i < n; ++i) {
            const Node& v = nodes_[members[i]];
            DD* row = a.data() + i * width;
            row[i] = dd_of(1);
            const std::array<DD, live_fields> o = own(v);
            std::array<DD, live_fields> outside{};
            for (std::uint8_t s = 0; s < v.successors; ++s) {
                const std::uint32_t w = succ_[v.succ + s];
                const double k = weight_[v.succ + s];
                if (nodes_[w].on_stack) {
                    row[nodes_[w].low] = row[nodes_[w].low] - inv37 * k;
                    continue;
                }
                for (int f = 0; f < live_fields; ++f) {
                    outside[static_cast<std::size_t>(f)] =
                        outside[static_cast<std::size_t>(f)] + value(w)[f] * k;
                }
            }
            for (int f = 0; f < live_fields; ++f) {
                row[n + static_cast<std::size_t>(f)] =
                    outside[static_cast<std::size_t>(f)] * inv37 + o[static_cast<std::size_t>(f)];
            }
        }
        for (std::size_t col = 0; col < n; ++col) {
            std::size_t pivot = col;
            for (std::size_t rr = col + 1; rr < n; ++rr) {
                if (std::fabs(a[rr * width + col].hi) > std::fabs(a[pivot * width + col].hi)) {
                    pivot = rr;
                }
            }
            if (pivot != col) {
                std::swap_ranges(a.begin() + static_cast<std::ptrdiff_t>(col * width),
                                 a.begin() + static_cast<std::ptrdiff_t>((col + 1) * width),
                                 a.begin() + static_cast<std::ptrdiff_t>(pivot * width));
            }
            const DD lead = a[col * width + col];
            for (std::size_t c = col; c < width; ++c) {
                a[col * width + c] = a[col * width + c] / lead;
            }
            for (std::size_t rr = 0; rr < n; ++rr) {
                const DD factor = a[rr * width + col];
                if (rr == col || (factor.hi == 0 && factor.lo == 0)) {
                    continue;
                }
                for (std::size_t c = col; c < width; ++c) {
                    a[rr * width + c] = a[rr * width + c] - factor * a[col * width + c];
                }
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            DD* out = value(members[i]);
            for (int f = 0; f < live_fields; ++f) {
                out[f] = a[i * width + n + static_cast<std::size_t>(f)];
            }
        }
        // Each member's equation with the solution put in: what it misses by,
        // plus the rounding of working that out.
        for (std::size_t i = 0; i < n; ++i) {
            const Node& v = nodes_[members[i]];
            const std::array<DD, live_fields> o = own(v);
            for (int f = 0; f < live_fields; ++f) {
                const auto [acc, mag] = successors_sum(v, f);
                const DD mine = value(members[i])[f];
                const DD miss = acc * inv37 + o[static_cast<std::size_t>(f)] - mine;
                const double combined =
                    mag / 37 + magnitude(o[static_cast<std::size_t>(f)]) + magnitude(mine);
                note_share(f, magnitude(miss) * (1 + 0x1p-50) +
                                  (combined == 0 ? 0 : local_rounding * combined + underflow));
            }
        }
    }

    const LiveRules& rules_;
    LiveSearchLimits limits_;
    Arena arena_;
    Blocks<Node> nodes_;
    std::vector<std::uint32_t> slots_;
    std::vector<std::uint32_t> succ_;
    std::vector<std::uint8_t> weight_;
    Blocks<Figures> values_;
    std::vector<std::uint32_t> stack_;
    std::vector<Frame> frames_;
    std::array<double, live_fields> share_{};
    LiveSpin spin_;
    std::uint64_t expanded_ = 0, peak_ = 0, groups_ = 0, largest_ = 0;
    std::uint32_t counter_ = 0;
};

}  // namespace

SearchStop live_search(const LiveRules& rules, const LiveSearchLimits& limits,
                       const std::function<bool(std::uint64_t)>& progress, LiveFigures& out) {
    Search search(rules, limits);
    return search.run(progress, out);
}

bool certified_double(DD x, double error, double& out) {
    if (!std::isfinite(x.hi) || !std::isfinite(x.lo) || !(error >= 0)) {
        return false;
    }
    if (x.lo == 0 && error == 0) {
        out = x.hi + 0.0;
        return true;
    }
    const double c = x.hi;
    const double up = std::nextafter(c, std::numeric_limits<double>::infinity()) - c;
    const double down = c - std::nextafter(c, -std::numeric_limits<double>::infinity());
    const double half = 0.5 * std::min(up, down);
    if (!(std::fabs(x.lo) + error < half * (1 - 0x1p-20))) {
        return false;
    }
    out = c;
    return true;
}

}  // namespace brindle::odds
