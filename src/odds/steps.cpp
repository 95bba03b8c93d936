#include "steps.hpp"

#include "session.hpp"

#include "search/states.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>
#include <vector>

namespace brindle::odds {

namespace {

using pyxx::check;
using pyxx::check_status;
using pyxx::Ref;
using Session = Progression<Numbers, Variant::simulator>;

double number_of(PyObject* o, const char* what) {
    double v = 0;
    if (!MachineNumbers::from_object(o, v)) {
        PyErr_Format(PyExc_TypeError, "%s must be a float or an int below 2**48, not %R", what, o);
        pyxx::raise_here();
    }
    return v;
}

double float_of(PyObject* o) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        pyxx::raise_here();
    }
    return v;
}

MachineStart<Numbers> start_of(PyObject* rules) {
    if (!PyTuple_Check(rules) || PyTuple_GET_SIZE(rules) != 3) {
        PyErr_SetString(PyExc_TypeError, "rules must be (balance, goal, max_loss)");
        pyxx::raise_here();
    }
    return {number_of(PyTuple_GET_ITEM(rules, 0), "balance"),
            number_of(PyTuple_GET_ITEM(rules, 1), "goal"),
            number_of(PyTuple_GET_ITEM(rules, 2), "max_loss")};
}

PyObject* tuple_at(PyObject* o, Py_ssize_t size, const char* what) {
    if (!PyTuple_Check(o) || PyTuple_GET_SIZE(o) != size) {
        PyErr_Format(PyExc_TypeError, "%s must be a tuple of %zd", what, size);
        pyxx::raise_here();
    }
    return o;
}

// A stake list's entries as doubles, into `out`.
void entries_of(PyObject* lst, std::vector<double>& out) {
    if (!PyTuple_Check(lst)) {
        PyErr_SetString(PyExc_TypeError, "a stake list must be a tuple");
        pyxx::raise_here();
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(lst);
    out.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        out[static_cast<std::size_t>(i)] = float_of(PyTuple_GET_ITEM(lst, i));
    }
}

Ref float_ref(double x) { return check(PyFloat_FromDouble(x)); }

// The list after a won spin: lst[1:-1], or () when one entry was left.
Ref won_list(PyObject* lst) {
    const Py_ssize_t n = PyTuple_GET_SIZE(lst);
    return check(n >= 2 ? PyTuple_GetSlice(lst, 1, n - 1) : PyTuple_New(0));
}

// The list after a lost spin: lst and the entries the loss appended.
Ref lost_list(PyObject* lst, const Session& p) {
    const Py_ssize_t n = PyTuple_GET_SIZE(lst);
    const auto& e = p.entries();
    const auto size = static_cast<Py_ssize_t>(e.size());
    Ref out = check(PyTuple_New(size));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(lst, i);
        Py_INCREF(item);
        PyTuple_SET_ITEM(out.get(), i, item);
    }
    for (Py_ssize_t i = n; i < size; ++i) {
        PyTuple_SET_ITEM(out.get(), i, float_ref(e.begin()[i]).release());
    }
    return out;
}

// d[key] = d.get(key, 0.0) + mass; true if the key is new.
bool add_mass(PyObject* d, PyObject* key, double mass) {
    PyObject* had = PyDict_GetItemWithError(d, key);  // borrowed
    if (had == nullptr && PyErr_Occurred()) {
        pyxx::raise_here();
    }
    const double before = had == nullptr ? 0.0 : float_of(had);
    Ref sum = float_ref(before + mass);
    check_status(PyDict_SetItem(d, key, sum.get()));
    return had == nullptr;
}

Ref pair(PyObject* a, PyObject* b) { return check(PyTuple_Pack(2, a, b)); }

const pyxx::FunctionInfo<3> rules_info{
    {"simulated_rules", {"balance", "goal", "max_loss"}},
    "_brindle_odds.simulated_rules",
    "_brindle_odds",
    __LINE__,
};

// (start list, start balance, target, floor, splitting threshold). A whole
// balance starts whole, as round(balance, 2) leaves an int.
Ref simulated_rules(const std::array<PyObject*, 3>& a) {
    const MachineStart<Numbers> s(number_of(a[0], "balance"), number_of(a[1], "goal"),
                                  number_of(a[2], "max_loss"));
    const Session p(s);
    const auto& e = p.entries();
    Ref lst = check(PyTuple_New(static_cast<Py_ssize_t>(e.size())));
    for (std::size_t i = 0; i < e.size(); ++i) {
        PyTuple_SET_ITEM(lst.get(), static_cast<Py_ssize_t>(i), float_ref(e.begin()[i]).release());
    }
    Ref balance = PyLong_CheckExact(a[0]) ? Ref::borrow(a[0]) : float_ref(p.balance());
    return check(
        Py_BuildValue("(OOddd)", lst.get(), balance.get(), s.target, s.floor, s.threshold));
}

