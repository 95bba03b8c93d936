#include "monte_carlo.hpp"
#include "threads.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <vector>

namespace brindle::odds {

namespace {

constexpr double z95 = 1.959963984540054;

// Has the same two calls as the list-fed draw of a trace, so the same play functions take either.
struct WheelDraw {
    Wheel wheel;
    int number() { return wheel.number(); }
    Spin spin() { return wheel.spin(); }
};

// The sums of consecutive sessions' results in units, the runs of ten
// nested in those of a hundred and of a thousand: whole numbers, so a run
// is ahead exactly when its results sum to more than 0.
struct RunSums {
    std::int64_t sum[3] = {};
    unsigned filled[3] = {};

    void add(std::int64_t result, Tally& out) {
        out.runs_ahead[0] += result > 0 ? 1U : 0U;
        sum[0] += result;
        for (std::size_t k = 0; k < 3 && ++filled[k] == 10; ++k) {
            ++out.runs[k + 1];
            out.runs_ahead[k + 1] += sum[k] > 0 ? 1U : 0U;
            if (k + 1 < 3) {
                sum[k + 1] += sum[k];
            }
            sum[k] = 0;
            filled[k] = 0;
        }
    }
};
// add() carries by tens, so it is right for these lengths only.
static_assert(run_lengths[1] == 10 && run_lengths[2] == 100 && run_lengths[3] == 1000);

template <bool live, class Play>
bool play_sessions(const Request& r, std::uint64_t block, Tally& out, const std::atomic<bool>& stop,
                   Play&& play) {
    const std::uint64_t first = block * block_sessions;
    const std::uint64_t count = std::min(block_sessions, r.sessions - first);
    WheelDraw draw{Wheel(r.seed, block)};
    ShiftedSums result, booked, staked, spins;
    RunSums runs;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (stop.load(std::memory_order_relaxed)) {
            return false;
        }
        const Outcome o = play(draw);
        out.strayed |= !o.in_units;
        ++out.endings[static_cast<int>(o.ending)];
        result.add(o.result);
        if constexpr (live) {
            booked.add(o.booked);  // the simulated session books its balance
        }
        staked.add(o.staked);
        spins.add(static_cast<double>(o.spins));
        out.distribution.add(o.units);
        runs.add(o.units, out);
    }
    out.sessions = count;
    out.runs[0] = count;
    out.result = result.spread();
    out.booked = live ? booked.spread() : out.result;
    out.staked = staked.spread();
    out.spins = spins.spread();
    return true;
}

// Adds a block to the run's tally; the distribution falls back to bins of
// a power-of-two width in units once it holds too many distinct results,
// each keyed by its lower edge.
void merge(Run& run, const Tally& b, std::size_t limit) {
    Tally& t = run.tally;
    t.sessions += b.sessions;
    t.strayed |= b.strayed;
    for (std::size_t i = 0; i < t.endings.size(); ++i) {
        t.endings[i] += b.endings[i];
    }
    t.result.merge(b.result);
    t.booked.merge(b.booked);
    t.staked.merge(b.staked);
    t.spins.merge(b.spins);
    for (std::size_t k = 0; k < run_lengths.size(); ++k) {
        t.runs[k] += b.runs[k];
        t.runs_ahead[k] += b.runs_ahead[k];
    }
    // v rounded down to a multiple of the width, a power of two.
    const auto bin = [&run](std::int64_t v) { return run.bin_width == 0 ? v : v & -run.bin_width; };
    b.distribution.for_each(
        [&](std::int64_t v, std::uint64_t n) { t.distribution.add(bin(v), n); });
    while (t.distribution.size() > limit) {
        run.bin_width = run.bin_width == 0 ? 2 : 2 * run.bin_width;
        ValueCounts coarser;
        t.distribution.for_each([&](std::int64_t v, std::uint64_t n) { coarser.add(bin(v), n); });
        t.distribution = std::move(coarser);
    }
}

}  // namespace

