// The live session's functions of _brindle_odds (live_module.cpp).
#pragma once

#include "../pyxx/function.hpp"

namespace brindle::odds {

PyObject* live_exact_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* live_bet_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* live_chips_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* live_start_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* live_frontier_entry(PyObject* self, pyxx::Args args, Py_ssize_t nargsf,
                              PyObject* kwnames);

}  // namespace brindle::odds
