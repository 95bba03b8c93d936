// The simulated session in whole quarters, for settings where every amount
// the rules form is a multiple of 0.25 well inside the doubles' exact range.
// There the machine doubles compute exactly (no sum, product or halving is
// ever rounded, and round(x, 2) leaves a quarter as it is), so the same
// rules on 64-bit integers counting quarters give the same values bit for
// bit, with one-cycle integer steps in place of the rounding's division.
#pragma once

#include "progression.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <source_location>

namespace brindle {

struct Quarters {
    using Num = std::int64_t;  // a count of 0.25
    static constexpr bool pure = true;

    static constexpr Num constant(Const k) { return value_of<Num>(k); }
    static Num add(Num a, Num b, std::source_location = {}) { return a + b; }
    static Num sub(Num a, Num b) { return a - b; }
    static Num iadd(Num a, Num b) { return a + b; }
    static Num mul(Const k, Num x, std::source_location = {}) { return constant(k) * x; }
    // The rules halve only a stake (twice a sum) and three times one: even
    // counts, so the quotient is exact, and for a halving it is the
    // arithmetic shift. (A tenth is taken only at the start, in doubles.)
    static Num div(Num x, Const k) { return k == Const::two ? x >> 1 : x / constant(k); }
    static Num round2(Num x) { return x; }  // a quarter is a whole number of cents
    static bool lt(Num a, Num b) { return a < b; }
    static bool le(Num a, Num b) { return a <= b; }
    static bool ge(Num a, Num b) { return a >= b; }
    // `chosen ? a : b` (`chosen` 0 or 1) with no branch: b plus the
    // difference where chosen. The counts lie far inside the 64 bits.
    static Num select(std::size_t chosen, Num a, Num b) {
        const auto mask = Num{0} - static_cast<Num>(chosen);
        return b + ((a - b) & mask);
    }

    static double to_double(Num x) { return static_cast<double>(x) * 0.25; }
};

// Amounts up to 2^40 in value: every balance, stake, entry and sum a session
// forms stays within a few times the settings' sum (stakes below goal plus
// loss, the balance between the floor and the goal plus one win), far inside
// 2^51, where doubles hold every quarter exactly.
inline constexpr double quarter_limit = 1099511627776.0;  // 2^40

// `x` as a count of quarters, if it is one within the limit.
inline std::optional<std::int64_t> quarters_of(double x) {
    if (!(std::fabs(x) <= quarter_limit)) {
        return std::nullopt;
    }
    const double q = x * 4.0;  // exact: a power of two
    if (q != std::nearbyint(q)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(q);
}

// The doubles' start in quarters, when the settings allow it: every value
// of it a quarter within the limit, and the entry positive, so that every
// stake is positive and below goal plus loss. A balance of -0.0 is left to
// the doubles, which keep the sign of zero. D is the doubles' domain (its
// rounding of large values is never reached here).
template <class D>
std::optional<MachineStart<Quarters>> quarter_start(const MachineStart<D>& d) {
    const double values[] = {d.initial_balance, d.goal,   d.max_loss, d.balance,
                             d.entry,           d.target, d.floor,    d.threshold};
    std::int64_t q[8] = {};
    for (int i = 0; i < 8; ++i) {
        const auto v = quarters_of(values[i]);
        if (!v) {
            return std::nullopt;
        }
        q[i] = *v;
    }
    if (q[4] <= 0 || std::signbit(d.balance)) {
        return std::nullopt;
    }
    MachineStart<Quarters> s;
    s.initial_balance = q[0];
    s.goal = q[1];
    s.max_loss = q[2];
    s.balance = q[3];
    s.entry = q[4];
    s.target = q[5];
    s.floor = q[6];
    s.threshold = q[7];
    return s;
}

}  // namespace brindle
