// Owned references and the error-as-exception convention used by both modules.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "source_lines.hpp"

#include <source_location>
#include <utility>

namespace pyxx {

// Thrown when a C API call has failed and the Python error is already set.
// `line` names the failing statement for the traceback entry.
struct PyError {
    int line;
    explicit PyError(std::source_location loc = std::source_location::current())
        : line(statement_line(loc)) {}
};

[[noreturn]] inline void raise_here(std::source_location loc = std::source_location::current()) {
    throw PyError(loc);
}

// One owned (strong) reference; released on destruction.
class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* o) noexcept { return Ref(o); }
    static Ref borrow(PyObject* o) noexcept {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(const Ref& other) noexcept : obj_(other.obj_) { Py_XINCREF(obj_); }
    Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(obj_, other.obj_);
        return *this;
    }
    ~Ref() { Py_XDECREF(obj_); }

    PyObject* get() const noexcept { return obj_; }
    PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

private:
    explicit Ref(PyObject* o) noexcept : obj_(o) {}
    PyObject* obj_ = nullptr;
};

// Takes ownership of a new reference; a null result means the call failed.
inline Ref check(PyObject* o, std::source_location loc = std::source_location::current()) {
    if (o == nullptr) {
        throw PyError(loc);
    }
    return Ref::steal(o);
}

// The same for a result already held by a Ref (e.g. from pyxx::call).
inline Ref check(Ref&& r, std::source_location loc = std::source_location::current()) {
    if (!r) {
        throw PyError(loc);
    }
    return std::move(r);
}

// For C API calls that report failure with a negative int.
inline int check_status(int r, std::source_location loc = std::source_location::current()) {
    if (r < 0) {
        throw PyError(loc);
    }
    return r;
}

// Truth value by the interpreter's rules.
inline bool truth(PyObject* o, std::source_location loc = std::source_location::current()) {
    if (o == Py_True) {
        return true;
    }
    if (o == Py_False || o == Py_None) {
        return false;
    }
    return check_status(PyObject_IsTrue(o), loc) != 0;
}

// `a OP b` followed by a truth test, as a Python comparison in a condition.
inline bool compare(PyObject* a, PyObject* b, int op,
                    std::source_location loc = std::source_location::current()) {
    Ref r = check(PyObject_RichCompare(a, b, op), loc);
    return truth(r.get(), loc);
}

// The object a call argument stands for. Only a named Ref (or a PyObject*)
// may be passed: a temporary Ref would be released before the call.
inline PyObject* ptr(PyObject* o) noexcept { return o; }
inline PyObject* ptr(const Ref& r) noexcept { return r.get(); }
PyObject* ptr(const Ref&& r) = delete;

// Calls with positional arguments through vectorcall; a null Ref on failure,
// so wrap it in check() at the call site to record the line.
template <class... A>
Ref call(PyObject* callable, const A&... args) {
    PyObject* argv[sizeof...(A) + 1] = {nullptr, ptr(args)...};
    return Ref::steal(PyObject_Vectorcall(callable, argv + 1,
                                          sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}
template <class... A>
Ref call(const Ref& callable, const A&... args) {
    return call(callable.get(), args...);
}

}  // namespace pyxx
