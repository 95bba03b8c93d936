/*
 * Expands each list of the header with its own creation macro to fill one Shared, then moves that
 * to the heap and exposes it through a global pointer. The pointer is null until publish_shared
 * runs, so nothing may read through it earlier.
 */
#include "shared.hpp"

#include "../pyxx/globals.hpp"

#ifndef BRINDLE_REPORT_SENDER
#error "BRINDLE_REPORT_SENDER must be defined by the build"
#endif

namespace brindle {

using pyxx::check;
using pyxx::interned;

const Shared* shared = nullptr;

namespace {

Ref builtin(PyObject* builtins, const char* name) {
    Ref key = interned(name);
    PyObject* value = PyDict_GetItemWithError(builtins, key.get());  // borrowed
    // Null means either a missing key or a failed lookup; only a missing key leaves no exception
    // set, so an error already raised is kept.
    if (value == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", key.get());
        }
        pyxx::raise_here();
    }
    return Ref::borrow(value);
}

}  // namespace

Shared make_shared(PyObject* builtins) {
    Shared s;
#define BRINDLE_LOOKUP(name) s.name = builtin(builtins, #name);
#define BRINDLE_INTERN(name) s.name = interned(#name);
#define BRINDLE_INTERN_TEXT(name, text) s.name = interned(text);
#define BRINDLE_MAKE(name, expr) s.name = check(expr);
    BRINDLE_BUILTINS(BRINDLE_LOOKUP)
    BRINDLE_GLOBALS(BRINDLE_INTERN)
    BRINDLE_ATTRIBUTES(BRINDLE_INTERN)
    BRINDLE_TEXTS(BRINDLE_INTERN_TEXT)
    BRINDLE_NUMBERS(BRINDLE_MAKE)
#undef BRINDLE_LOOKUP
#undef BRINDLE_INTERN
#undef BRINDLE_INTERN_TEXT
#undef BRINDLE_MAKE

    s.kw_from_addr = check(PyTuple_Pack(1, s.from_addr.get()));
    s.sender = check(PyUnicode_FromString(BRINDLE_REPORT_SENDER));
    for (std::size_t k = 0; k < 6; ++k) {
        // A long, because Py_BuildValue's "l" reads a long from the variadic arguments. For k = 2
        // the base is 12, giving couples[4] = (13, 17) and couples[5] = (14, 18).
        const long base = 6 * static_cast<long>(k);
        s.couples[2 * k] = check(Py_BuildValue("(ll)", base + 1, base + 5));
        s.couples[2 * k + 1] = check(Py_BuildValue("(ll)", base + 2, base + 6));
    }
    return s;
}

void publish_shared(Shared&& s) {
    // Deliberately never freed: it must outlive every call, and releasing
    // references from a static destructor would run after finalisation.
    shared = new Shared(std::move(s));
}

}  // namespace brindle
