// The machine numbers of the odds engine: the strategy's own double
// arithmetic, with a rounding that needs no interpreter at any size, so that
// sessions can run on threads that do not hold the interpreter lock.
#pragma once

#include "../strategy/numbers.hpp"

#include <cmath>
#include <cstdint>

namespace brindle::odds {

// n / 2^s rounded half-even, for 0 < s < 64.
inline std::uint64_t shift_half_even(std::uint64_t n, int s) {
    const std::uint64_t q = n >> s;
    const std::uint64_t rest = n & ((std::uint64_t{1} << s) - 1);
    const std::uint64_t half = std::uint64_t{1} << (s - 1);
    return q + ((rest > half || (rest == half && (q & 1U) != 0)) ? 1U : 0U);
}

// round(x, 2) for any double, bit for bit the interpreter's: below 1e13 the
// strategy's own path; above, the exact value worked out in integers.
inline double round2(double x) {
    const double ax = std::fabs(x);
    if (ax < 1e13) {
        return round2_below_1e13(x);
    }
    if (!(ax < 4503599627370496.0)) {  // 2^52: NaN, infinities and whole numbers
        return x;
    }
    // ax = m / 2^s exactly, 1 <= s <= 9.
    int ex = 0;
    const double fr = std::frexp(ax, &ex);
    const auto m = static_cast<std::uint64_t>(std::ldexp(fr, 53));
    const int s = 53 - ex;
    const std::uint64_t cents = shift_half_even(m * 100U, s);  // ax * 100, to the nearest
    const std::uint64_t whole = cents / 100U;
    const std::uint64_t rest = cents % 100U;
    // whole + rest / 100 to the nearest double: the fraction on whole's grid.
    int ew = 0;
    std::frexp(static_cast<double>(whole), &ew);
    const int sw = 53 - ew;
    const std::uint64_t scaled = rest << sw;
    std::uint64_t frac = scaled / 100U;
    const std::uint64_t left = scaled % 100U;
    if (left > 50U || (left == 50U && (frac & 1U) != 0)) {
        ++frac;
    }
    const double r = std::ldexp(static_cast<double>((whole << sw) + frac), -sw);
    return std::copysign(r, x);
}

// The strategy's machine domain with that rounding.
struct Numbers : MachineNumbers {
    static double round2(double x) { return odds::round2(x); }
};

}  // namespace brindle::odds
