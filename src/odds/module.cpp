// _brindle_odds: the odds engine for the paper table and the tests, installed
// inside the paper table's package (papertable-dist/), and built beside the
// test probe for the suite under wine.
//
//   simulate(variant, balance, goal, max_loss, chips, corner_limit, max_dozen,
//            sessions, seed, threads, precision, distinct_limit)
//      -> dict of the run's tallies
//   trace(variant, balance, goal, max_loss, chips, corner_limit, max_dozen,
//         numbers, picks) -> one session on the given spins, with every spin
//   floor(balance, goal, max_loss, sessions, seed) -> (goals, spins): the
//      bench's plain loop of the simulated rules
//   round2(x) -> the engine's rounding of a float
//
// `chips` are the table's chips in cents, `corner_limit` in cents, and
// `max_dozen` the table limit as the host reports it; the simulated variant
// reads none of them.
#include "floor.hpp"
#include "monte_carlo.hpp"

#include "../pyxx/function.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

namespace brindle::odds {
namespace {

using pyxx::Args;
using pyxx::check;

double number_of(PyObject* o, const char* what) {
    double v = 0;
    if (!MachineNumbers::from_object(o, v)) {
        PyErr_Format(PyExc_TypeError, "%s must be a float or an int below 2**48, not %R", what, o);
        pyxx::raise_here();
    }
    return v;
}

std::uint64_t count_of(PyObject* o, const char* what) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Format(PyExc_ValueError, "%s must be an int in [0, 2**64)", what);
        pyxx::raise_here();
    }
    return v;
}

bool is_live(PyObject* variant) {
    const char* v = PyUnicode_Check(variant) ? PyUnicode_AsUTF8(variant) : nullptr;
    if (v == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, "variant must be 'simulated' or 'live'");
        pyxx::raise_here();
    }
    const std::string_view name(v);
    if (name != "simulated" && name != "live") {
        PyErr_Format(PyExc_ValueError, "variant must be 'simulated' or 'live', not %R", variant);
        pyxx::raise_here();
    }
    return name == "live";
}

Settings settings_of(PyObject* const* a) {
    return {number_of(a[0], "balance"), number_of(a[1], "goal"), number_of(a[2], "max_loss")};
}

Table table_of(PyObject* chips, PyObject* corner_limit, PyObject* max_dozen, bool live) {
    Table t;
    if (!live) {
        return t;
    }
    Ref seq = check(PySequence_Fast(chips, "chips must be a sequence of cents"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    if (n < 1 || n > 16) {
        PyErr_SetString(PyExc_ValueError, "a table has 1 to 16 chips");
        pyxx::raise_here();
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        const auto c =
            static_cast<std::int64_t>(count_of(PySequence_Fast_GET_ITEM(seq.get(), i), "a chip"));
        if (c <= 0) {
            PyErr_SetString(PyExc_ValueError, "chips must be positive");
            pyxx::raise_here();
        }
        t.chips_descending.push_back(c);
    }
    std::sort(t.chips_descending.rbegin(), t.chips_descending.rend());
    t.corner_limit = static_cast<std::int64_t>(count_of(corner_limit, "corner_limit"));
    t.max_dozen = number_of(max_dozen, "max_dozen");
    return t;
}

// The interpreter lock released for the lifetime of the object.
class Unlocked {
public:
    Unlocked() : state_(PyEval_SaveThread()) {}
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    ~Unlocked() { PyEval_RestoreThread(state_); }
    // Runs `f` holding the lock.
    template <class F>
    auto locked(F&& f) {
        PyEval_RestoreThread(state_);
        struct Again {
            PyThreadState*& s;
            ~Again() { s = PyEval_SaveThread(); }
        } again{state_};
        return f();
    }

private:
    PyThreadState* state_;
};

Ref spread_of(const Spread& s) { return check(Py_BuildValue("(ddd)", s.n, s.mean, s.m2)); }

void set_item(const Ref& dict, const char* key, const Ref& value) {
    pyxx::check_status(PyDict_SetItemString(dict.get(), key, value.get()));
}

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
    t.distribution.for_each([&dist](double v, std::uint64_t n) {
        Ref key = check(PyFloat_FromDouble(v));
        Ref count = check(PyLong_FromUnsignedLongLong(n));
        pyxx::check_status(PyDict_SetItem(dist.get(), key.get(), count.get()));
    });
    set_item(out, "distribution", dist);
    set_item(out, "bin_width", check(PyFloat_FromDouble(run.bin_width)));
    return out;
}

const pyxx::FunctionInfo<12> simulate_info{
    {"simulate",
     {"variant", "balance", "goal", "max_loss", "chips", "corner_limit", "max_dozen", "sessions",
      "seed", "threads", "precision", "distinct_limit"}},
    "_brindle_odds.simulate",
    "_brindle_odds",
    __LINE__,
};

Ref simulate(const std::array<PyObject*, 12>& a) {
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
    bool cancelled = false;
    Run run;
    {
        Unlocked unlocked;
        run = odds::run(
            r, [&unlocked] { return unlocked.locked([] { return PyErr_CheckSignals() != 0; }); },
            cancelled);
    }
    if (cancelled) {
        pyxx::raise_here();  // the signal handler's exception
    }
    return tallies(run, r.live);
}

PyObject* simulate_entry(PyObject* self, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(simulate_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return simulate(a); });
}

