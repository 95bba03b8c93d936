// The live session's functions of _brindle_odds:
//
//   live_exact(balance, goal, max_loss, chips, corner_limit, max_dozen,
//              max_states, max_bytes, progress) -> dict: the exact search
//      (live_search.hpp); `progress(states)` is called every few thousand
//      states, and the search stops at the interpreter's signals.
//   live_bet(balance, goal, max_loss, max_dozen, entries, booked) -> dict:
//      the guard, the stake and both settlements from one state, for the
//      table's replay of the strategy's stakes.
//   live_chips(chips, amount) -> the cents of the chips the table makes up
//      for one corner's amount, largest first.
//   live_start(balance, goal, max_loss) -> the state a session starts in.
//   live_frontier(balance, goal, max_loss, chips, corner_limit, max_dozen,
//                 frontier, aside) -> (next frontier, sums): one spin of the
//      guaranteed ranges' mass (`aside` false), or what the states set aside
//      can still do (`aside` true).
//
// A state is (entries tuple, booked balance, purse in cents) as Python holds it.
#include "live_module.hpp"

#include "arguments.hpp"
#include "live_search.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brindle::odds {
namespace {

using pyxx::check;
using pyxx::check_status;

const char* const field_names[] = {"goal",   "loss floor",  "table limit", "Lost",
                                   "Tied",   "Table Limit", "booked",      "purse",
                                   "staked", "chips",       "spins"};

void set_item(PyObject* dict, const char* key, const Ref& value) {
    check_status(PyDict_SetItemString(dict, key, value.get()));
}

Ref float_of(double x) { return check(PyFloat_FromDouble(x)); }

Ref entries_of(const EntryList<double>& list) {
    Ref t = check(PyTuple_New(static_cast<Py_ssize_t>(list.size())));
    Py_ssize_t i = 0;
    for (const double e : list) {
        PyTuple_SET_ITEM(t.get(), i++, float_of(e).release());
    }
    return t;
}

Ref state_of(const LiveStart& p, std::int64_t purse) {
    Ref entries = entries_of(p.entries());
    return check(Py_BuildValue("(OdL)", entries.get(), p.balance(), static_cast<long long>(purse)));
}

// `list` as a tuple whose first entries are those of the tuple `kept` from
// index `skip` on, the same objects, and the rest new.
Ref shared_entries(PyObject* kept, Py_ssize_t skip, const EntryList<double>& list) {
    const auto n = static_cast<Py_ssize_t>(list.size());
    const Py_ssize_t held = PyTuple_Check(kept) ? PyTuple_GET_SIZE(kept) : 0;
    const Py_ssize_t reuse = std::min(n, std::max<Py_ssize_t>(held - skip, 0));
    Ref t = check(PyTuple_New(n));
    const double* e = list.begin();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = i < reuse ? PyTuple_GET_ITEM(kept, skip + i) : nullptr;
        if (item != nullptr && PyFloat_CheckExact(item) && PyFloat_AS_DOUBLE(item) == e[i]) {
            PyTuple_SET_ITEM(t.get(), i, Ref::borrow(item).release());
        } else {
            PyTuple_SET_ITEM(t.get(), i, float_of(e[i]).release());
        }
    }
    return t;
}

// A state's list and balance from the interpreter's.
void read_entries(PyObject* entries, std::vector<double>& out) {
    Ref seq = check(PySequence_Fast(entries, "a state's entries must be a sequence"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    out.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        out[static_cast<std::size_t>(i)] =
            number_of(PySequence_Fast_GET_ITEM(seq.get(), i), "an entry");
    }
}

struct StateView {
    std::vector<double> entries;
    double booked = 0;
    std::int64_t purse = 0;
};

void read_state(PyObject* state, StateView& out) {
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != 3) {
        PyErr_SetString(PyExc_TypeError, "a state is a tuple (entries, booked, purse)");
        pyxx::raise_here();
    }
    read_entries(PyTuple_GET_ITEM(state, 0), out.entries);
    out.booked = number_of(PyTuple_GET_ITEM(state, 1), "a state's booked balance");
    const long long purse = PyLong_AsLongLong(PyTuple_GET_ITEM(state, 2));
    if (purse == -1 && PyErr_Occurred()) {
        pyxx::raise_here();
    }
    out.purse = purse;
}

