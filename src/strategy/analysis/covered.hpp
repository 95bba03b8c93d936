// The 24 numbers the simulated session stakes on every spin: the six corners
// named by the first couple of each catalogue group, that is every number
// from 1 to 35 that is not a multiple of 3.
#pragma once

#include "../numbers.hpp"
#include "../shared.hpp"

#include <bit>
#include <cstddef>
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

// The interpreter's shared int objects for 0 to 36, when they lie one
// object apart in memory, as its cache of small ints keeps them: a result at
// one of those addresses is that very int, told apart by one subtraction
// and a shift. The objects are held for the life of the process, so no other
// object can ever take one of their addresses. `span` is 0 where they lie
// otherwise (or the object's size is no power of two).
struct WheelInts {
    static constexpr std::uintptr_t step = sizeof(PyLongObject);
    static constexpr unsigned shift = std::countr_zero(step);
    std::uintptr_t base = 0;
    std::uintptr_t span = 0;

    static const WheelInts& get() {
        static const WheelInts found = find();
        return found;
    }

private:
    static WheelInts find() {
        if (!std::has_single_bit(step)) {
            return {};
        }
        PyObject* ints[37] = {};
        for (long n = 0; n < 37; ++n) {
            ints[n] = PyLong_FromLong(n);  // held for good (see above)
            if (ints[n] == nullptr) {
                PyErr_Clear();
                return {};
            }
        }
        const auto base = reinterpret_cast<std::uintptr_t>(ints[0]);
        for (long n = 0; n < 37; ++n) {
            PyObject* again = PyLong_FromLong(n);
            const bool shared_object = again == ints[n];
            Py_XDECREF(again);
            if (again == nullptr) {
                PyErr_Clear();
            }
            const auto address = reinterpret_cast<std::uintptr_t>(ints[n]);
            if (!shared_object || address != base + static_cast<std::uintptr_t>(n) * step ||
                !PyLong_CheckExact(ints[n])) {
                return {};
            }
        }
        WheelInts w;
        w.base = base;
        w.span = 37 * step;
        return w;
    }
};

// `result in covered` with the interpreter's containment test. An exact int
// is answered from a bit mask (for exact ints that is what the list's
// equality test gives), the shared ints of the wheel's numbers from their
// address alone; anything else goes through the list itself, built at the
// first such result, so its own __eq__ is honoured in list order.
class CoveredNumbers {
public:
    CoveredNumbers() : ints_(WheelInts::get()) {}

    bool contains(PyObject* result) { return bit(result) != 0; }

    // The same answer as 1 or 0, with no branch on it: which way a spin went
    // is not for the branch predictor.
    std::size_t bit(PyObject* result) { return opaque(answer(result)); }

private:
    std::size_t answer(PyObject* result) {
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(result) - ints_.base;
        if (offset < ints_.span) {
            return static_cast<std::size_t>((covered_mask >> (offset >> WheelInts::shift)) & 1U);
        }
        if (PyLong_CheckExact(result)) {
            if (!PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(result))) {
                return 0;  // far outside the table
            }
            // A negative value wraps far above 63.
            const auto v = static_cast<std::uint64_t>(
                PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(result)));
            return static_cast<std::size_t>((covered_mask >> (v & 63U)) & (v < 64 ? 1U : 0U));
        }
        if (!list_) {
            list_ = make_list();
        }
        return pyxx::check_status(PySequence_Contains(list_.get(), result)) != 0 ? 1 : 0;
    }

    static Ref make_list() {
        Ref list = pyxx::check(PyList_New(24));
        for (Py_ssize_t i = 0; i < 24; ++i) {
            PyList_SET_ITEM(list.get(), i,
                            pyxx::check(PyLong_FromLong(covered_numbers[i])).release());
        }
        return list;
    }

    WheelInts ints_;  // a copy, kept beside the other state of the session
    Ref list_;
};

}  // namespace brindle
