// The boundary of an exported function: argument binding, C++ exception to
// Python error, and the traceback entry of the function on the way out.
#pragma once

#include "binder.hpp"
#include "stack_guard.hpp"
#include "traceback.hpp"

#include <algorithm>
#include <array>
#include <exception>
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

#if defined(__SANITIZE_ADDRESS__)
#define PYXX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PYXX_ADDRESS_SANITIZER 1
#endif
#endif

// From 3.14 on the thread state keeps no count of the C levels left
// (c_recursion_remaining): each Py_EnterRecursiveCall checks the C stack
// itself, so one entry of that public guard per call does. Defining
// PYXX_PUBLIC_RECURSION_GUARD=1 takes that path on 3.12 and 3.13 too, so that
// the tests run it where no 3.14 is at hand (CMake's BRINDLE_PUBLIC_RECURSION_GUARD).
#ifndef PYXX_PUBLIC_RECURSION_GUARD
#if PY_VERSION_HEX >= 0x030E0000
#define PYXX_PUBLIC_RECURSION_GUARD 1
#else
#define PYXX_PUBLIC_RECURSION_GUARD 0
#endif
#endif

#if PYXX_PUBLIC_RECURSION_GUARD
inline int recursion_levels(const PyThreadState* /*tstate*/) { return 1; }
#else
// How many levels of the interpreter's C recursion limit one call of an
// exported function counts for. A limit of 1500 levels (3.12) leaves about
// 700 bytes of a 1 MiB thread stack per level; a call of ours and its callees
// up to the next re-entry take up to twice that, and AddressSanitizer's red
// zones make them several times larger again. The limit differs between
// versions and platforms (3.13 allows 10000 on Linux, 3000 on Windows), so
// the count is scaled to the limit in force: the levels left to the thread
// at the first call, rounded up to the next 500 (the calls leading there).
#ifdef PYXX_ADDRESS_SANITIZER
inline constexpr int levels_per_1500 = 10;
#else
inline constexpr int levels_per_1500 = 2;
#endif

inline int recursion_levels(const PyThreadState* tstate) {
    static const int levels = [tstate] {
        const int remaining = tstate->c_recursion_remaining;
        const int limit = (remaining + 499) / 500 * 500;
        return std::max(levels_per_1500, (levels_per_1500 * limit + 1499) / 1500);
    }();
    return levels;
}
#endif

inline int recursion_levels() { return recursion_levels(PyThreadState_Get()); }

// The interpreter's C recursion check around one call of an exported
// function: a host callable that calls back into the module raises
// RecursionError at the interpreter's limit instead of exhausting the stack,
// or sooner where the thread's stack is smaller than the limit assumes.
//
// Each Py_EnterRecursiveCall counts one level down and checks only at the
// limit, and Py_LeaveRecursiveCall counts one back. Far from the limit,
// where none of the checks could fire, the levels are counted off at once
// on the thread state, fetched once; near it the interpreter's own calls do
// it one level at a time and raise its RecursionError.
class RecursionGuard {
public:
    RecursionGuard() : RecursionGuard(PyThreadState_Get(), stack_left()) {}

    // With the thread state and the stack check already at hand.
    RecursionGuard(PyThreadState* tstate, bool room_on_stack) : tstate_(tstate) {
        if (!room_on_stack) {
            PyErr_SetString(PyExc_RecursionError,
                            "maximum recursion depth exceeded while calling a Python object");
            return;
        }
        const int levels = recursion_levels(tstate_);
#if !PYXX_PUBLIC_RECURSION_GUARD
        if (tstate_->c_recursion_remaining > levels) {
            tstate_->c_recursion_remaining -= levels;
            entered_ = levels;
            at_once_ = true;
            complete_ = true;
            return;
        }
#endif
        while (entered_ < levels) {
            if (Py_EnterRecursiveCall(" while calling a Python object") != 0) {
                leave();
                return;
            }
            ++entered_;
        }
        complete_ = true;
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
    ~RecursionGuard() { leave(); }
    bool entered() const { return complete_; }

private:
    void leave() {
#if !PYXX_PUBLIC_RECURSION_GUARD
        if (at_once_) {
            tstate_->c_recursion_remaining += entered_;
            entered_ = 0;
        }
#endif
        for (; entered_ > 0; --entered_) {
            Py_LeaveRecursiveCall();
        }
    }

    PyThreadState* tstate_;
    int entered_ = 0;
#if !PYXX_PUBLIC_RECURSION_GUARD
    bool at_once_ = false;
#endif
    bool complete_ = false;
};

// Sets SystemError for a C++ exception of another kind that reached a
// function boundary; a Python error already pending becomes its context.
inline void set_foreign_error(const char* what) {
    Ref pending = Ref::steal(PyErr_GetRaisedException());
    PyErr_SetString(PyExc_SystemError, what);
    if (pending) {
        Ref error = Ref::steal(PyErr_GetRaisedException());
        PyException_SetContext(error.get(), pending.release());  // steals the context
        PyErr_SetRaisedException(error.release());               // steals the error
    }
}

// Runs `body()`, which returns a Ref, and turns whatever it throws into a
// Python error: a PyError keeps the error it reports, std::bad_alloc becomes
// MemoryError and any other exception SystemError with its text. Returns
// the new reference, or nullptr with the error set and `line` the number of
// the failing statement. Nothing thrown gets past this point.
template <class Body>
PyObject* run_guarded(Body&& body, int& line) noexcept {
    try {
        return body().release();
    } catch (const PyError& e) {
        line = e.line;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_foreign_error(e.what());
    } catch (...) {
        set_foreign_error("unknown C++ exception");
    }
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
    }
    return nullptr;
}

// Runs `body(self, bound)` which returns a Ref; an error it raises becomes a
// NULL return with this function's traceback entry at the failing line.
template <std::size_t N, class Body>
PyObject* run_function(const FunctionInfo<N>& info, PyObject* self, Args args, Py_ssize_t nargsf,
                       PyObject* kwnames, Body&& body) noexcept {
    const RecursionGuard guard;
    int line = info.definition_line;
    PyObject* result = nullptr;
    if (guard.entered()) {
        std::array<PyObject*, N> bound{};
        if (info.signature.bind(args, nargsf, kwnames, bound)) {
            result = run_guarded([&] { return body(self, bound); }, line);
        }
    }
    if (result == nullptr) {
        add_traceback(info.qualified_name, info.file_name, line);
    }
    return result;
}

// The place a caller calls one function from many times over, as the
// percentage runs its sessions: the same thread and the same depth of its
// stack at every call, so the boundary's thread state and stack check are
// worked out once, where the calls are made.
struct CallSite {
    PyThreadState* tstate = PyThreadState_Get();
    bool room_on_stack = stack_left();
};

// run_function for one of the calls from `site`, whose arguments (the
// caller's own) are known to fit the signature: the same guard, error
// conversion and traceback entry, with the checks `site` made and no binding.
template <std::size_t N, class Body>
PyObject* run_function_at(const FunctionInfo<N>& info, const CallSite& site, PyObject* self,
                          Body&& body) noexcept {
    const RecursionGuard guard(site.tstate, site.room_on_stack);
    int line = info.definition_line;
    PyObject* result = nullptr;
    if (guard.entered()) {
        result = run_guarded([&] { return body(self); }, line);
    }
    if (result == nullptr) {
        add_traceback(info.qualified_name, info.file_name, line);
    }
    return result;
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