// For 50 of 100 this gives about 0.096. The z2 term keeps it above 0 even when k is 0 or n, so a
// few equal outcomes don't pass for precision; 0.5 is the formula's limit as n goes to 0.
double wilson_half_width(double k, double n) {
    if (n == 0) {
        return 0.5;
    }
    const double p = k / n;
    const double z2 = z95 * z95;
    return z95 * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / (1 + z2 / n);
}

bool play_block(const Request& r, std::uint64_t block, Tally& out, const std::atomic<bool>& stop) {
    out.sessions = 0;
    out.endings.fill(0);
    out.runs.fill(0);
    out.runs_ahead.fill(0);
    out.distribution.clear();
    out.strayed = false;
    if (r.live) {
        const auto cache = std::make_unique<ChipCache>();
        const LiveStart start(r.settings.balance, r.settings.goal, r.settings.max_loss);
        return play_sessions<true>(r, block, out, stop, [&](WheelDraw& d) {
            return play_live(r.settings, start, r.table, *cache, d);
        });
    }
    const SimulatedStart start(r.settings);
    return play_sessions<false>(r, block, out, stop,
                                [&](WheelDraw& d) { return play_simulated(r.settings, start, d); });
}

namespace {

// The workers take blocks in index order and hand them in; whoever hands in
// the block the merge waits for merges every block ready after it. A worker
// stays at most `window` blocks ahead of the merge, so memory is bounded.
class Coordinator {
public:
    // Rounds up, so a remainder gets a block of its own. The request is kept by reference and must
    // outlive the object.
    explicit Coordinator(const Request& r)
        : request_(r), blocks_((r.sessions + block_sessions - 1) / block_sessions),
          window_(4 * static_cast<std::uint64_t>(r.threads) + 4) {}

    void work() {
        try {
            Tally block;
            for (;;) {
                std::uint64_t b = 0;
                {
                    const Lock lock(mutex_);
                    // This can't stall the run: the block the merge waits for has already been
                    // taken by a worker that is not waiting here.
                    while (!finished_ && next_ >= merged_ + window_) {
                        progress_.wait(mutex_);
                    }
                    if (finished_ || next_ >= blocks_) {
                        return;
                    }
                    b = next_++;
                }
                if (!play_block(request_, b, block, stop_)) {
                    return;
                }
                hand_in(b, block);
            }
        } catch (...) {
            // An exception leaving a thread would end the process, so the first is kept for run()
            // to rethrow and the others are dropped.
            const Lock lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
            finish_locked();
        }
    }

    // Waits for the end in short slices, asking `interrupted` between them;
    // false if it stopped the run.
    bool wait(const std::function<bool()>& interrupted) {
        for (;;) {
            {
                const Lock lock(mutex_);
                if (!finished_) {
                    done_.wait_for(mutex_, 20);
                }
                if (finished_) {
                    return true;
                }
            }
            // Asked without the mutex, so a slow answer doesn't hold up the workers. If the run
            // finishes meanwhile, a true answer still cancels it.
            if (interrupted()) {
                const Lock lock(mutex_);
                finish_locked();
                return false;
            }
        }
    }

    void stop() {
        const Lock lock(mutex_);
        finish_locked();
    }

    // Reads without the mutex, as take() does, so the workers must have been joined.
    void rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

    Run take() { return std::move(run_); }

private:
    void hand_in(std::uint64_t b, Tally& block) {
        const Lock lock(mutex_);
        // Blocks that arrive after the end are dropped, so a run stopped at its precision holds
        // just the blocks up to that boundary.
        if (finished_) {
            return;
        }
        if (b != merged_) {
            pending_.emplace(b, std::move(block));
            block = Tally{};
            return;
        }
        merge_next(block);
        // With 3 awaited and 4, 5 and 7 pending, handing in 3 merges 3 to 5 and leaves 7 until 6
        // arrives.
        for (auto it = pending_.begin(); !finished_ && it != pending_.end() && it->first == merged_;
             it = pending_.erase(it)) {
            merge_next(it->second);
        }
        progress_.notify_all();
    }

