// _brindle_odds: the odds engine for the paper table and the tests, installed
// inside the paper table's package (papertable-dist/), and built beside the
// test probe for the suite under wine.
//
//   simulate(variant, balance, goal, max_loss, chips, corner_limit, max_dozen,
//            sessions, seed, threads, precision, distinct_limit, max_spins)
//      -> dict of the run's tallies, and the threads that played them: as
//      many as asked, or fewer if the system refused the rest (the figures
//      are the same); OSError if it refused every one. The distribution and
//      the runs ahead count results in whole units of 10^-decimals (cents.hpp)
//   trace(variant, balance, goal, max_loss, chips, corner_limit, max_dozen,
//         numbers, picks) -> one session on the given spins, with every spin
//      (its result in units of the simulated run's unit, or cents live)
//   units(balance, goal, max_loss, results) -> (decimals, keys): simulated
//      results (floats) in the units the engine counts them in
//   ahead(keys, masses, n) -> (chance, error): the chance that n sessions in
//      a row sum to more than 0 units, from one session's masses by key
//   floor(balance, goal, max_loss, sessions, seed) -> (goals, spins): the
//      bench's plain integer loop of the simulated rules, in whole quarters
//   round2(x) -> the engine's rounding of a float
//   exact(balance, goal, max_loss, won, out_of, max_states, max_bytes,
//         max_spins, progress) -> dict of the simulated session's exact odds
//      (exact.hpp) at a chance of won / out_of a spin, each figure
//      the double nearest the true value or None when its bound leaves that
//      open; `progress(states)` (or None) is called now and then
//   simulated_rules, simulated_ending, simulated_successors, simulated_spin,
//      chain_spin, family_endings, merge_lists: the simulated session's
//      rules and the merged chains' grouping for the guaranteed ranges
//      (steps.hpp)
//   live_exact, live_bet, live_chips, live_start, live_frontier: the live session's
//      exact search and steps (live_module.cpp)
//
// `chips` are the table's chips in cents, `corner_limit` in cents, and
// `max_dozen` the table limit as the host reports it; the simulated variant
// reads none of them.
#include "arguments.hpp"
#include "convolution.hpp"
#include "exact.hpp"
#include "floor.hpp"
#include "live_module.hpp"
#include "monte_carlo.hpp"
#include "steps.hpp"
#include "threads.hpp"

