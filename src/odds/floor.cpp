#include "floor.hpp"

#include <cmath>

namespace brindle::odds {

namespace {

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

std::uint64_t mix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

// Written as plain C: no classes, no templates, one array per session, every
// amount a count of quarters. The settings must be whole quarters (the
// engine's own fast path); nothing is checked beyond that.
FloorCount floor_loop(double balance, double goal, double max_loss, std::uint64_t sessions,
                      std::uint64_t seed) {
    enum { capacity = 4096 };
    static thread_local std::int64_t list[capacity + 2];
    std::uint64_t state = seed;
    std::uint64_t s[4];
    for (std::uint64_t& word : s) {
        word = mix(state);
    }
    std::uint64_t spare = 0;  // a waiting lower half, marked by bit 32
    FloorCount c = {0, 0};
    const auto q = [](double x) { return static_cast<std::int64_t>(std::nearbyint(x * 4.0)); };
    const std::int64_t target = q(balance + goal);
    const std::int64_t floor = q(balance - max_loss);
    const std::int64_t threshold = q(4.0 * goal);
    const std::int64_t entry = q(std::nearbyint(goal * 10.0) / 100.0);  // goal / 10 to the cent
    for (std::uint64_t n = 0; n < sessions; ++n) {
        std::int64_t head = 0, end = 10;
        for (int i = 0; i < 10; ++i) {
            list[i] = entry;
        }
        std::int64_t bal = q(balance);
        while (head < end) {
            const std::int64_t bet = 2 * (list[head] + list[end - 1]);
            if (bal >= target || bal < floor + bet) {
                break;
            }
            bal -= bet;
            // xoshiro256++, each 64-bit draw two 32-bit halves, Lemire's
            // multiply-and-reject onto 37 numbers.
            std::uint64_t number = 0;
            for (;;) {
                std::uint64_t half = 0;
                if (spare != 0) {
                    half = spare & 0xffffffffU;
                    spare = 0;
                } else {
                    const std::uint64_t x = rotl(s[0] + s[3], 23) + s[0];
                    const std::uint64_t t = s[1] << 17;
                    s[2] ^= s[0];
                    s[3] ^= s[1];
                    s[1] ^= s[2];
                    s[0] ^= s[3];
                    s[2] ^= t;
                    s[3] = rotl(s[3], 45);
                    half = x >> 32;
                    spare = (x & 0xffffffffU) | (std::uint64_t{1} << 32);
                }
                const std::uint64_t m = half * 37U;
                if (static_cast<std::uint32_t>(m) >= 7U) {
                    number = m >> 32;
                    break;
                }
            }
            ++c.spins;
            // The 24 covered numbers: 1 to 35, no multiple of 3.
            const std::int64_t won = static_cast<std::int64_t>((0xDB6DB6DB6ULL >> number) & 1U);
            if (won == 0 && bet > threshold) {
                if (end + 2 > capacity) {
                    break;  // far beyond any session the bench plays
                }
                list[end++] = bet / 2;
                list[end++] = bet - bet / 2;
                continue;
            }
            // Settled with no branch on the outcome: a win takes the first
            // entry and the last (the only one when one is left), a loss
            // appends the stake; the balance gains 3/2 of it on a win.
            list[end] = bet;
            const std::int64_t several = end - head >= 2 ? 1 : 0;
            head += won;
            end += (1 - won) - (won & several);
            bal += (3 * bet / 2) & -won;
            if (end + 2 > capacity) {
                break;
            }
        }
        if (head == end || bal >= target) {
            ++c.goals;
        }
    }
    return c;
}

}  // namespace brindle::odds
