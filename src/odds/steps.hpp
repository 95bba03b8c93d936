// The simulated session's rules for the guaranteed ranges, on the
// interpreter's own objects: the ranges keep their frontier of states in
// dicts keyed by (stake list, balance) tuples, and these steps push it on by
// a spin with the strategy's progression, so that no rule is written twice.
#pragma once

#include "../pyxx/function.hpp"

namespace brindle::odds {

PyObject* simulated_rules_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf,
                                PyObject* kwnames);
PyObject* simulated_ending_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf,
                                 PyObject* kwnames);
PyObject* simulated_spin_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf,
                               PyObject* kwnames);
PyObject* merge_lists_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* simulated_successors_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf,
                                     PyObject* kwnames);
PyObject* family_endings_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf,
                               PyObject* kwnames);
PyObject* chain_spin_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf, PyObject* kwnames);

}  // namespace brindle::odds