#include "../pyxx/function.hpp"
#include "../pyxx/module_def.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace brindle::odds {
namespace {

using pyxx::Args;
using pyxx::check;

// The interpreter lock released for the lifetime of the object.
class Unlocked {
public:
    // While the object lives, its thread may touch Python objects only inside locked(). The
    // destructor takes the lock back on every way out of the scope, exceptions included, so the
    // code after it can build results or raise.
    Unlocked() : state_(PyEval_SaveThread()) {}
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    ~Unlocked() { PyEval_RestoreThread(state_); }
    // Runs `f` holding the lock.
    template <class F>
    auto locked(F&& f) {
        PyEval_RestoreThread(state_);
        // Gives the lock up again after f's result is formed, or when f throws. It writes through
        // a reference to state_, because the destructor of Unlocked must restore the state saved
        // last.
        struct Again {
            PyThreadState*& s;
            ~Again() { s = PyEval_SaveThread(); }
        } again{state_};
        return f();
    }

private:
    PyThreadState* state_;
};

// The count n goes out as a float, like the two figures beside it.
Ref spread_of(const Spread& s) { return check(Py_BuildValue("(ddd)", s.n, s.mean, s.m2)); }

// The dict takes a reference of its own, so callers can pass a temporary and let it go.
void set_item(const Ref& dict, const char* key, const Ref& value) {
    pyxx::check_status(PyDict_SetItemString(dict.get(), key, value.get()));
}

// The parameter's size ties the three lists built here together: entry k of "runs" and of
// "runs_ahead" belongs to the length at entry k of "run_lengths".
Ref counts_of(const std::array<std::uint64_t, run_lengths.size()>& a) {
    Ref list = check(PyList_New(0));
    for (const std::uint64_t v : a) {
        Ref item = check(PyLong_FromUnsignedLongLong(v));
        pyxx::check_status(PyList_Append(list.get(), item.get()));
    }
    return list;
}

Ref tallies(const Run& run, bool live) {
    const Tally& t = run.tally;
    Ref out = check(PyDict_New());
    set_item(out, "sessions", check(PyLong_FromUnsignedLongLong(t.sessions)));
    set_item(out, "stopped_at_precision",
             Ref::borrow(run.stopped_at_precision ? Py_True : Py_False));
    set_item(out, "stopped_at_spins", Ref::borrow(run.stopped_at_spins ? Py_True : Py_False));
    Ref endings = check(PyDict_New());
    for (int e = 0; e < static_cast<int>(Ending::count); ++e) {
        if (!live && static_cast<Ending>(e) == Ending::table_limit) {
            continue;  // the simulated session has no table
        }
        Ref n = check(PyLong_FromUnsignedLongLong(t.endings[static_cast<std::size_t>(e)]));
        pyxx::check_status(
            PyDict_SetItemString(endings.get(), ending_name(static_cast<Ending>(e)), n.get()));
    }
    set_item(out, "endings", endings);
    set_item(out, "result", spread_of(t.result));
    set_item(out, "booked", spread_of(t.booked));
    set_item(out, "staked", spread_of(t.staked));
    set_item(out, "spins", spread_of(t.spins));
    set_item(out, "run_lengths", counts_of(run_lengths));
    set_item(out, "runs", counts_of(t.runs));
    set_item(out, "runs_ahead", counts_of(t.runs_ahead));
    Ref dist = check(PyDict_New());
    t.distribution.for_each([&dist](std::int64_t v, std::uint64_t n) {
        Ref key = check(PyLong_FromLongLong(v));
        Ref count = check(PyLong_FromUnsignedLongLong(n));
        pyxx::check_status(PyDict_SetItem(dist.get(), key.get(), count.get()));
    });
    set_item(out, "distribution", dist);
    set_item(out, "bin_width", check(PyLong_FromLongLong(run.bin_width)));
    set_item(out, "decimals", check(PyLong_FromLong(run.unit.decimals)));
    set_item(out, "units_exact", Ref::borrow(run.unit.exact ? Py_True : Py_False));
    set_item(out, "threads", check(PyLong_FromUnsignedLong(run.threads)));
    return out;
}

const pyxx::FunctionInfo<13> simulate_info{
    {"simulate",
     {"variant", "balance", "goal", "max_loss", "chips", "corner_limit", "max_dozen", "sessions",
      "seed", "threads", "precision", "distinct_limit", "max_spins"}},
    "_brindle_odds.simulate",
    "_brindle_odds",
    __LINE__,
};

Ref simulate(const std::array<PyObject*, 13>& a) {
    Request r;
    r.live = is_live(a[0]);
    r.settings = settings_of(&a[1]);
    r.table = table_of(a[4], a[5], a[6], r.live);
    r.sessions = count_of(a[7], "sessions");
    r.seed = count_of(a[8], "seed");
    r.threads =
        static_cast<unsigned>(std::clamp<std::uint64_t>(count_of(a[9], "threads"), 1, 1024));
    r.precision = PyFloat_AsDouble(a[10]);
    if (r.precision == -1.0 && PyErr_Occurred()) {
        pyxx::raise_here();
    }
    r.distinct_limit =
        static_cast<std::size_t>(std::max<std::uint64_t>(count_of(a[11], "distinct_limit"), 1));
    r.max_spins = count_of(a[12], "max_spins");
    bool cancelled = false;
    Run run;
    try {
        Unlocked unlocked;
        run = odds::run(
            r, [&unlocked] { return unlocked.locked([] { return PyErr_CheckSignals() != 0; }); },
            cancelled);
    } catch (const ThreadNotStarted& e) {
        PyErr_Format(PyExc_OSError, "no thread could be started for the simulated sessions: %s",
                     e.what());
        pyxx::raise_here();
    }
    if (cancelled) {
        pyxx::raise_here();  // the signal handler's exception
    }
    if (run.tally.strayed) {
        PyErr_SetString(PyExc_ValueError,
                        "a simulated balance strayed from the cent: amounts this large "
                        "cannot be counted in whole units");
        pyxx::raise_here();
    }
    return tallies(run, r.live);
}

// The C-level entry; the lambda passes on the twelve arguments in the order of simulate_info. The
// other entries below follow the same pattern.
PyObject* simulate_entry(PyObject* self, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(simulate_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return simulate(a); });
}

