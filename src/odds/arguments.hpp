// The engine's arguments from the interpreter's objects: amounts, counts,
// the variant and the table.
#pragma once

#include "session.hpp"

#include "../pyxx/ref.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace brindle::odds {

inline double number_of(PyObject* o, const char* what) {
    double v = 0;
    if (!MachineNumbers::from_object(o, v)) {
        PyErr_Format(PyExc_TypeError, "%s must be a float or an int below 2**48, not %R", what, o);
        pyxx::raise_here();
    }
    return v;
}

inline std::uint64_t count_of(PyObject* o, const char* what) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Format(PyExc_ValueError, "%s must be an int in [0, 2**64)", what);
        pyxx::raise_here();
    }
    return v;
}

inline bool is_live(PyObject* variant) {
    const char* v = PyUnicode_Check(variant) ? PyUnicode_AsUTF8(variant) : nullptr;
    if (v == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, "variant must be 'simulated' or 'live'");
        pyxx::raise_here();
    }
    const std::string_view name(v);
    if (name != "simulated" && name != "live") {
        PyErr_Format(PyExc_ValueError, "variant must be 'simulated' or 'live', not %R", variant);
        pyxx::raise_here();
    }
    return name == "live";
}

inline Settings settings_of(PyObject* const* a) {
    return {number_of(a[0], "balance"), number_of(a[1], "goal"), number_of(a[2], "max_loss")};
}

inline Table table_of(PyObject* chips, PyObject* corner_limit, PyObject* max_dozen, bool live) {
    Table t;
    if (!live) {
        return t;
    }
    Ref seq = pyxx::check(PySequence_Fast(chips, "chips must be a sequence of cents"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    if (n < 1 || n > 16) {
        PyErr_SetString(PyExc_ValueError, "a table has 1 to 16 chips");
        pyxx::raise_here();
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        const auto c =
            static_cast<std::int64_t>(count_of(PySequence_Fast_GET_ITEM(seq.get(), i), "a chip"));
        if (c <= 0) {
            PyErr_SetString(PyExc_ValueError, "chips must be positive");
            pyxx::raise_here();
        }
        t.chips_descending.push_back(c);
    }
    std::sort(t.chips_descending.rbegin(), t.chips_descending.rend());
    t.corner_limit = static_cast<std::int64_t>(count_of(corner_limit, "corner_limit"));
    t.max_dozen = number_of(max_dozen, "max_dozen");
    return t;
}

}  // namespace brindle::odds
