// The exact odds of the live session, by recursion over its states (stake
// list, booked balance, purse in cents) on the rules of live_rules.hpp.
//
// Each state's figures are a weighted sum of its successors' (a winning
// number falls on a given corner with chance 4/37, on none with 13/37) plus
// its own stake, chips and spin. The states are settled in groups that reach
// each other (Tarjan's order, each group after all it leads to); a state
// alone is a weighted sum, a group that comes back to itself a small linear
// system. The weights are double-doubles with a proven bound on their error
// (see certified.hpp and docs/odds.md): a figure is given as the double
// nearest its exact value only where the bound proves which double that is.
#pragma once

#include "double_double.hpp"
#include "live_rules.hpp"

#include <array>
#include <cstdint>
#include <functional>

namespace brindle::odds {

// The figures of a state, in this order.
enum class LiveField : int {
    goal,
    floor,
    limit,  // the three endings
    lost,
    tied,
    table_limit,  // what it says, but "Won", which is the goal's ending
    booked,       // booked balance at the end minus the initial balance
    purse,        // purse at the end minus the initial balance
    staked,       // booked stakes
    chips,        // chips placed
    spins,
    count
};
inline constexpr int live_fields = static_cast<int>(LiveField::count);

struct LiveSearchLimits {
    std::uint64_t max_states = 0;
    std::uint64_t max_bytes = 0;
};

// Why the search stopped: done, or the limits, a group of states too large
// to solve together, or the caller.
enum class SearchStop { done, states, bytes, group, cancelled };

struct LiveFigures {
    std::array<DD, live_fields> value{};      // the root's computed figures
    std::array<double, live_fields> error{};  // |exact - value| is at most this
    std::uint64_t states = 0;                 // distinct states met
    std::uint64_t groups = 0;                 // groups of more than one state
    std::uint64_t largest_group = 0;          // the one that stopped the search, if one did
    std::uint64_t peak_bytes = 0;             // the search's own containers at their largest
};

// Runs the search; `progress(states)` is called every few thousand states
// and stops the search when it returns true.
SearchStop live_search(const LiveRules& rules, const LiveSearchLimits& limits,
                       const std::function<bool(std::uint64_t)>& progress, LiveFigures& out);

// The double nearest `x`, if every value within `error` of it has that same
// nearest double (ties never: the margin is strict).
bool certified_double(DD x, double error, double& out);

}  // namespace brindle::odds