    // Merges the block the merge waits for, then asks whether the run is
    // over: after every block, so that the precision and the spins are asked
    // at the same block boundaries however the blocks arrive.
    void merge_next(const Tally& block) {
        merge(run_, block, request_.distinct_limit);
        ++merged_;
        if (merged_ == blocks_) {
            finish_locked();
        } else if (request_.precision > 0 && merged_ % precision_blocks == 0 &&
                   wilson_half_width(static_cast<double>(run_.tally.endings[0]),
                                     static_cast<double>(run_.tally.sessions)) <=
                       request_.precision) {
            run_.stopped_at_precision = true;
            finish_locked();
        } else if (request_.max_spins > 0 && run_.tally.spins.n * run_.tally.spins.mean >=
                                                 static_cast<double>(request_.max_spins)) {
            run_.stopped_at_spins = true;
            finish_locked();
        }
    }

    // The caller holds mutex_. Calling it again does no harm, and Joiner does so after every run.
    void finish_locked() {
        finished_ = true;
        stop_.store(true, std::memory_order_relaxed);
        progress_.notify_all();
        done_.notify_all();
    }

    const Request& request_;
    const std::uint64_t blocks_, window_;
    Mutex mutex_;
    Condition progress_, done_;
    // next_ is the next index to give out; merged_ is both the number of blocks merged and the
    // index awaited.
    std::uint64_t next_ = 0, merged_ = 0;
    std::map<std::uint64_t, Tally> pending_;
    bool finished_ = false;
    std::atomic<bool> stop_{false};
    std::exception_ptr failure_;
    Run run_;
};

// The worker whose start tests make fail, as a refusing system would:
// BRINDLE_ODDS_FAIL_THREAD=N fails the N-th; 0 for none.
unsigned refused_start() {
#ifdef _WIN32
    // The process's own environment: the C runtime's copy may be another DLL's.
    char text[16] = {};
    const DWORD n = GetEnvironmentVariableA("BRINDLE_ODDS_FAIL_THREAD", text, sizeof text);
    if (n == 0 || n >= sizeof text) {
        return 0;
    }
#else
    const char* text = std::getenv("BRINDLE_ODDS_FAIL_THREAD");
    if (text == nullptr) {
        return 0;
    }
#endif
    return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

}  // namespace

ResultUnit result_unit_of(const Request& request) {
    return request.live ? ResultUnit{} : SimulatedStart(request.settings).unit;
}

Run run(const Request& request, const std::function<bool()>& interrupted, bool& cancelled) {
    Coordinator c(request);
    cancelled = false;
    if (request.sessions == 0) {
        Run empty = c.take();
        empty.unit = result_unit_of(request);
        return empty;
    }
    std::vector<Thread> workers;
    struct Joiner {
        std::vector<Thread>& threads;
        Coordinator& c;
        ~Joiner() {
            c.stop();
            for (Thread& t : threads) {
                t.join();
            }
        }
    };
    {
        const Joiner joiner{workers, c};
        const unsigned wanted = std::max(1U, request.threads);
        const unsigned refused = refused_start();
        workers.reserve(wanted);
        // The blocks are merged in their order whoever plays them, so fewer
        // threads than asked give the same figures: once the system refuses
        // one, the run goes on with those started.
        try {
            for (unsigned i = 1; i <= wanted; ++i) {
                if (i == refused) {
                    throw ThreadNotStarted("refused as BRINDLE_ODDS_FAIL_THREAD asks");
                }
                workers.emplace_back([&c] { c.work(); });
            }
        } catch (const ThreadNotStarted&) {
            if (workers.empty()) {
                throw;
            }
        }
        cancelled = !c.wait(interrupted);
    }
    c.rethrow();
    Run done = c.take();
    done.threads = static_cast<unsigned>(workers.size());
    done.unit = result_unit_of(request);
    return done;
}

}  // namespace brindle::odds
