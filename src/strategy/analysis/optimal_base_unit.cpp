// Brindle_Daroror_Optimal_Base_Unit: the table's base unit with the best
// success percentage.
#include "../functions.hpp"
#include "../shared.hpp"

#include "../../pyxx/globals.hpp"

namespace brindle {
namespace {

using pyxx::check;
using pyxx::check_status;
using pyxx::compare;

const pyxx::FunctionInfo<7> info{
    {"Brindle_Daroror_Optimal_Base_Unit",
     {"casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"}},
    "Brindle_Daroror.Brindle_Daroror_Optimal_Base_Unit",
    traceback_file,
    __LINE__,
};

// Percentages are collected in step with the units, one entry for each, so the position of the
// highest one is also the position of its unit in base_units. The result is the tuple (unit,
// percentage).
Ref optimum(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency,
            PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* username) {
    check(pyxx::call(shared->print.get(), shared->wait_base_unit.get()));
    Ref percentages = check(PyList_New(0));
    Ref velora = pyxx::global_name(module, shared->Velora.get());
    Ref get_base_units = pyxx::attribute(velora.get(), shared->get_base_units.get());
    Ref base_units = check(pyxx::call(get_base_units.get(), casino, table, currency));
    Ref units = check(PyObject_GetIter(base_units.get()));
    while (Ref base_unit = Ref::steal(PyIter_Next(units.get()))) {
        const bool eligible = compare(base_unit.get(), goal, Py_LE) &&
                              compare(base_unit.get(), initial_balance, Py_LE) &&
                              compare(base_unit.get(), max_loss, Py_LE);
        if (eligible) {
            Ref percentage = pyxx::global_name(module, shared->Brindle_Daroror_Percentage.get());
            // The closing True is the quiet argument, which keeps the percentage from printing its
            // own waiting message for every unit.
            Ref share = check(pyxx::call(percentage.get(), base_unit.get(), initial_balance, goal,
                                         max_loss, username, Py_True));
            check_status(PyList_Append(percentages.get(), share.get()));
        } else {
            // A unit that is too large still takes a place: with units 1, 5 and 10, a goal of 6
            // and a higher balance and loss limit, 10 gets 0.0 at index 2 without a simulation.
            // Leaving it out would shift the index of every unit after it.
            check_status(PyList_Append(percentages.get(), shared->float0.get()));
        }
    }
    // PyIter_Next gives nullptr both at the end and on an error; only the error indicator tells
    // them apart.
    if (PyErr_Occurred()) {
        pyxx::raise_here();  // the iteration itself failed
    }
    // percentages.index(max(percentages)): the method first, then its argument.
    Ref index_of = pyxx::attribute(percentages.get(), shared->index.get());
    Ref max_percentage = check(pyxx::call(shared->max.get(), percentages.get()));
    // Among equal percentages the earliest unit wins, since index stops at the first match. When
    // no unit is eligible, that is the first unit, with 0.0.
    Ref index = check(pyxx::call(index_of.get(), max_percentage.get()));
    Ref chosen = check(PyObject_GetItem(base_units.get(), index.get()));
    return check(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace

PyObject* optimal_base_unit(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(info, module, args, nargsf, kwnames, [](PyObject* m, const auto& a) {
        return optimum(m, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    });
}

}  // namespace brindle