// The sum of the entries, to about 106 bits.
double entries_sum(const EntryList<double>& list) {
    DD s{};
    for (const double e : list) {
        s = s + dd_of(e);
    }
    return s.hi + s.lo;
}

// -- live_exact ---------------------------------------------------------------------

const pyxx::FunctionInfo<9> live_exact_info{
    {"live_exact",
     {"balance", "goal", "max_loss", "chips", "corner_limit", "max_dozen", "max_states",
      "max_bytes", "progress"}},
    "_brindle_odds.live_exact",
    "_brindle_odds",
    __LINE__,
};

const char* stop_name(SearchStop s) {
    switch (s) {
        case SearchStop::done: return "done";
        case SearchStop::states: return "states";
        case SearchStop::bytes: return "bytes";
        case SearchStop::group: return "group";
        case SearchStop::cancelled: return "cancelled";
    }
    return "?";
}

Ref live_exact(const std::array<PyObject*, 9>& a) {
    const LiveRules rules(settings_of(a.data()), table_of(a[3], a[4], a[5], true));
    const LiveSearchLimits limits{count_of(a[6], "max_states"), count_of(a[7], "max_bytes")};
    PyObject* progress = a[8];
    bool failed = false;
    const auto report = [&](std::uint64_t states) {
        if (PyErr_CheckSignals() != 0) {
            failed = true;
            return true;
        }
        if (progress != Py_None) {
            Ref n = check(PyLong_FromUnsignedLongLong(states));
            Ref r = Ref::steal(PyObject_CallOneArg(progress, n.get()));
            failed = !r;
        }
        return failed;
    };
    LiveFigures figures;
    const SearchStop stop = live_search(rules, limits, report, figures);
    if (failed) {
        pyxx::raise_here();
    }
    Ref out = check(PyDict_New());
    set_item(out.get(), "stopped", check(PyUnicode_FromString(stop_name(stop))));
    set_item(out.get(), "states", check(PyLong_FromUnsignedLongLong(figures.states)));
    set_item(out.get(), "peak_bytes", check(PyLong_FromUnsignedLongLong(figures.peak_bytes)));
    set_item(out.get(), "groups", check(PyLong_FromUnsignedLongLong(figures.groups)));
    set_item(out.get(), "largest_group", check(PyLong_FromUnsignedLongLong(figures.largest_group)));
    Ref values = check(PyDict_New());
    for (int f = 0; f < live_fields && stop == SearchStop::done; ++f) {
        const auto i = static_cast<std::size_t>(f);
        double nearest = 0;
        Ref certain = Ref::borrow(Py_None);
        if (certified_double(figures.value[i], figures.error[i], nearest)) {
            certain = float_of(nearest);
        }
        Ref item = check(Py_BuildValue("(Oddd)", certain.get(), figures.value[i].hi,
                                       figures.value[i].lo, figures.error[i]));
        set_item(values.get(), field_names[f], item);
    }
    set_item(out.get(), "figures", values);
    return out;
}

// -- live_bet -----------------------------------------------------------------------

const pyxx::FunctionInfo<6> live_bet_info{
    {"live_bet", {"balance", "goal", "max_loss", "max_dozen", "entries", "booked"}},
    "_brindle_odds.live_bet",
    "_brindle_odds",
    __LINE__,
};

Ref live_bet(const std::array<PyObject*, 6>& a) {
    Table table;
    table.max_dozen = number_of(a[3], "max_dozen");
    table.chips_descending = {1};
    const LiveRules rules(settings_of(a.data()), table);
    std::vector<double> entries;
    read_entries(a[4], entries);
    const LiveStart p =
        rules.at(entries.data(), entries.data() + entries.size(), number_of(a[5], "booked"));
    Ref out = check(PyDict_New());
    const bool plays = rules.plays(p);
    set_item(
        out.get(), "ending",
        plays ? Ref::borrow(Py_None) : check(PyUnicode_FromString(ending_name(rules.ending(p)))));
    set_item(out.get(), "said",
             check(PyUnicode_FromString(said_name(said_of(p, rules.settings())))));
    const Settings& st = rules.settings();
    set_item(out.get(), "floor", float_of(st.balance - st.max_loss));
    set_item(out.get(), "target", float_of(st.balance + st.goal));
    if (entries.empty()) {
        return out;
    }
    set_item(out.get(), "ends", float_of(entries.front() + entries.back()));
    set_item(out.get(), "doubled_ends", float_of(p.doubled_ends()));
    LiveSpin spin(rules.start());
    rules.spin(p, 0, spin);
    set_item(out.get(), "stake", float_of(spin.bet));
    set_item(out.get(), "per_corner", float_of(spin.per_corner));
    LiveStart after = p;
    after.deduct(spin.bet);
    set_item(out.get(), "booked_after", float_of(after.balance()));
    set_item(
        out.get(), "won",
        check(Py_BuildValue("(Nd)", entries_of(spin.won.entries()).release(), spin.won.balance())));
    set_item(out.get(), "lost",
             check(Py_BuildValue("(Nd)", entries_of(spin.lost.entries()).release(),
                                 spin.lost.balance())));
    return out;
}

