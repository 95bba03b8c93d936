// Adds one traceback entry to the exception being raised, using public C API only.
#pragma once

#include "ref.hpp"

#include <frameobject.h>  // PyFrame_New

namespace pyxx {

// The entry shows `funcname` in `filename` at `line`. The pending exception is
// kept as it is; should building the entry itself fail, the entry is skipped.
inline void add_traceback(const char* funcname, const char* filename, int line) {
    PyObject* exc = PyErr_GetRaisedException();
    if (exc == nullptr) {
        return;
    }
    Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(filename, funcname, line)));
    Ref globals = code ? Ref::steal(PyDict_New()) : Ref();
    Ref frame = globals ? Ref::steal(reinterpret_cast<PyObject*>(PyFrame_New(
                              PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()),
                              globals.get(), nullptr)))
                        : Ref();
    PyErr_Clear();
    PyErr_SetRaisedException(exc);
    if (frame) {
        PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
    }
}

}  // namespace pyxx
