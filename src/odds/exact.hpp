// The exact odds of the host's simulated session, by pushing its whole
// probability mass forward spin by spin over merged states until every
// session has ended. The balances and lists are the session's own doubles,
// on the strategy's progression, so every threshold falls where the
// session's falls; the masses and sums are weights (search/weight.hpp) whose
// bounds say whether each figure's nearest double is known.
#pragma once

#include "session.hpp"

#include "search/weight.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace brindle::odds {

// The chance of a won spin, won / out_of: 24 / 37 for the six corners of
// the first couples on a single-zero wheel. Both whole and below 2^53.
struct WinChance {
    double won = 24;
    double out_of = 37;
};

struct ExactLimits {
    std::uint64_t max_states = 0;  // states followed, summed over the spins
    std::size_t max_bytes = 0;     // what the frontier may hold
    std::uint64_t max_spins = 0;   // spins in a row
};

enum class ExactStop {
    done,       // every session ended
    cycle,      // a stake of 0: the session can come back to a state it was in
    states,     // more states than allowed
    bytes,      // more memory than allowed
    spins,      // sessions longer than allowed
    cancelled,  // the progress callback said stop
};

struct ExactOdds {
    ExactStop stop = ExactStop::done;
    search::Weight probability, result, staked, spins;
    std::uint64_t states = 0;  // states followed, summed over the spins
    std::uint64_t spins_followed = 0;
    std::size_t peak_bytes = 0;
};

// `progress(states)` is called every `progress_states` states followed;
// true stops the search (ExactStop::cancelled). The limits on states and
// memory are checked there too.
inline constexpr std::uint64_t progress_states = 1024;

ExactOdds exact_simulated(const Settings& s, const WinChance& chance, const ExactLimits& limits,
                          const std::function<bool(std::uint64_t)>& progress);

}  // namespace brindle::odds
