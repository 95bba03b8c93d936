// The chance that n independent sessions in a row end above their combined
// start, from one session's distribution on consecutive whole units: the
// n-fold convolution by one fast Fourier transform, the n-th power of every
// coefficient and one transform back, with a bound on everything the
// doubles' rounding can have moved the chance.
#pragma once

#include <cstdint>
#include <vector>

namespace brindle::odds {

struct Chance {
    double value;  // the computed chance
    double error;  // |value - the exact chance of the given masses| is at most this
};

// `masses[i]` is the chance of a result of `lowest + i` units; n >= 1 and
// n x (masses.size() - 1) + 1 at most `convolution_limit`.
Chance sum_above_zero(const std::vector<double>& masses, std::int64_t lowest, std::uint64_t n);

inline constexpr std::uint64_t convolution_limit = std::uint64_t{1} << 24;

}  // namespace brindle::odds
