// The betting step: the statistics point, then the stake, the chips and the
// covered numbers of the round's six corners.
#include "session.hpp"

#include <array>

namespace brindle::live {

namespace {

// `x, y = pair` with the interpreter's unpacking errors.
std::array<Ref, 2> unpack_pair(PyObject* pair) {
    if ((PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2) ||
        (PyList_CheckExact(pair) && PyList_GET_SIZE(pair) == 2)) {
        return {Ref::borrow(PySequence_Fast_GET_ITEM(pair, 0)),
                Ref::borrow(PySequence_Fast_GET_ITEM(pair, 1))};
    }
    Ref it = Ref::steal(PyObject_GetIter(pair));
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(pair)->tp_iter == nullptr &&
            !PySequence_Check(pair)) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(pair)->tp_name);
        }
        pyxx::raise_here();
    }
    std::array<Ref, 2> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = Ref::steal(PyIter_Next(it.get()));
        if (!out[i]) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)",
                             static_cast<int>(i));
            }
            pyxx::raise_here();
        }
    }
    if (Ref extra = Ref::steal(PyIter_Next(it.get()))) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        pyxx::raise_here();
    }
    if (PyErr_Occurred()) {
        pyxx::raise_here();
    }
    return out;
}

// `count` chips of the selected value on the corner (a, b): each click adds
// the corner's four numbers and is followed by a 0.01 s pause.
void click_corner(Session& s, PyObject* count, PyObject* a, PyObject* b) {
    Ref clicks = check(pyxx::call(shared->range.get(), count));
    Ref it = check(PyObject_GetIter(clicks.get()));
    while (Ref click = Ref::steal(PyIter_Next(it.get()))) {
        s.velora(shared->click_on_square, s.in.casino, s.in.table, a, b);
        check_status(PyList_Append(s.numbers_bet.get(), a));
        Ref a1 = check(PyNumber_Add(a, shared->int1.get()));
        check_status(PyList_Append(s.numbers_bet.get(), a1.get()));
        Ref b1 = check(PyNumber_Subtract(b, shared->int1.get()));
        check_status(PyList_Append(s.numbers_bet.get(), b1.get()));
        check_status(PyList_Append(s.numbers_bet.get(), b));
        s.sleep(shared->sleep_click);
    }
    if (PyErr_Occurred()) {
        pyxx::raise_here();
    }
}

// One chip value: select it, then its count on each of the six corners.
void place_chip(Session& s, PyObject* chip, PyObject* count) {
    s.velora(shared->click_at_base_unit, s.in.casino, s.in.table, s.in.currency, chip,
             s.progression.balance(), s.in.initial_balance, s.in.version);
    for (long i = 0; i < 6; ++i) {
        Ref index = check(PyLong_FromLong(i));
        Ref couple = check(PyObject_GetItem(s.squares_bet.get(), index.get()));
        Ref a = check(PyObject_GetItem(couple.get(), shared->int0.get()));
        Ref b = check(PyObject_GetItem(couple.get(), shared->int1.get()));
        click_corner(s, count, a.get(), b.get());
    }
}

}  // namespace

void statistics_point(Session& s) {
    Ref settled = check(PyNumber_Subtract(s.spin.get(), shared->int1.get()));
    check_status(PyList_Append(s.spins.get(), settled.get()));
    check_status(PyList_Append(s.balances.get(), s.progression.balance().get()));
    if (s.live_stats()) {
        Ref update = pyxx::attribute(s.window(), shared->update_graph.get());
        Ref figure = s.progression.doubled_ends();
        check(pyxx::call(update.get(), shared->label.get(), s.spins.get(), s.balances.get(),
                         figure.get()));
        call_method(s.window(), shared->keep_alive);
    }
}

void place_bet(Session& s) {
    // The host is asked for one corner's chips before the stake is formed;
    // the operation is looked up before its amount is worked out.
    Ref find_best_combination = s.operation(shared->find_best_combination);
    Ref amount = s.progression.per_corner();
    s.unit_counts_dict = check(pyxx::call(find_best_combination.get(), s.in.casino, s.in.table,
                                          s.in.currency, amount, s.in.version));
    s.bet_amount = s.progression.stake();
    s.squares_bet = s.call_name(shared->choose_random_couples, s.squares);
    s.numbers_bet = check(PyList_New(0));
    Ref items = call_method(s.unit_counts_dict.get(), shared->items);
    Ref it = check(PyObject_GetIter(items.get()));
    while (Ref pair = Ref::steal(PyIter_Next(it.get()))) {
        auto [chip, count] = unpack_pair(pair.get());
        place_chip(s, chip.get(), count.get());
    }
    if (PyErr_Occurred()) {
        pyxx::raise_here();
    }
    s.progression.deduct(s.bet_amount);
    s.bet_to_settle = true;
}

}  // namespace brindle::live
