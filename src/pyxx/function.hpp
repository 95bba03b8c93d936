// The boundary of an exported function: argument binding, C++ exception to
// Python error, and the traceback entry of the function on the way out.
#pragma once

#include "binder.hpp"
#include "traceback.hpp"

#include <array>
#include <new>

namespace pyxx {

template <std::size_t N>
struct FunctionInfo {
    Signature<N> signature;
    const char* qualified_name;  // e.g. "Module.function", shown in tracebacks
    const char* file_name;       // shown in tracebacks
    int definition_line;         // the entry line of a binding error
};

using Args = PyObject* const*;

// Runs `body(self, bound)` which returns a Ref; any PyError it throws becomes
// a NULL return with this function's traceback entry at the failing line.
template <std::size_t N, class Body>
PyObject* run_function(const FunctionInfo<N>& info, PyObject* self, Args args, Py_ssize_t nargsf,
                       PyObject* kwnames, Body&& body) {
    std::array<PyObject*, N> bound{};
    if (!info.signature.bind(args, nargsf, kwnames, bound)) {
        add_traceback(info.qualified_name, info.file_name, info.definition_line);
        return nullptr;
    }
    int line = info.definition_line;
    try {
        return body(self, bound).release();
    } catch (const PyError& e) {
        line = e.line;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
    }
    add_traceback(info.qualified_name, info.file_name, line);
    return nullptr;
}

// A PyMethodDef entry for a METH_FASTCALL | METH_KEYWORDS function. `doc` is
// the text signature block ("name($module, a, b)\n--\n\n") optionally followed
// by a docstring.
inline PyMethodDef method_def(const char* name,
                              PyObject* (*fn)(PyObject*, Args, Py_ssize_t, PyObject*),
                              const char* doc) {
    return PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
                       METH_FASTCALL | METH_KEYWORDS, doc};
}

// Creates the builtin function object bound to `module`, with `__module__` set.
inline Ref make_function(PyMethodDef* def, PyObject* module) {
    Ref modname = check(PyModule_GetNameObject(module));
    return check(PyCFunction_NewEx(def, module, modname.get()));
}

}  // namespace pyxx
