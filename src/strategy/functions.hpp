// The five exported functions, as METH_FASTCALL | METH_KEYWORDS entry points.
#pragma once

#include "../pyxx/function.hpp"

namespace brindle {

using pyxx::Args;

PyObject* choose_random_couples(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* strategy(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* simulator(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* percentage(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* optimal_base_unit(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames);

// Traceback file name of every function of the module.
inline constexpr const char* traceback_file = "Brindle_Daroror";

}  // namespace brindle
