// A weight of the state searches: a real number held as an unevaluated sum
// of two doubles (hi + lo, some 106 bits) with a bound on how far the true
// value can lie from it. Every operation is done with error-free steps where
// they exist and adds what the others may have rounded off to the bound, so
// the true value always lies in [hi + lo - err, hi + lo + err]. `nearest`
// then gives the double the true value rounds to, when the bound is narrow
// enough to tell (it nearly always is: the bound grows by some 2^-104 of the
// value per operation).
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace brindle::odds::search {

class Weight {
public:
    Weight() = default;
    // `x` exactly.
    explicit Weight(double x) : hi_(x) {}

    // a - b exactly.
    static Weight difference(double a, double b) {
        Weight w;
        two_sum(a, -b, w.hi_, w.lo_);
        return w;
    }
    // n / d for small whole numbers: the nearest double and the division's
    // exact remainder, over d.
    static Weight ratio(double n, double d) {
        Weight w;
        w.hi_ = n / d;
        const double rest = std::fma(-w.hi_, d, n);  // exact: the remainder of a rounded quotient
        w.lo_ = rest / d;
        w.err_ = up(ulp * std::fabs(w.lo_) + tiny);
        return w;
    }

    double hi() const { return hi_; }
    double lo() const { return lo_; }
    double error() const { return err_; }  // |true value - (hi + lo)| <= error()
    bool finite() const { return std::isfinite(hi_) && std::isfinite(lo_) && std::isfinite(err_); }

    friend Weight operator+(const Weight& x, const Weight& y) {
        Weight w;
        double s = 0;
        double e = 0;
        two_sum(x.hi_, y.hi_, s, e);
        const double t = x.lo_ + y.lo_;
        const double e2 = e + t;
        two_sum(s, e2, w.hi_, w.lo_);
        w.err_ = up(x.err_ + y.err_ + sum_error(x.lo_, y.lo_, t) + sum_error(e, t, e2));
        return w;
    }
    Weight& operator+=(const Weight& y) { return *this = *this + y; }

    friend Weight operator*(const Weight& x, const Weight& y) {
        Weight w;
        double p = 0;
        double e = 0;
        two_prod(x.hi_, y.hi_, p, e);
        const double a = x.hi_ * y.lo_;
        const double b = x.lo_ * y.hi_;
        const double t = a + b;
        const double e2 = e + t;
        two_sum(p, e2, w.hi_, w.lo_);
        const double ax = std::fabs(x.hi_) + std::fabs(x.lo_);
        const double ay = std::fabs(y.hi_) + std::fabs(y.lo_);
        // Left out: lo x lo. Rounded: e (below the smallest normal double
        // only), a, b, t, e2. Carried: the factors' bounds.
        const double dropped = std::fabs(x.lo_) * std::fabs(y.lo_);
        const double rounded = split_error(x.hi_, y.hi_, p) + product_error(x.hi_, y.lo_, a) +
                               product_error(x.lo_, y.hi_, b) + sum_error(a, b, t) +
                               sum_error(e, t, e2);
        const double carried = ax * y.err_ + ay * x.err_ + x.err_ * y.err_;
        w.err_ = up(dropped + rounded + carried);
        return w;
    }
    friend Weight operator*(const Weight& x, double y) { return x * Weight(y); }

    // The double nearest the true value (ties to even), if the bound leaves
    // no doubt which one it is.
    std::optional<double> nearest() const {
        if (!finite()) {
            return std::nullopt;
        }
        const double r = hi_ + lo_;
        if (err_ == 0 && lo_ == 0) {
            return r;
        }
        // How far hi + lo lies from r, and the nearer of r's two midpoints.
        const double d = (hi_ - r) + lo_;  // hi - r is exact; the sum rounds by ulp x |d|
        const double below = r - std::nextafter(r, -INFINITY);
        const double above = std::nextafter(r, INFINITY) - r;
        const double half = std::fmin(below, above) / 2;
        if (!std::isfinite(half)) {
            return std::nullopt;
        }
        const double off = up(std::fabs(d) * (1 + 2 * ulp) + err_ + tiny);
        if (off < half) {
            return r;
        }
        return std::nullopt;
    }

private:
    static constexpr double ulp = 0x1p-53;     // the unit roundoff of a double
    static constexpr double tiny = 0x1p-1074;  // the smallest double: the underflow's step

    static constexpr double normal = 0x1p-1022;  // the smallest normal double

    // A sum of a few non-negative rounded terms, raised past what their own
    // rounding could have taken off; 0 stays 0 (nothing was rounded).
    static double up(double x) { return x == 0 ? 0 : x * (1 + 16 * ulp) + 2 * tiny; }

    // What fl(a + b) = v may lie off a + b: nothing when a term is 0,
    // otherwise half a unit of v's last place, or of the smallest double's
    // below the normal range.
    static double sum_error(double a, double b, double v) {
        if (a == 0 || b == 0) {
            return 0;
        }
        return std::fabs(v) >= normal ? ulp * std::fabs(v) : tiny;
    }
    // What fl(a x b) = v may lie off a x b.
    static double product_error(double a, double b, double v) {
        if (a == 0 || b == 0) {
            return 0;
        }
        return std::fabs(v) >= normal ? ulp * std::fabs(v) : tiny;
    }
    // What two_prod's p + e may lie off a x b: nothing unless e could fall
    // below the normal range (p below 2^-969), then the smallest double.
    static double split_error(double a, double b, double p) {
        if (a == 0 || b == 0) {
            return 0;
        }
        return std::fabs(p) >= 0x1p-969 ? 0 : tiny;
    }

    static void two_sum(double a, double b, double& s, double& e) {
        s = a + b;
        const double bb = s - a;
        e = (a - (s - bb)) + (b - bb);
    }
    static void two_prod(double a, double b, double& p, double& e) {
        p = a * b;
        e = std::fma(a, b, -p);
    }

    double hi_ = 0, lo_ = 0, err_ = 0;
};

}  // namespace brindle::odds::search
