// Name lookups the way module-level Python code resolves them.
#pragma once

#include "ref.hpp"

namespace pyxx {

// The value bound to `name` in the module namespace, else in the builtins,
// else NameError "name '...' is not defined". Resolved anew at every call.
inline Ref global_name(PyObject* module, PyObject* name,
                       std::source_location loc = std::source_location::current()) {
    PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module), name);  // borrowed
    if (value == nullptr && !PyErr_Occurred()) {
        PyObject* builtins = PyEval_GetBuiltins();  // borrowed
        value = builtins == nullptr ? nullptr : PyDict_GetItemWithError(builtins, name);
        if (value == nullptr && !PyErr_Occurred()) {
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        }
    }
    if (value == nullptr) {
        throw PyError(loc);
    }
    return Ref::borrow(value);
}

inline Ref attribute(PyObject* o, PyObject* name,
                     std::source_location loc = std::source_location::current()) {
    return check(PyObject_GetAttr(o, name), loc);
}

inline Ref interned(const char* text) { return check(PyUnicode_InternFromString(text)); }

}  // namespace pyxx
