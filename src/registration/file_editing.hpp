// The five text-file editing functions of Add_strategy_Brindle_Daroror.
#pragma once

#include "../pyxx/function.hpp"

namespace registration {

using pyxx::Args;
using pyxx::Ref;

inline constexpr const char* module_name = "Add_strategy_Brindle_Daroror";
inline constexpr const char* traceback_file = "Add_strategy_Brindle_Daroror";

PyObject* delete_line_from_file(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* add_code_after_line(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* add_code_after_two_lines(PyObject* module, Args args, Py_ssize_t nargsf,
                                   PyObject* kwnames);
PyObject* add_code_after_three_lines(PyObject* module, Args args, Py_ssize_t nargsf,
                                     PyObject* kwnames);
PyObject* delete_blocks_from_file(PyObject* module, Args args, Py_ssize_t nargsf,
                                  PyObject* kwnames);

// The lines of a text file as the built-in open() in text mode reads them.
Ref read_lines(PyObject* path);

// Whether `text` occurs in one of `lines`.
bool any_line_contains(PyObject* lines, PyObject* text);

}  // namespace registration
