#include "convolution.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace brindle::odds {

namespace {

using Complex = std::complex<double>;
constexpr double epsilon = 0x1p-53;  // the unit roundoff

// The twiddles w^k = exp(-2 pi i k / size), k < size / 2. Each is off by at
// most 2 pi x 2 epsilon (the angle's two roundings) plus an ulp from cos and
// sin: 16 epsilon is stated below.
std::vector<Complex> twiddles(std::size_t size) {
    std::vector<Complex> w(size / 2);
    for (std::size_t k = 0; k < w.size(); ++k) {
        const double angle =
            -2.0 * std::numbers::pi * (static_cast<double>(k) / static_cast<double>(size));
        w[k] = {std::cos(angle), std::sin(angle)};
    }
    return w;
}

// The unnormalised transform in place, iterative radix 2 (size a power of two).
void transform(std::vector<Complex>& a, const std::vector<Complex>& w) {
    const std::size_t size = a.size();
    for (std::size_t i = 1, j = 0; i < size; ++i) {
        std::size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    for (std::size_t half = 1; half < size; half <<= 1) {
        const std::size_t stride = size / (2 * half);
        for (std::size_t start = 0; start < size; start += 2 * half) {
            for (std::size_t k = 0; k < half; ++k) {
                const Complex t = w[k * stride] * a[start + half + k];
                a[start + half + k] = a[start + k] - t;
                a[start + k] += t;
            }
        }
    }
}

Complex power(Complex x, std::uint64_t n) {
    Complex result{1.0, 0.0};
    for (; n != 0; n >>= 1) {
        if ((n & 1U) != 0) {
            result *= x;
        }
        x *= x;
    }
    return result;
}

}  // namespace

// The bound follows the normwise error of a radix-2 transform of 2^m
// points (Higham, Accuracy and Stability of Numerical Algorithms, 24.1):
// |computed - exact|_2 <= mu |exact|_2 with mu = m eta / (1 - m eta),
// eta = twiddle error + gamma_4 (sqrt 2 + twiddle error). With x the masses
// (|x|_1 <= 1, so every exact coefficient X has |X| <= 1) and N points:
//   forward: |dX|_2 <= mu sqrt(N) |x|_2, and every |dX_j| at most that;
//   power:   |X'^n - X^n| <= n (1 + max |dX_j|)^(n-1) |dX_j|, plus the
//            power's own products (2 log2 n complex ones, each within
//            sqrt(2) gamma_2), so |dY|_2 <= n (1 + d)^(n-1) |dX|_2 + rho |Y'|_2;
//   back:    |dz|_2 <= (|dY|_2 + mu |Y'|_2) / sqrt(N), |Y'|_2 <= sqrt(N) + |dY|_2;
//   the sum of T terms: sqrt(T) |dz|_2, and its own rounding T epsilon sum |z'_i|.
// Second-order terms are covered by a factor 1.01.
Chance sum_above_zero(const std::vector<double>& masses, std::int64_t lowest, std::uint64_t n) {
    const std::uint64_t span = n * (masses.size() - 1) + 1;
    std::size_t size = 2;
    int m = 1;
    while (size < span) {
        size <<= 1;
        ++m;
    }
    std::vector<Complex> a(size);
    double norm2 = 0;
    for (std::size_t i = 0; i < masses.size(); ++i) {
        a[i] = masses[i];
        norm2 += masses[i] * masses[i];
    }
    norm2 = std::sqrt(norm2) * (1 + static_cast<double>(masses.size() + 2) * epsilon);
    const std::vector<Complex> w = twiddles(size);
    transform(a, w);
    for (Complex& c : a) {
        c = std::conj(power(c, n));  // conjugated: the forward transform then goes back
    }
    transform(a, w);
    // Index i of the n-fold sum stands for a total of i + n x lowest units.
    const std::int64_t first = std::max<std::int64_t>(1 - static_cast<std::int64_t>(n) * lowest, 0);
    double sum = 0, magnitude = 0;
    std::uint64_t terms = 0;
    const double scale = 1.0 / static_cast<double>(size);  // exact: a power of two
    for (auto i = static_cast<std::size_t>(first); i < span; ++i) {
        const double z = a[i].real() * scale;
        sum += z;
        magnitude += std::fabs(z);
        ++terms;
    }
    const double twiddle = 16 * epsilon;
    const double gamma4 = 4 * epsilon / (1 - 4 * epsilon);
    const double eta = twiddle + gamma4 * (std::numbers::sqrt2 + twiddle);
    const double mu = m * eta / (1 - m * eta);
    const double root = std::sqrt(static_cast<double>(size));
    const double forward = mu * root * norm2;
    const double nd = static_cast<double>(n);
    const double growth = std::exp((nd - 1) * std::log1p(forward));
    const double rho =
        2 * (std::log2(nd) + 1) * std::numbers::sqrt2 * 2 * epsilon / (1 - 2 * epsilon);
    const double powered = nd * growth * forward;
    const double dy = powered + rho * (root + powered);
    const double dz = (dy + mu * (root + dy)) / root;
    const double t = static_cast<double>(terms);
    const double error = 1.01 * (std::sqrt(t) * dz + t * epsilon * magnitude);
    return {sum, error};
}

}  // namespace brindle::odds
