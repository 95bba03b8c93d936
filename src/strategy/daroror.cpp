/*
 * Builds the nested list of corner couples and draws one couple from each group of such a list.
 * The catalogue is made of new lists around shared tuples, so a caller may rearrange its own copy
 * without touching another. The draw takes any iterable of groups and returns a new list in the
 * same order, empty when there are no groups.
 */
#include "daroror.hpp"

#include "functions.hpp"

#include "../pyxx/globals.hpp"

namespace brindle {

using pyxx::check;
using pyxx::check_status;

Ref make_catalogue() {
    Ref squares = check(PyList_New(6));
    for (Py_ssize_t k = 0; k < 6; ++k) {
        // Group k takes couples 2k and 2k + 1: group 0 holds 0 and 1, group 5 holds 10 and 11.
        const auto first = static_cast<std::size_t>(2 * k);
        Ref group = check(PyList_New(2));
        // PyList_SET_ITEM takes over the reference it is given, so the shared tuple needs a new
        // one, while the finished group is released into the outer list.
        PyList_SET_ITEM(group.get(), 0, Py_NewRef(shared->couples[first].get()));
        PyList_SET_ITEM(group.get(), 1, Py_NewRef(shared->couples[first + 1].get()));
        PyList_SET_ITEM(squares.get(), k, group.release());
    }
    return squares;
}

namespace {

const pyxx::FunctionInfo<1> info{
    {"choose_random_couples", {"squares"}},
    "Brindle_Daroror.choose_random_couples",
    traceback_file,
    __LINE__,
};

// One random.choice draw per group, in group order; `random` is resolved in
// the module namespace at every draw.
Ref choose(PyObject* module, PyObject* squares) {
    Ref result = check(PyList_New(0));
    Ref groups = check(PyObject_GetIter(squares));
    while (Ref group = Ref::steal(PyIter_Next(groups.get()))) {
        Ref random = pyxx::global_name(module, shared->random.get());
        Ref choice = pyxx::attribute(random.get(), shared->choice.get());
        Ref couple = check(pyxx::call(choice.get(), group.get()));
        check_status(PyList_Append(result.get(), couple.get()));
    }
    // The loop also ends when the iterator fails; without this test a partial result would be
    // returned with an error set.
    if (PyErr_Occurred()) {
        pyxx::raise_here();
    }
    return result;
}

}  // namespace

PyObject* choose_random_couples(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(info, module, args, nargsf, kwnames,
                              [](PyObject* m, const auto& a) { return choose(m, a[0]); });
}

}  // namespace brindle