const pyxx::FunctionInfo<3> ending_info{
    {"simulated_ending", {"rules", "entries", "balance"}},
    "_brindle_odds.simulated_ending",
    "_brindle_odds",
    __LINE__,
};

// (0, stake) for a state that plays on, (1, 0.0) for one at the goal,
// (2, 0.0) for one at the loss floor.
Ref simulated_ending(const std::array<PyObject*, 3>& a) {
    const MachineStart<Numbers> s = start_of(a[0]);
    std::vector<double> entries;
    entries_of(a[1], entries);
    Session p(s);
    p.resume(float_of(a[2]), entries);
    if (p.may_continue()) {
        return check(Py_BuildValue("(id)", 0, p.stake()));
    }
    return check(Py_BuildValue("(id)", p.reached_goal() ? 1 : 2, 0.0));
}

const pyxx::FunctionInfo<3> successors_info{
    {"simulated_successors", {"rules", "entries", "balance"}},
    "_brindle_odds.simulated_successors",
    "_brindle_odds",
    __LINE__,
};

// (stake, (list, balance) after a won spin, after a lost one) of a state
// that plays on; None for one that has ended.
Ref simulated_successors(const std::array<PyObject*, 3>& a) {
    const MachineStart<Numbers> s = start_of(a[0]);
    std::vector<double> entries;
    entries_of(a[1], entries);
    Session p(s);
    p.resume(float_of(a[2]), entries);
    if (!p.may_continue()) {
        return Ref::borrow(Py_None);
    }
    const double bet = p.stake();
    p.deduct(bet);
    Session won = p;
    won.win(bet);
    p.lose(bet);
    Ref won_state = pair(won_list(a[1]).get(), float_ref(won.balance()).get());
    Ref lost_state = pair(lost_list(a[1], p).get(), float_ref(p.balance()).get());
    return check(Py_BuildValue("(dOO)", bet, won_state.get(), lost_state.get()));
}

const pyxx::FunctionInfo<6> family_info{
    {"family_endings", {"rules", "total", "base", "first", "big", "count"}},
    "_brindle_odds.family_endings",
    "_brindle_odds",
    __LINE__,
};

// For k = 0 .. count - 1, how a live list that starts with `first` and ends
// with `big`, at balance total - (base + k x big), stands before its next
// spin: 0 plays on, 1 at the goal, 2 at the loss floor; as bytes.
Ref family_endings(const std::array<PyObject*, 6>& a) {
    const MachineStart<Numbers> s = start_of(a[0]);
    const double total = float_of(a[1]);
    const double base = float_of(a[2]);
    const double first = float_of(a[3]);
    const double big = float_of(a[4]);
    const Py_ssize_t count = PyLong_AsSsize_t(a[5]);
    if (count < 0) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ValueError, "count must be at least 0");
        }
        pyxx::raise_here();
    }
    Ref out = check(PyBytes_FromStringAndSize(nullptr, count));
    char* codes = PyBytes_AS_STRING(out.get());
    const double ends[] = {first, big};
    Session p(s);
    for (Py_ssize_t k = 0; k < count; ++k) {
        const double held = base + static_cast<double>(k) * big;
        p.resume(total - held, ends);
        codes[k] = static_cast<char>(p.may_continue() ? 0 : p.reached_goal() ? 1 : 2);
    }
    return out;
}

const pyxx::FunctionInfo<10> spin_info{
    {"simulated_spin",
     {"rules", "items", "start", "stop", "after", "p_win", "p_loss", "staked", "spins", "ended"}},
    "_brindle_odds.simulated_spin",
    "_brindle_odds",
    __LINE__,
};