// The spins of a trace, from the caller's lists; running out is an error.
struct ListDraw {
    // Both lists are borrowed from the call's arguments, which outlive the trace.
    PyObject* numbers;
    PyObject* picks;  // per spin an int, bit g set: the second couple of group g
    // One index serves both lists, and number() goes through spin(), so either call uses up one
    // entry of each.
    Py_ssize_t next = 0;
    int number() { return spin().number; }
    Spin spin() {
        if (next >= PyList_GET_SIZE(numbers)) {
            PyErr_SetString(PyExc_ValueError,
                            "the winning numbers ran out before the session ended");
            pyxx::raise_here();
        }
        const long n = PyLong_AsLong(PyList_GET_ITEM(numbers, next));
        // A genuine -1 passes this test and is refused by the range check below.
        if (n == -1 && PyErr_Occurred()) {
            pyxx::raise_here();
        }
        if (n < 0 || n > 36) {
            PyErr_SetString(PyExc_ValueError, "a winning number lies outside 0 to 36");
            pyxx::raise_here();
        }
        long pick = 0;
        // `picks` may be shorter than `numbers`, even empty: a missing entry counts as 0, the
        // first couple in every group.
        if (next < PyList_GET_SIZE(picks)) {
            pick = PyLong_AsLong(PyList_GET_ITEM(picks, next));
            if (pick == -1 && PyErr_Occurred()) {
                pyxx::raise_here();
            }
        }
        ++next;
        const int number = static_cast<int>(n);
        // Groups are six numbers wide: 14 lies in group (14 - 1) / 6 = 2, so a pick of 4 (bit 2)
        // chooses its second couple. Zero has no group, and testing it first keeps it out of the
        // shift.
        return {number, number > 0 && ((pick >> ((number - 1) / 6)) & 1) != 0};
    }
};

const pyxx::FunctionInfo<9> trace_info{
    {"trace",
     {"variant", "balance", "goal", "max_loss", "chips", "corner_limit", "max_dozen", "numbers",
      "picks"}},
    "_brindle_odds.trace",
    "_brindle_odds",
    __LINE__,
};

Ref trace(const std::array<PyObject*, 9>& a) {
    const bool live = is_live(a[0]);
    const Settings s = settings_of(&a[1]);
    const Table t = table_of(a[4], a[5], a[6], live);
    if (!PyList_CheckExact(a[7]) || !PyList_CheckExact(a[8])) {
        PyErr_SetString(PyExc_TypeError, "numbers and picks must be lists");
        pyxx::raise_here();
    }
    ListDraw draw{a[7], a[8]};
    Ref spins = check(PyList_New(0));
    const auto watch = [&spins](double stake, int number, double balance, std::int64_t purse,
                                const std::int64_t* corner) {
        Ref corners = check(PyList_New(0));
        for (int g = 0; corner != nullptr && g < 6; ++g) {
            Ref c = check(PyLong_FromLongLong(corner[g]));
            pyxx::check_status(PyList_Append(corners.get(), c.get()));
        }
        Ref row = check(Py_BuildValue("(didLO)", stake, number, balance,
                                      static_cast<long long>(purse), corners.get()));
        pyxx::check_status(PyList_Append(spins.get(), row.get()));
    };
    const auto chips = std::make_unique<ChipCache>();
    const Outcome o =
        live ? play_live(s, LiveStart(s.balance, s.goal, s.max_loss), t, *chips, draw, watch)
             : play_simulated(s, SimulatedStart(s), draw, watch);
    return check(Py_BuildValue("{sssdsdsLsOsdsKsdsLsO}", "ending", ending_name(o.ending), "booked",
                               o.booked, "result", o.result, "units",
                               static_cast<long long>(o.units), "in_units",
                               o.in_units ? Py_True : Py_False, "staked", o.staked, "spins",
                               static_cast<unsigned long long>(o.spins), "balance", o.balance,
                               "purse", static_cast<long long>(o.purse), "trace", spins.get()));
}

