// Amounts as whole cents, exactly. A double holds a cent only approximately
// (0.01 is no binary fraction), so sums of results in doubles are off by
// rounding: ten results that add up to 0.00 give ±1e-13. The tallies count
// in integer cents instead; these helpers take a double to its cents with
// integer arithmetic on its exact binary value, so no step of theirs rounds.
#pragma once

#include <cmath>
#include <cstdint>

namespace brindle::odds {

// The largest amount the cents are taken of: 2^43, beyond every balance a
// session of amounts up to 10^12 forms (the table's limit), and far inside
// the 64 bits once multiplied by a hundred thousand (a run's 100 x 1000).
inline constexpr double cents_limit = 8796093022208.0;

// |x| = mantissa x 2^exponent with a 53-bit whole mantissa (x finite, not 0).
struct Binary {
    std::uint64_t mantissa;
    int exponent;
};

inline Binary binary_of(double x) {
    int e = 0;
    const double fraction = std::frexp(std::fabs(x), &e);
    return {static_cast<std::uint64_t>(std::ldexp(fraction, 53)), e - 53};
}

// a x b as a 128-bit number, high and low words (no compiler's 128-bit type:
// MSVC has none).
struct Wide {
    std::uint64_t high, low;
};

inline Wide multiply(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a0 = a & 0xffffffffU, a1 = a >> 32;
    const std::uint64_t b0 = b & 0xffffffffU, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffU) + (p10 & 0xffffffffU);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xffffffffU)};
}

// w / 2^s rounded down, and whether anything was cut off; for s >= 0 and a
// quotient below 2^63.
struct Shifted {
    std::int64_t quotient;
    bool inexact;
};

inline Shifted shift_down(Wide w, int s) {
    if (s >= 128) {
        return {0, w.high != 0 || w.low != 0};
    }
    if (s >= 64) {
        const int t = s - 64;
        const std::uint64_t cut = t == 0 ? 0 : w.high & ((std::uint64_t{1} << t) - 1);
        return {static_cast<std::int64_t>(t == 0 ? w.high : w.high >> t), cut != 0 || w.low != 0};
    }
    if (s == 0) {
        return {static_cast<std::int64_t>(w.low), false};
    }
    const std::uint64_t cut = w.low & ((std::uint64_t{1} << s) - 1);
    return {static_cast<std::int64_t>((w.low >> s) | (w.high << (64 - s))), cut != 0};
}

// floor(p x), exactly, for |p x| below 2^62.
inline std::int64_t floor_times(double x, std::uint64_t p) {
    if (x == 0 || p == 0) {
        return 0;
    }
    const Binary b = binary_of(x);
    const Wide w = multiply(b.mantissa, p);
    if (b.exponent >= 0) {
        const auto whole = static_cast<std::int64_t>(w.low << b.exponent);
        return x < 0 ? -whole : whole;
    }
    const Shifted q = shift_down(w, -b.exponent);
    return x < 0 ? -q.quotient - (q.inexact ? 1 : 0) : q.quotient;
}

// The whole cents nearest to x, if 100 x lies in [c - 1/4, c + 1/4) for a
// whole c (and |x| below cents_limit); decided exactly. A simulated final
// balance lies far inside: it is rounded to the cent before the last win,
// which adds 3/2 of a stake unrounded, and the stakes' ends are whole cents
// or lost stakes appended unrounded, in chains at most 8 long (a stake is at
// least twice each end, an unsplit one at most 4 x goal, an entry at least
// goal / 20 or a cent), one rounding of 2^-53 a link: within 11 x 2^-53 of
// the win plus half the balance's spacing, under 0.21 cent up to the
// table's 10^12 for the balance and for goal plus max loss.
struct Cents {
    std::int64_t cents;
    bool close;  // (not `near`: a macro of the Windows headers)
};

inline Cents cents_near(double x) {
    if (!(std::fabs(x) < cents_limit)) {
        return {0, false};
    }
    // The quick test in doubles: below 2^48 a double's spacing is at most
    // 1/16, so a rounded 100 x within 1/8 of a whole number puts the exact
    // one within 1/8 + 1/32 of it.
    const double hundred = x * 100.0;
    const double whole = std::nearbyint(hundred);
    if (std::fabs(hundred) < 281474976710656.0 && std::fabs(hundred - whole) <= 0.125) {
        return {static_cast<std::int64_t>(whole), true};
    }
    // Exactly: q = floor(400 x) is 4c - 1 or 4c just when 100 x lies in the window.
    const std::int64_t q = floor_times(x, 400);
    const std::int64_t c = (q + 1) >> 2;  // floor((q + 1) / 4)
    const std::int64_t off = q - 4 * c;
    return {c, off == -1 || off == 0};
}

}  // namespace brindle::odds

namespace brindle::odds {

// The unit the simulated session's results are counted in: 10^-decimals of
// the currency. The balance starts rounded to the cent and every amount the
// rules form after that is a whole cent, so a result, the final balance
// less the initial balance, is a whole cent less that initial balance: the
// finest grain is the initial balance's last decimal, or the cent. In units,
// a result is final cents x scale - the initial balance in units.
struct ResultUnit {
    int decimals = 2;
    std::int64_t scale = 1;          // 10^(decimals - 2): units per cent
    std::int64_t balance_units = 0;  // the initial balance
    bool exact = true;  // false: the balance has more decimals than the unit, which rounds it
};

// The unit for results up to `largest` in size (in the currency): the
// finest of the cent to the millionth that holds the initial balance
// exactly and keeps every result below 2^52 units (a run's sum of a
// thousand below 2^62), the cent at the least. A balance finer than that is
// counted to the finest unit allowed, which moves every result by the same
// amount, below half a unit (`exact` false).
inline ResultUnit result_unit(double initial_balance, double largest) {
    ResultUnit unit{2, 1, static_cast<std::int64_t>(std::nearbyint(initial_balance * 100.0)),
                    false};
    std::int64_t scale = 1;
    double power = 100.0;  // 10^decimals, exact
    for (int decimals = 2; decimals <= 6; ++decimals, scale *= 10, power *= 10.0) {
        if (decimals > 2 && !(largest * power <= 4503599627370496.0)) {  // 2^52
            break;
        }
        const double units = std::nearbyint(initial_balance * power);
        unit = {decimals, scale, static_cast<std::int64_t>(units), false};
        // The balance is this decimal when the double nearest to it is the balance.
        if (units / power == initial_balance) {
            unit.exact = true;
            break;
        }
    }
    return unit;
}

}  // namespace brindle::odds