// One spin for items[start:stop], each ((list, balance), mass): the states
// after it add their mass into the dict `after`, the ended ones are appended
// to `ended` as (balance, mass, reached the goal), in their order. Returns
// the sums staked and spins carried on from the ones given, and the entries
// of the states new to `after` and the longest of their lists.
Ref simulated_spin(const std::array<PyObject*, 10>& a) {
    const MachineStart<Numbers> s = start_of(a[0]);
    PyObject* items = a[1];
    PyObject* after = a[4];
    PyObject* ended = a[9];
    if (!PyList_Check(items) || !PyDict_Check(after) || !PyList_Check(ended)) {
        PyErr_SetString(PyExc_TypeError, "items and ended must be lists, after a dict");
        pyxx::raise_here();
    }
    const Py_ssize_t start = PyLong_AsSsize_t(a[2]);
    const Py_ssize_t stop = PyLong_AsSsize_t(a[3]);
    if (PyErr_Occurred()) {
        pyxx::raise_here();
    }
    const double p_win = float_of(a[5]);
    const double p_loss = float_of(a[6]);
    double staked = float_of(a[7]);
    double spins = float_of(a[8]);
    std::vector<double> entries;
    Py_ssize_t new_entries = 0;
    Py_ssize_t longest = 0;
    const auto count = [&](bool fresh, PyObject* state) {
        if (fresh) {
            const Py_ssize_t n = PyTuple_GET_SIZE(PyTuple_GET_ITEM(state, 0));
            new_entries += n;
            longest = std::max(longest, n);
        }
    };
    Session p(s);
    for (Py_ssize_t i = std::max<Py_ssize_t>(start, 0); i < std::min(stop, PyList_GET_SIZE(items));
         ++i) {
        PyObject* item = tuple_at(PyList_GET_ITEM(items, i), 2, "an item");
        PyObject* key = tuple_at(PyTuple_GET_ITEM(item, 0), 2, "a state");
        PyObject* lst = PyTuple_GET_ITEM(key, 0);
        PyObject* bal = PyTuple_GET_ITEM(key, 1);
        const double m = float_of(PyTuple_GET_ITEM(item, 1));
        entries_of(lst, entries);
        const double balance = number_of(bal, "a balance");
        p.resume(balance, entries);
        if (!p.may_continue()) {
            Ref row = check(Py_BuildValue("(OOO)", bal, PyTuple_GET_ITEM(item, 1),
                                          p.reached_goal() ? Py_True : Py_False));
            check_status(PyList_Append(ended, row.get()));
            continue;
        }
        const double bet = p.stake();
        staked += m * bet;
        spins += m;
        p.deduct(bet);
        Session won = p;
        won.win(bet);
        p.lose(bet);
        Ref won_key = pair(won_list(lst).get(), float_ref(won.balance()).get());
        Ref lost_key = pair(lost_list(lst, p).get(), float_ref(p.balance()).get());
        count(add_mass(after, won_key.get(), m * p_win), won_key.get());
        count(add_mass(after, lost_key.get(), m * p_loss), lost_key.get());
    }
    return check(Py_BuildValue("(ddnn)", staked, spins, new_entries, longest));
}

const pyxx::FunctionInfo<7> chain_info{
    {"chain_spin", {"rules", "total", "items", "todo", "after", "p_win", "p_loss"}},
    "_brindle_odds.chain_spin",
    "_brindle_odds",
    __LINE__,
};

// One spin of a merged chain's first `todo` items, each (list, mass), at
// balance total - sum(list): the lists after it add their mass into
// `after`. Returns the mass that ended on the goal and at the floor.
Ref chain_spin(const std::array<PyObject*, 7>& a) {
    const MachineStart<Numbers> s = start_of(a[0]);
    const double total = float_of(a[1]);
    PyObject* items = a[2];
    PyObject* after = a[4];
    if (!PyList_Check(items) || !PyDict_Check(after)) {
        PyErr_SetString(PyExc_TypeError, "items must be a list, after a dict");
        pyxx::raise_here();
    }
    const Py_ssize_t todo = PyLong_AsSsize_t(a[3]);
    if (todo == -1 && PyErr_Occurred()) {
        pyxx::raise_here();
    }
    const double p_win = float_of(a[5]);
    const double p_loss = float_of(a[6]);
    double goal = 0;
    double fail = 0;
    std::vector<double> entries;
    Session p(s);
    for (Py_ssize_t i = 0; i < std::min(todo, PyList_GET_SIZE(items)); ++i) {
        PyObject* item = tuple_at(PyList_GET_ITEM(items, i), 2, "an item");
        PyObject* lst = PyTuple_GET_ITEM(item, 0);
        const double m = float_of(PyTuple_GET_ITEM(item, 1));
        entries_of(lst, entries);
        double sum = 0;  // exact: the chains hold lists of whole quarters
        for (const double e : entries) {
            sum += e;
        }
        p.resume(total - sum, entries);
        if (!p.may_continue()) {
            (p.reached_goal() ? goal : fail) += m;
            continue;
        }
        const double bet = p.stake();
        p.deduct(bet);
        p.lose(bet);
        add_mass(after, won_list(lst).get(), m * p_win);
        add_mass(after, lost_list(lst, p).get(), m * p_loss);
    }
    return check(Py_BuildValue("(dd)", goal, fail));
}

const pyxx::FunctionInfo<8> merge_info{
    {"merge_lists",
     {"items", "todo", "level", "heaviest", "big", "base_ratio", "lighter", "pessimistic"}},
    "_brindle_odds.merge_lists",
    "_brindle_odds",
    __LINE__,
};