PyObject* trace_entry(PyObject* self, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(trace_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return trace(a); });
}

// The simulated session's results, as floats of the interpreter's
// arithmetic, in the whole units the engine counts them in: the final
// balance (the result plus the initial balance, within a rounding) taken to
// its cent as the engine takes it.
const pyxx::FunctionInfo<4> units_info{
    {"units", {"balance", "goal", "max_loss", "results"}},
    "_brindle_odds.units",
    "_brindle_odds",
    __LINE__,
};

Ref units(const std::array<PyObject*, 4>& a) {
    const Settings s = settings_of(a.data());
    const SimulatedStart start(s);
    Ref seq = check(PySequence_Fast(a[3], "results must be a sequence of floats"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    Ref keys = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const double r = number_of(PySequence_Fast_GET_ITEM(seq.get(), i), "a result");
        const Cents c = cents_near(r + s.balance);
        if (!c.close) {
            PyErr_Format(PyExc_ValueError, "the result %R lies off the cent",
                         PySequence_Fast_GET_ITEM(seq.get(), i));
            pyxx::raise_here();
        }
        Ref key = check(PyLong_FromLongLong(c.cents * start.unit.scale - start.unit.balance_units));
        pyxx::check_status(PyList_Append(keys.get(), key.get()));
    }
    Ref decimals = check(PyLong_FromLong(start.unit.decimals));
    return check(PyTuple_Pack(2, decimals.get(), keys.get()));
}

PyObject* units_entry(PyObject* self, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(units_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return units(a); });
}

// The chance that n sessions in a row end above 0 in all, from one
// session's chances of whole-unit results (convolution.hpp).
const pyxx::FunctionInfo<3> ahead_info{
    {"ahead", {"keys", "masses", "n"}},
    "_brindle_odds.ahead",
    "_brindle_odds",
    __LINE__,
};

Ref ahead(const std::array<PyObject*, 3>& a) {
    Ref keys = check(PySequence_Fast(a[0], "keys must be a sequence of ints"));
    Ref masses = check(PySequence_Fast(a[1], "masses must be a sequence of floats"));
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(keys.get());
    const std::uint64_t n = count_of(a[2], "n");
    if (count == 0 || count != PySequence_Fast_GET_SIZE(masses.get()) || n == 0) {
        PyErr_SetString(PyExc_ValueError, "as many masses as keys, at least one, and n >= 1");
        pyxx::raise_here();
    }
    std::vector<std::int64_t> k(static_cast<std::size_t>(count));
    std::vector<double> m(k.size());
    for (Py_ssize_t i = 0; i < count; ++i) {
        const long long v = PyLong_AsLongLong(PySequence_Fast_GET_ITEM(keys.get(), i));
        if (v == -1 && PyErr_Occurred()) {
            pyxx::raise_here();
        }
        k[static_cast<std::size_t>(i)] = v;
        m[static_cast<std::size_t>(i)] =
            number_of(PySequence_Fast_GET_ITEM(masses.get(), i), "a mass");
    }
    const auto [lo, hi] = std::minmax_element(k.begin(), k.end());
    const std::uint64_t width = static_cast<std::uint64_t>(*hi) - static_cast<std::uint64_t>(*lo);
    if (width >= convolution_limit || n * width >= convolution_limit) {
        PyErr_SetString(PyExc_ValueError, "the n-fold sum spans too many units to convolve");
        pyxx::raise_here();
    }
    std::vector<double> pmf(width + 1);
    for (std::size_t i = 0; i < k.size(); ++i) {
        pmf[static_cast<std::size_t>(k[i] - *lo)] += m[i];
    }
    Chance c{};
    {
        Unlocked unlocked;
        c = sum_above_zero(pmf, *lo, n);
    }
    return check(Py_BuildValue("(dd)", c.value, c.error));
}

PyObject* ahead_entry(PyObject* self, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(ahead_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return ahead(a); });
}

const pyxx::FunctionInfo<5> floor_info{
    {"floor", {"balance", "goal", "max_loss", "sessions", "seed"}},
    "_brindle_odds.floor",
    "_brindle_odds",
    __LINE__,
};