// -- live_chips ---------------------------------------------------------------------

const pyxx::FunctionInfo<2> live_chips_info{
    {"live_chips", {"chips", "amount"}},
    "_brindle_odds.live_chips",
    "_brindle_odds",
    __LINE__,
};

Ref live_chips(const std::array<PyObject*, 2>& a) {
    const Ref limit = check(PyLong_FromLong(0));
    const Table t = table_of(a[0], limit.get(), limit.get(), true);
    std::int64_t counts[16] = {};
    combination(t, number_of(a[1], "amount"), counts);
    Ref out = check(PyList_New(0));
    for (std::size_t k = 0; k < t.chips_descending.size(); ++k) {
        for (std::int64_t i = 0; i < counts[k]; ++i) {
            Ref chip = check(PyLong_FromLongLong(t.chips_descending[k]));
            check_status(PyList_Append(out.get(), chip.get()));
        }
    }
    return out;
}

// -- live_start ---------------------------------------------------------------------

const pyxx::FunctionInfo<3> live_start_info{
    {"live_start", {"balance", "goal", "max_loss"}},
    "_brindle_odds.live_start",
    "_brindle_odds",
    __LINE__,
};

Ref live_start(const std::array<PyObject*, 3>& a) {
    const Settings s = settings_of(a.data());
    return state_of(LiveStart(s.balance, s.goal, s.max_loss), to_cents(s.balance));
}

// -- live_frontier ------------------------------------------------------------------

const pyxx::FunctionInfo<8> live_frontier_info{
    {"live_frontier",
     {"balance", "goal", "max_loss", "chips", "corner_limit", "max_dozen", "frontier", "aside"}},
    "_brindle_odds.live_frontier",
    "_brindle_odds",
    __LINE__,
};

// What a pass over the frontier adds up, each a sum over the states of their mass times it.
struct FrontierSums {
    double ended[3] = {};
    double said[4] = {};
    double booked = 0, purse = 0;               // of the states that ended: booked balance, purse
    double staked = 0, chips = 0, spins = 0;    // of those that spun (`aside`: would spin)
    double mass = 0, open_booked = 0, top = 0;  // `aside` only: the open states
    double magnitude = 0;
    std::uint64_t longest = 0;
};

