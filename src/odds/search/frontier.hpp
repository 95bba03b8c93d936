// A frontier of merged states: the states live before one spin with their
// mass, and the states after it, where equal successors add up. `advance`
// makes the states after the spin the ones before the next.
#pragma once

#include "states.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace brindle::odds::search {

template <class Mass>
class Frontier {
public:
    using Map = StateMap<Mass>;

    explicit Frontier(const StateKey& start, const Mass& mass) { now_.at(start) = mass; }

    const Map& now() const { return now_; }
    std::size_t size() const { return now_.size(); }
    bool empty() const { return now_.empty(); }

    // Mass handed on to a state after the spin.
    void add(const StateKey& next, const Mass& mass) {
        Mass& m = next_.at(next);
        m = m + mass;
    }
    std::size_t next_size() const { return next_.size(); }

    void advance() {
        std::swap(now_, next_);
        next_.clear();
        peak_bytes_ = std::max(peak_bytes_, bytes());
    }
    std::size_t bytes() const { return now_.bytes() + next_.bytes(); }
    std::size_t peak_bytes() const { return std::max(peak_bytes_, bytes()); }

private:
    Map now_, next_;
    std::size_t peak_bytes_ = 0;
};

}  // namespace brindle::odds::search
