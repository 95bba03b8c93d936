// The bench's floor: the simulated session's rules as a plain loop over a
// fixed array, with its generator inline and nothing kept but two counts.
#pragma once

#include <cstdint>

namespace brindle::odds {

struct FloorCount {
    std::uint64_t goals, spins;
};

FloorCount floor_loop(double balance, double goal, double max_loss, std::uint64_t sessions,
                      std::uint64_t seed);

}  // namespace brindle::odds