Ref live_frontier(const std::array<PyObject*, 8>& a) {
    const LiveRules rules(settings_of(a.data()), table_of(a[3], a[4], a[5], true));
    PyObject* frontier = a[6];
    if (!PyDict_Check(frontier)) {
        PyErr_SetString(PyExc_TypeError, "frontier must be a dict of states to masses");
        pyxx::raise_here();
    }
    const bool aside = pyxx::truth(a[7]);
    Ref next = check(PyDict_New());
    Ref lengths = check(PyDict_New());  // `aside`: the open states' list lengths -> mass
    FrontierSums sums;
    StateView view;
    LiveSpin spin(rules.start());
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    const auto add_mass = [](PyObject* dict, PyObject* k, double m) {
        PyObject* held = PyDict_GetItemWithError(dict, k);  // borrowed
        if (held == nullptr && PyErr_Occurred()) {
            pyxx::raise_here();
        }
        const double before = held == nullptr ? 0.0 : PyFloat_AsDouble(held);
        Ref sum = check(PyFloat_FromDouble(before + m));
        check_status(PyDict_SetItem(dict, k, sum.get()));
    };
    while (PyDict_Next(frontier, &pos, &key, &value)) {
        const Ref hold_key = Ref::borrow(key);
        const double m = number_of(value, "a mass");
        read_state(key, view);
        const LiveStart p =
            rules.at(view.entries.data(), view.entries.data() + view.entries.size(), view.booked);
        if (!rules.plays(p)) {
            sums.ended[static_cast<int>(rules.ending(p))] += m;
            sums.said[static_cast<int>(said_of(p, rules.settings()))] += m;
            sums.booked += m * view.booked;
            sums.purse += m * static_cast<double>(view.purse) / 100;
            continue;
        }
        rules.spin(p, view.purse, spin);
        const double top = view.booked + entries_sum(p.entries());
        sums.magnitude = std::max({sums.magnitude, std::fabs(view.booked), top});
        if (aside) {
            sums.mass += m;
            sums.open_booked += m * view.booked;
            sums.top += m * top;
            sums.staked += m * spin.bet;
            sums.chips += m * static_cast<double>(spin.placed) / 100;
            Ref len = check(PyLong_FromSize_t(view.entries.size()));
            add_mass(lengths.get(), len.get(), m);
            continue;
        }
        sums.staked += m * spin.bet;
        sums.chips += m * static_cast<double>(spin.placed) / 100;
        sums.spins += m;
        sums.longest =
            std::max<std::uint64_t>(sums.longest, std::max(spin.lost.length(), spin.won.length()));
        // The successors' lists share the entries they keep with this state's
        // (as slicing a tuple does): a frontier holds each entry once.
        PyObject* kept = PyTuple_GET_ITEM(key, 0);
        const Ref won_booked = float_of(spin.won.balance());
        // As the corners fall: each distinct corner's win once, with the
        // chance of all corners holding the same chips, then the loss.
        if (spin.clicked) {
            const Ref won_entries = shared_entries(kept, 1, spin.won.entries());
            for (std::size_t c = 0; c < spin.corner.size(); ++c) {
                const auto from = spin.corner.begin();
                const auto at = from + static_cast<std::ptrdiff_t>(c);
                if (std::find(from, at, *at) != at) {
                    continue;
                }
                const auto same = std::count(from, spin.corner.end(), *at);
                Ref purse = check(PyLong_FromLongLong(spin.purse_after + 9 * *at));
                Ref won = check(PyTuple_Pack(3, won_entries.get(), won_booked.get(), purse.get()));
                add_mass(next.get(), won.get(), m * (4.0 * static_cast<double>(same) / 37.0));
            }
        }
        const Ref lost_entries = shared_entries(kept, 0, spin.lost.entries());
        Ref lost = check(Py_BuildValue("(OdL)", lost_entries.get(), spin.lost.balance(),
                                       static_cast<long long>(spin.purse_after)));
        add_mass(next.get(), lost.get(), m * (spin.clicked ? 13.0 / 37.0 : 1.0));
    }
    Ref out = check(PyDict_New());
    Ref ended = check(PyDict_New());
    for (int e = 0; e < 3; ++e) {
        set_item(ended.get(), ending_name(static_cast<Ending>(e)), float_of(sums.ended[e]));
    }
    Ref said = check(PyDict_New());
    for (int s = 0; s < 4; ++s) {
        set_item(said.get(), said_name(static_cast<Said>(s)), float_of(sums.said[s]));
    }
    set_item(out.get(), "ended", ended);
    set_item(out.get(), "said", said);
    set_item(out.get(), "booked", float_of(sums.booked));
    set_item(out.get(), "purse", float_of(sums.purse));
    set_item(out.get(), "staked", float_of(sums.staked));
    set_item(out.get(), "chips", float_of(sums.chips));
    set_item(out.get(), "spins", float_of(sums.spins));
    set_item(out.get(), "mass", float_of(sums.mass));
    set_item(out.get(), "open_booked", float_of(sums.open_booked));
    set_item(out.get(), "top", float_of(sums.top));
    set_item(out.get(), "magnitude", float_of(sums.magnitude));
    set_item(out.get(), "longest", check(PyLong_FromUnsignedLongLong(sums.longest)));
    set_item(out.get(), "lengths", lengths);
    return check(Py_BuildValue("(OO)", next.get(), out.get()));
}

}  // namespace

PyObject* live_exact_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(live_exact_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return live_exact(a); });
}

PyObject* live_bet_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(live_bet_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return live_bet(a); });
}

PyObject* live_chips_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(live_chips_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return live_chips(a); });
}

PyObject* live_start_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(live_start_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return live_start(a); });
}

PyObject* live_frontier_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf,
                              PyObject* kwnames) {
    return pyxx::run_function(live_frontier_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return live_frontier(a); });
}

}  // namespace brindle::odds
