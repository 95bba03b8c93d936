// The pieces every module of ours spells the same way: the definition of a
// single-phase module, and binding objects and functions into a module.
#pragma once

#include "function.hpp"
#include "ref.hpp"

#include <cstddef>
#include <source_location>

namespace pyxx {

// A module with no state and no docstring (m_size -1: one per interpreter).
inline PyModuleDef module_def(const char* name, PyMethodDef* methods) {
    return PyModuleDef{
        PyModuleDef_HEAD_INIT, name, nullptr, -1, methods, nullptr, nullptr, nullptr, nullptr,
    };
}

// module.name = value, with a new reference of the module's own. A failure
// is reported at the caller's line.
inline void bind(PyObject* module, const char* name, const Ref& value,
                 std::source_location loc = std::source_location::current()) {
    check_status(PyModule_AddObjectRef(module, name, value.get()), loc);
}

// Binds one builtin function per entry of `defs`, under the entry's name.
template <std::size_t N>
void bind_functions(PyObject* module, PyMethodDef (&defs)[N],
                    std::source_location loc = std::source_location::current()) {
    for (PyMethodDef& def : defs) {
        bind(module, def.ml_name, make_function(&def, module), loc);
    }
}

}  // namespace pyxx