// Nothing polls for signals here: the loop plays all its sessions first, and a Ctrl-C is acted on
// after it returns.
PyObject* floor_entry(PyObject* self, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(
        floor_info, self, args, nargsf, kwnames, [](PyObject*, const auto& a) {
            const Settings s = settings_of(a.data());
            const std::uint64_t sessions = count_of(a[3], "sessions");
            const std::uint64_t seed = count_of(a[4], "seed");
            FloorCount c{};
            {
                Unlocked unlocked;
                c = floor_loop(s.balance, s.goal, s.max_loss, sessions, seed);
            }
            return check(Py_BuildValue("(KK)", static_cast<unsigned long long>(c.goals),
                                       static_cast<unsigned long long>(c.spins)));
        });
}

const pyxx::FunctionInfo<1> round2_info{
    {"round2", {"x"}},
    "_brindle_odds.round2",
    "_brindle_odds",
    __LINE__,
};

PyObject* round2_entry(PyObject* self, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(round2_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) {
                                  // Unlike number_of(), this accepts whatever Python can convert
                                  // to a float, large ints included. The error test keeps -1.0
                                  // usable as an input.
                                  const double x = PyFloat_AsDouble(a[0]);
                                  if (x == -1.0 && PyErr_Occurred()) {
                                      pyxx::raise_here();
                                  }
                                  return check(PyFloat_FromDouble(odds::round2(x)));
                              });
}

const pyxx::FunctionInfo<9> exact_info{
    {"exact",
     {"balance", "goal", "max_loss", "won", "out_of", "max_states", "max_bytes", "max_spins",
      "progress"}},
    "_brindle_odds.exact",
    "_brindle_odds",
    __LINE__,
};

const char* stop_name(ExactStop stop) {
    switch (stop) {
        case ExactStop::done: return "done";
        case ExactStop::cycle: return "cycle";
        case ExactStop::states: return "states";
        case ExactStop::bytes: return "bytes";
        case ExactStop::spins: return "spins";
        case ExactStop::cancelled: return "cancelled";
    }
    return "?";
}

// The nearest double of a weight, or None.
Ref nearest_of(const search::Weight& w) {
    const auto v = w.nearest();
    return v ? check(PyFloat_FromDouble(*v)) : Ref::borrow(Py_None);
}

Ref exact(const std::array<PyObject*, 9>& a) {
    const Settings s = settings_of(a.data());
    const std::uint64_t won = count_of(a[3], "won");
    const std::uint64_t out_of = count_of(a[4], "out_of");
    constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;  // whole doubles, exactly
    if (won > out_of || out_of == 0 || out_of > exact_limit) {
        PyErr_SetString(PyExc_ValueError,
                        "the chance of a win is won / out_of, in [0, 1], out_of at most 2**53");
        pyxx::raise_here();
    }
    WinChance chance;
    chance.won = static_cast<double>(won);
    chance.out_of = static_cast<double>(out_of);
    ExactLimits limits;
    limits.max_states = count_of(a[5], "max_states");
    limits.max_bytes = static_cast<std::size_t>(count_of(a[6], "max_bytes"));
    limits.max_spins = count_of(a[7], "max_spins");
    PyObject* callback = a[8] == Py_None ? nullptr : a[8];
    bool failed = false;  // the callback raised, or a signal's handler did
    const ExactOdds o = exact_simulated(s, chance, limits, [&](std::uint64_t states) {
        if (PyErr_CheckSignals() != 0) {
            failed = true;
            return true;
        }
        if (callback != nullptr) {
            Ref n = check(PyLong_FromUnsignedLongLong(states));
            Ref done = Ref::steal(PyObject_CallOneArg(callback, n.get()));
            if (!done) {
                failed = true;
                return true;
            }
        }
        return false;
    });
    if (failed) {
        pyxx::raise_here();
    }
    Ref out = check(PyDict_New());
    set_item(out, "stopped", check(PyUnicode_FromString(stop_name(o.stop))));
    set_item(out, "probability", nearest_of(o.probability));
    set_item(out, "result", nearest_of(o.result));
    set_item(out, "staked", nearest_of(o.staked));
    set_item(out, "spins", nearest_of(o.spins));
    Ref errors = check(Py_BuildValue("{sdsdsdsd}", "probability", o.probability.error(), "result",
                                     o.result.error(), "staked", o.staked.error(), "spins",
                                     o.spins.error()));
    set_item(out, "errors", errors);
    set_item(out, "states", check(PyLong_FromUnsignedLongLong(o.states)));
    set_item(out, "spins_followed", check(PyLong_FromUnsignedLongLong(o.spins_followed)));
    set_item(out, "peak_bytes", check(PyLong_FromSize_t(o.peak_bytes)));
    return out;
}

