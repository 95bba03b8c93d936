// The two number domains the stake progression runs in.
//
// PyNumbers works on interpreter objects through the number protocol, with
// the built-in round and the interpreter's comparisons, so every number type
// behaves as in Python. MachineNumbers is the fast path for settings that are
// exact floats (or small exact ints): doubles, with a rounding that is
// bit-for-bit the interpreter's round(x, 2).
#pragma once

#include "shared.hpp"

#include "../pyxx/ref.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <source_location>

namespace brindle {

// `x` unchanged, out of the optimiser's sight (a volatile round trip, which
// every compiler honours). Knowing a value is 0 or 1, compilers copy a
// branch-free step once per value and branch between the copies: the very
// branch on a spin's outcome that the step avoids.
inline std::size_t opaque(std::size_t x) {
    volatile std::size_t hidden = x;
    return hidden;
}

// The small integer constants the rules use.
enum class Const { two, three, four, ten };

// The value of `k` in one of the machine's number types.
template <class N>
constexpr N value_of(Const k) {
    switch (k) {
        case Const::two: return N{2};
        case Const::three: return N{3};
        case Const::four: return N{4};
        case Const::ten: return N{10};
    }
    return N{0};
}

// Each operation reports a failure at the line that asked for it: the rules
// in progression.hpp, one statement per line.
struct PyNumbers {
    using Num = Ref;
    using Loc = std::source_location;
    // An operation may run the number type's own code: never repeated or skipped.
    static constexpr bool pure = false;

    static PyObject* constant(Const k) {
        switch (k) {
            case Const::two: return shared->int2.get();
            case Const::three: return shared->int3.get();
            case Const::four: return shared->int4.get();
            case Const::ten: return shared->int10.get();
        }
        return nullptr;
    }
    static Ref add(const Ref& a, const Ref& b, Loc loc = Loc::current()) {
        return pyxx::check(PyNumber_Add(a.get(), b.get()), loc);
    }
    static Ref sub(const Ref& a, const Ref& b, Loc loc = Loc::current()) {
        return pyxx::check(PyNumber_Subtract(a.get(), b.get()), loc);
    }
    // a += b
    static Ref iadd(const Ref& a, const Ref& b, Loc loc = Loc::current()) {
        return pyxx::check(PyNumber_InPlaceAdd(a.get(), b.get()), loc);
    }
    // k * x, the constant on the left as the rules write it.
    static Ref mul(Const k, const Ref& x, Loc loc = Loc::current()) {
        return pyxx::check(PyNumber_Multiply(constant(k), x.get()), loc);
    }
    // x / k, true division.
    static Ref div(const Ref& x, Const k, Loc loc = Loc::current()) {
        return pyxx::check(PyNumber_TrueDivide(x.get(), constant(k)), loc);
    }
    static Ref round2(const Ref& x, Loc loc = Loc::current()) {
        return pyxx::check(pyxx::call(shared->round, x, shared->int2), loc);
    }
    static bool lt(const Ref& a, const Ref& b, Loc loc = Loc::current()) {
        return pyxx::compare(a.get(), b.get(), Py_LT, loc);
    }
    static bool le(const Ref& a, const Ref& b, Loc loc = Loc::current()) {
        return pyxx::compare(a.get(), b.get(), Py_LE, loc);
    }
    static bool ge(const Ref& a, const Ref& b, Loc loc = Loc::current()) {
        return pyxx::compare(a.get(), b.get(), Py_GE, loc);
    }
};

// round(x, 2) as the interpreter computes it for a float: the exact binary
// value of x rounded half-even to a multiple of 0.01, then the nearest double.
// Only for |x| < 1e13; it needs no interpreter, so any thread may call it.
inline double round2_below_1e13(double x) {
    const double p = x * 100.0;
    // Nearest integer to p, ties to even (|p| < 2^51), keeping the sign of zero.
    constexpr double shifter = 6755399441055744.0;  // 2^52 + 2^51
    double r = std::copysign((p + shifter) - shifter, p);
    // Only an exact half in p can be pushed the other way by the rounding
    // error of the product, so only then is that error worked out.
    const double q = p - r;
    if (std::fabs(q) == 0.5) {  // one compare for both signs
        // Exact error of the product (Dekker's two-product; 100 needs no split).
        constexpr double splitter = 134217729.0;  // 2^27 + 1
        const double t = splitter * x;
        const double hi = t - (t - x);
        const double lo = x - hi;
        const double e = (hi * 100.0 - p) + lo * 100.0;  // x * 100 == p + e exactly
        if (q == 0.5 && e > 0) {
            r += 1.0;
        } else if (q == -0.5 && e < 0) {
            r -= 1.0;
        }
    }
    return r / 100.0;
}

inline double round2_double(double x) {
    if (!(std::fabs(x) < 1e13)) {
        // NaN, infinities and huge values: leave them to the interpreter.
        Ref f = pyxx::check(PyFloat_FromDouble(x));
        Ref r = pyxx::check(pyxx::call(shared->round, f, shared->int2));
        return PyFloat_AsDouble(r.get());
    }
    return round2_below_1e13(x);
}

struct MachineNumbers {
    using Num = double;
    // The same operands always give the same bits, with no other effect.
    static constexpr bool pure = true;

    static constexpr double constant(Const k) { return value_of<double>(k); }
    static double add(double a, double b, std::source_location = {}) { return a + b; }
    static double sub(double a, double b) { return a - b; }
    static double iadd(double a, double b) { return a + b; }
    static double mul(Const k, double x, std::source_location = {}) { return constant(k) * x; }
    static double div(double x, Const k) { return x / constant(k); }
    static double round2(double x) { return round2_double(x); }
    static bool lt(double a, double b) { return a < b; }
    static bool le(double a, double b) { return a <= b; }
    static bool ge(double a, double b) { return a >= b; }
    // `chosen ? a : b` (`chosen` 0 or 1) by the bits, with no branch.
    static double select(std::size_t chosen, double a, double b) {
        const std::uint64_t mask = std::uint64_t{0} - chosen;
        return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) |
                                     (std::bit_cast<std::uint64_t>(b) & ~mask));
    }

    // A setting the fast path can hold exactly: an exact float, or an exact int
    // small enough that every sum and product the rules form stays exact.
    static bool from_object(PyObject* o, double& out) {
        if (PyFloat_CheckExact(o)) {
            out = PyFloat_AS_DOUBLE(o);
            return true;
        }
        if (PyLong_CheckExact(o)) {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
            constexpr long long limit = 1LL << 48;
            if (overflow == 0 && v > -limit && v < limit) {
                out = static_cast<double>(v);
                return true;
            }
            PyErr_Clear();
        }
        return false;
    }
};

}  // namespace brindle
