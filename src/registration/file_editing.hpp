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

// add_code_after_line(page, code_to_add, target_line) unless a line of the
// page already contains `entry`, decided on the very text that is rewritten,
// so that importers running at once without a lock still add one line. Also
// removes what killed edits of the page left behind.
void add_code_after_line_once(PyObject* page, PyObject* code_to_add, PyObject* target_line,
                              PyObject* entry);

}  // namespace registration
