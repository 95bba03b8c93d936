// Whole sessions by the block, on worker threads, merged in block order.
#pragma once

#include "tally.hpp"

#include <atomic>

#include <cstdint>
#include <functional>

namespace brindle::odds {

struct Request {
    bool live = false;
    Settings settings{};
    Table table;
    std::uint64_t sessions = 0;
    std::uint64_t seed = 0;
    unsigned threads = 1;
    // Stop once the goal's 95 % interval is no wider than this either side
    // (0: never), asked only every `precision_blocks` merged blocks.
    double precision = 0;
    // Stop at the first block boundary where the sessions so far have played
    // at least this many spins (0: never): a cap on the work, counted, never
    // timed, so the same request stops after the same blocks everywhere.
    std::uint64_t max_spins = 0;
    // The largest number of distinct results kept apart; past it the results
    // are counted in bins (see Run::bin_width).
    std::size_t distinct_limit = std::size_t{1} << 20;
};

inline constexpr std::uint64_t precision_blocks = 10;

struct Run {
    Tally tally;
    bool stopped_at_precision = false;
    bool stopped_at_spins = false;
    std::int64_t bin_width = 0;  // in units; 0: every distinct result counted apart
    ResultUnit unit;             // what the results are counted in
    unsigned threads = 0;  // the workers that played it: fewer than asked if the system refused
};

// Plays the request's sessions. `interrupted` is called on the calling
// thread every few hundredths of a second while the workers run; true stops
// them, and run() then returns with `cancelled` set and the tally unfinished.
// Throws ThreadNotStarted only if not one worker could be started.
Run run(const Request& request, const std::function<bool()>& interrupted, bool& cancelled);

// The unit the request's results are counted in: the cent for the live
// session, the simulated session's own (cents.hpp).
ResultUnit result_unit_of(const Request& request);

// One block's sessions into `out` (cleared first); false if `stop` was
// raised before it finished.
bool play_block(const Request& request, std::uint64_t block, Tally& out,
                const std::atomic<bool>& stop);

// The 95 % Wilson interval's half-width for k of n.
double wilson_half_width(double k, double n);

}  // namespace brindle::odds