// The spins of a trace, from the caller's lists; running out is an error.
struct ListDraw {
    PyObject* numbers;
    PyObject* picks;  // per spin an int, bit g set: the second couple of group g
    Py_ssize_t next = 0;
    int number() { return spin().number; }
    Spin spin() {
        if (next >= PyList_GET_SIZE(numbers)) {
            PyErr_SetString(PyExc_ValueError,
                            "the winning numbers ran out before the session ended");
            pyxx::raise_here();
        }
        const long n = PyLong_AsLong(PyList_GET_ITEM(numbers, next));
        if (n == -1 && PyErr_Occurred()) {
            pyxx::raise_here();
        }
        if (n < 0 || n > 36) {
            PyErr_SetString(PyExc_ValueError, "a winning number lies outside 0 to 36");
            pyxx::raise_here();
        }
        long pick = 0;
        if (next < PyList_GET_SIZE(picks)) {
            pick = PyLong_AsLong(PyList_GET_ITEM(picks, next));
            if (pick == -1 && PyErr_Occurred()) {
                pyxx::raise_here();
            }
        }
        ++next;
        const int number = static_cast<int>(n);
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
    return check(Py_BuildValue("{sssdsdsdsKsdsLsO}", "ending", ending_name(o.ending), "booked",
                               o.booked, "result", o.result, "staked", o.staked, "spins",
                               static_cast<unsigned long long>(o.spins), "balance", o.balance,
                               "purse", static_cast<long long>(o.purse), "trace", spins.get()));
}

PyObject* trace_entry(PyObject* self, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(trace_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return trace(a); });
}

const pyxx::FunctionInfo<5> floor_info{
    {"floor", {"balance", "goal", "max_loss", "sessions", "seed"}},
    "_brindle_odds.floor",
    "_brindle_odds",
    __LINE__,
};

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
                                  const double x = PyFloat_AsDouble(a[0]);
                                  if (x == -1.0 && PyErr_Occurred()) {
                                      pyxx::raise_here();
                                  }
                                  return check(PyFloat_FromDouble(odds::round2(x)));
                              });
}

PyMethodDef methods[] = {
    pyxx::method_def("simulate", simulate_entry,
                     "simulate($module, variant, balance, goal, max_loss, chips, corner_limit, "
                     "max_dozen, sessions, seed, threads, precision, distinct_limit)\n--\n\n"),
    pyxx::method_def("trace", trace_entry,
                     "trace($module, variant, balance, goal, max_loss, chips, corner_limit, "
                     "max_dozen, numbers, picks)\n--\n\n"),
    pyxx::method_def("floor", floor_entry,
                     "floor($module, balance, goal, max_loss, sessions, seed)\n--\n\n"),
    pyxx::method_def("round2", round2_entry, "round2($module, x)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "_brindle_odds",
    nullptr,
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace brindle::odds

PyMODINIT_FUNC PyInit__brindle_odds() { return PyModule_Create(&brindle::odds::definition); }
