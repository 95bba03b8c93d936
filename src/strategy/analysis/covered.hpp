// The 24 numbers the simulated session stakes on every spin: the six corners
// named by the first couple of each catalogue group, that is every number
// from 1 to 35 that is not a multiple of 3.
#pragma once

#include "../shared.hpp"

#include <cstdint>

namespace brindle {

inline constexpr long covered_numbers[24] = {1,  2,  4,  5,  7,  8,  10, 11, 13, 14, 16, 17,
                                             19, 20, 22, 23, 25, 26, 28, 29, 31, 32, 34, 35};

inline constexpr std::uint64_t covered_mask = [] {
    std::uint64_t m = 0;
    for (long n : covered_numbers) {
        m |= std::uint64_t{1} << n;
    }
    return m;
}();

// `result in covered` with the interpreter's containment test. An exact int
// is answered from a bit mask (for exact ints that is what the list's
// equality test gives); anything else goes through the list itself, built
// at the first such result, so its own __eq__ is honoured in list order.
class CoveredNumbers {
public:
    bool contains(PyObject* result) {
        if (PyLong_CheckExact(result)) {
            if (!PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(result))) {
                return false;  // far outside the table
            }
            const Py_ssize_t v =
                PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(result));
            return v >= 0 && v < 64 && ((covered_mask >> v) & 1U) != 0;
        }
        if (!list_) {
            list_ = make_list();
        }
        return pyxx::check_status(PySequence_Contains(list_.get(), result)) != 0;
    }

private:
    static Ref make_list() {
        Ref list = pyxx::check(PyList_New(24));
        for (Py_ssize_t i = 0; i < 24; ++i) {
            PyList_SET_ITEM(list.get(), i,
                            pyxx::check(PyLong_FromLong(covered_numbers[i])).release());
        }
        return list;
    }

    Ref list_;
};

}  // namespace brindle