// A group's key: its level, then per entry the entry itself if small, else
// the bucket of its logarithm as a negative whole number.
struct GroupKey {
    std::vector<double> parts;
    bool operator==(const GroupKey& o) const { return parts == o.parts; }
};
struct GroupHash {
    std::size_t operator()(const GroupKey& k) const {
        return static_cast<std::size_t>(search::hash_of({k.parts, 0, 0}));
    }
};

struct Group {
    Ref first;  // the first member, kept as it is while it is alone
    std::vector<double> merged;
    double mass = 0;
    bool alone = true;
};

// Merges the first `todo` of the (list, mass) items of a chain in groups of
// like lists (see dominance.py): lighter lists `lighter` levels coarser per
// halving of their mass below `heaviest`, big entries by buckets of
// log-width base_ratio x 2^level. Each group becomes its entry-wise maximum
// (pessimistic) or minimum, with the sum of its masses, in the order the
// groups were first met.
Ref merge_lists(const std::array<PyObject*, 8>& a) {
    PyObject* items = a[0];
    if (!PyList_Check(items)) {
        PyErr_SetString(PyExc_TypeError, "items must be a list");
        pyxx::raise_here();
    }
    const Py_ssize_t todo = std::min(PyLong_AsSsize_t(a[1]), PyList_GET_SIZE(items));
    const long base_level = PyLong_AsLong(a[2]);
    if (PyErr_Occurred()) {
        pyxx::raise_here();
    }
    const double heaviest = float_of(a[3]);
    const double big = float_of(a[4]);
    const double base_ratio = float_of(a[5]);
    const double lighter = float_of(a[6]);
    const int pessimistic = PyObject_IsTrue(a[7]);
    if (pessimistic < 0) {
        pyxx::raise_here();
    }
    std::unordered_map<GroupKey, std::size_t, GroupHash> index;
    std::vector<Group> groups;
    std::vector<double> entries;
    GroupKey key;
    for (Py_ssize_t i = 0; i < todo; ++i) {
        PyObject* item = tuple_at(PyList_GET_ITEM(items, i), 2, "an item");
        PyObject* lst = PyTuple_GET_ITEM(item, 0);
        const double m = float_of(PyTuple_GET_ITEM(item, 1));
        entries_of(lst, entries);
        long level = base_level;
        if (0 < m && m < heaviest) {
            level += static_cast<long>(lighter * std::log2(heaviest / m));
        }
        const double scale = base_ratio * std::ldexp(1.0, static_cast<int>(level));
        key.parts.assign(1, static_cast<double>(level));
        for (const double y : entries) {
            key.parts.push_back(y <= big ? y : -1 - std::floor(std::log(y) / scale));
        }
        const auto [at, fresh] = index.try_emplace(key, groups.size());
        if (fresh) {
            groups.push_back({Ref::borrow(lst), entries, m, true});
            continue;
        }
        Group& g = groups[at->second];
        g.alone = false;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            // As max() and min() of floats: the first kept unless strictly passed.
            if (pessimistic != 0 ? entries[k] > g.merged[k] : entries[k] < g.merged[k]) {
                g.merged[k] = entries[k];
            }
        }
        g.mass += m;
    }
    Ref out = check(PyList_New(static_cast<Py_ssize_t>(groups.size())));
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Group& g = groups[i];
        Ref lst = g.first;
        if (!g.alone) {
            lst = check(PyTuple_New(static_cast<Py_ssize_t>(g.merged.size())));
            for (std::size_t k = 0; k < g.merged.size(); ++k) {
                PyTuple_SET_ITEM(lst.get(), static_cast<Py_ssize_t>(k),
                                 float_ref(g.merged[k]).release());
            }
        }
        Ref mass = float_ref(g.mass);
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i),
                        pair(lst.get(), mass.get()).release());
    }
    return out;
}

}  // namespace

PyObject* merge_lists_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(merge_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return merge_lists(a); });
}

PyObject* simulated_rules_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf,
                                PyObject* kwnames) {
    return pyxx::run_function(rules_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return simulated_rules(a); });
}

PyObject* simulated_ending_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf,
                                 PyObject* kwnames) {
    return pyxx::run_function(ending_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return simulated_ending(a); });
}

PyObject* simulated_successors_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf,
                                     PyObject* kwnames) {
    return pyxx::run_function(successors_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return simulated_successors(a); });
}

PyObject* family_endings_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf,
                               PyObject* kwnames) {
    return pyxx::run_function(family_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return family_endings(a); });
}

PyObject* simulated_spin_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf,
                               PyObject* kwnames) {
    return pyxx::run_function(spin_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return simulated_spin(a); });
}

PyObject* chain_spin_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(chain_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return chain_spin(a); });
}

}  // namespace brindle::odds
