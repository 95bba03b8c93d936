// Double-double numbers: a value held as the unevaluated sum hi + lo of two
// doubles, about 106 bits, from the error-free transformations of round-to-
// nearest doubles (no fused multiply-add, so the results are the same on
// every compiler that keeps -ffp-contract=off). Each operation's relative
// error stays below a few 2^-106 (Joldes, Muller, Popescu 2017); the exact
// searches bound it with a wide margin, `dd_error`, and keep the bound
// beside the value (see search_weights.hpp).
#pragma once

#include <cmath>

namespace brindle::odds {

struct DD {
    double hi = 0, lo = 0;
};

// A bound on one operation's relative error, many times the proven ones.
inline constexpr double dd_error = 0x1p-100;

inline DD two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

inline DD fast_two_sum(double a, double b) {  // |a| >= |b| or a == 0
    const double s = a + b;
    return {s, b - (s - a)};
}

// Veltkamp's split: a = high + low, each half of the significand.
inline DD split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double high = c - (c - a);
    return {high, a - high};
}

inline DD two_prod(double a, double b) {
    const double p = a * b;
    const DD x = split(a);
    const DD y = split(b);
    const double err = ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
    return {p, err};
}

inline DD operator+(DD x, DD y) {
    const DD s = two_sum(x.hi, y.hi);
    const DD t = two_sum(x.lo, y.lo);
    DD v = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(v.hi, t.lo + v.lo);
}

inline DD operator-(DD x) { return {-x.hi, -x.lo}; }
inline DD operator-(DD x, DD y) { return x + -y; }

inline DD operator*(DD x, double y) {
    const DD c = two_prod(x.hi, y);
    const DD t = fast_two_sum(c.hi, x.lo * y);
    return fast_two_sum(t.hi, t.lo + c.lo);
}

inline DD operator*(DD x, DD y) {
    const DD c = two_prod(x.hi, y.hi);
    const double cross = x.hi * y.lo + x.lo * y.hi;
    return fast_two_sum(c.hi, c.lo + cross);
}

inline DD operator/(DD x, DD y) {
    const double q1 = x.hi / y.hi;
    const DD r = x - y * q1;
    const double q2 = r.hi / y.hi;
    const DD r2 = r - y * q2;
    const double q3 = r2.hi / y.hi;
    return DD{q1, 0} + DD{q2, 0} + DD{q3, 0};
}

inline DD dd_of(double x) { return {x, 0}; }
inline double magnitude(DD x) { return std::fabs(x.hi) + std::fabs(x.lo); }

}  // namespace brindle::odds