PyObject* exact_entry(PyObject* self, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(exact_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return exact(a); });
}

PyMethodDef methods[] = {
    pyxx::method_def(
        "simulate", simulate_entry,
        "simulate($module, variant, balance, goal, max_loss, chips, corner_limit, "
        "max_dozen, sessions, seed, threads, precision, distinct_limit, max_spins)\n--\n\n"),
    pyxx::method_def("trace", trace_entry,
                     "trace($module, variant, balance, goal, max_loss, chips, corner_limit, "
                     "max_dozen, numbers, picks)\n--\n\n"),
    pyxx::method_def("units", units_entry,
                     "units($module, balance, goal, max_loss, results)\n--\n\n"),
    pyxx::method_def("ahead", ahead_entry, "ahead($module, keys, masses, n)\n--\n\n"),
    pyxx::method_def("floor", floor_entry,
                     "floor($module, balance, goal, max_loss, sessions, seed)\n--\n\n"),
    pyxx::method_def("round2", round2_entry, "round2($module, x)\n--\n\n"),
    pyxx::method_def("exact", exact_entry,
                     "exact($module, balance, goal, max_loss, won, out_of, max_states, max_bytes, "
                     "max_spins, progress)\n--\n\n"),
    pyxx::method_def("simulated_rules", simulated_rules_entry,
                     "simulated_rules($module, balance, goal, max_loss)\n--\n\n"),
    pyxx::method_def("simulated_ending", simulated_ending_entry,
                     "simulated_ending($module, rules, entries, balance)\n--\n\n"),
    pyxx::method_def("simulated_spin", simulated_spin_entry,
                     "simulated_spin($module, rules, items, start, stop, after, p_win, p_loss, "
                     "staked, spins, ended)\n--\n\n"),
    pyxx::method_def(
        "chain_spin", chain_spin_entry,
        "chain_spin($module, rules, total, items, todo, after, p_win, p_loss)\n--\n\n"),
    pyxx::method_def("simulated_successors", simulated_successors_entry,
                     "simulated_successors($module, rules, entries, balance)\n--\n\n"),
    pyxx::method_def("family_endings", family_endings_entry,
                     "family_endings($module, rules, total, base, first, big, count)\n--\n\n"),
    pyxx::method_def("merge_lists", merge_lists_entry,
                     "merge_lists($module, items, todo, level, heaviest, big, base_ratio, "
                     "lighter, pessimistic)\n--\n\n"),
    pyxx::method_def("live_exact", live_exact_entry,
                     "live_exact($module, balance, goal, max_loss, chips, corner_limit, max_dozen, "
                     "max_states, max_bytes, progress)\n--\n\n"),
    pyxx::method_def("live_bet", live_bet_entry,
                     "live_bet($module, balance, goal, max_loss, max_dozen, entries, booked)"
                     "\n--\n\n"),
    pyxx::method_def("live_chips", live_chips_entry, "live_chips($module, chips, amount)\n--\n\n"),
    pyxx::method_def("live_start", live_start_entry,
                     "live_start($module, balance, goal, max_loss)\n--\n\n"),
    pyxx::method_def("live_frontier", live_frontier_entry,
                     "live_frontier($module, balance, goal, max_loss, chips, corner_limit, "
                     "max_dozen, frontier, aside)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = pyxx::module_def("_brindle_odds", methods);

}  // namespace
}  // namespace brindle::odds

// The import system looks for "PyInit_" followed by the module's name, which itself starts with an
// underscore, hence the two in a row.
PyMODINIT_FUNC PyInit__brindle_odds() { return PyModule_Create(&brindle::odds::definition); }
