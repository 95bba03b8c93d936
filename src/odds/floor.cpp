/*
 * Plays sessions one after another and counts the spins and the sessions that empty their list or
 * reach the target. The list is the window [head, end) of the array: a bet is twice the sum of its
 * outer two entries, a win drops those entries and a loss appends the bet. One generator state
 * runs through all sessions, so the counts follow from the arguments alone.
 */
#include "floor.hpp"

#include "../strategy/numbers.hpp"

namespace brindle::odds {

// Written as plain C: no classes, no templates, one array per session.
FloorCount floor_loop(double balance, double goal, double max_loss, std::uint64_t sessions,
                      std::uint64_t seed) {
    enum { capacity = 4096 };
    static thread_local double list[capacity];
    std::uint64_t x = seed;
    FloorCount c = {0, 0};
    const double target = balance + goal;
    const double floor = balance - max_loss;
    const double entry = round2_below_1e13(goal / 10.0);
    for (std::uint64_t s = 0; s < sessions; ++s) {
        int head = 0, end = 10;
        for (int i = 0; i < 10; ++i) {
            list[i] = entry;
        }
        double bal = round2_below_1e13(balance);
        // The last test refuses a bet that could take the balance below the floor. A single entry
        // left counts as both ends, so it is doubled.
        while (head < end && bal < target && bal >= floor + 2.0 * (list[head] + list[end - 1])) {
            const double bet = 2.0 * (list[head] + list[end - 1]);
            bal = round2_below_1e13(bal - bet);
            // splitmix64, then Lemire's multiply-and-reject onto 37 numbers.
            unsigned number = 0;
            for (;;) {
                std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
                z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
                z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
                z ^= z >> 31;
                const std::uint64_t m = (z >> 32) * 37U;
                if (static_cast<std::uint32_t>(m) >= 7U) {
                    number = static_cast<unsigned>(m >> 32);
                    break;
                }
            }
            ++c.spins;
            if (number != 0 && number % 3 != 0 && number < 36) {
                ++head;
                if (head < end) {
                    --end;
                }
                // The bet is already paid, so this is a net gain of half of it, the sum of the two
                // entries dropped: from 100, a bet of 4 leaves 96, then 102.
                bal += 3.0 * bet / 2.0;
            } else {
                // Wins leave dead slots before head; the live entries slide down over them once
                // two more might not fit.
                if (end + 2 > capacity) {
                    int n = 0;
                    for (int i = head; i < end; ++i) {
                        list[n++] = list[i];
                    }
                    head = 0;
                    end = n;
                    if (end + 2 > capacity) {
                        break;  // far beyond any session the bench plays
                    }
                }
                if (bet <= 4.0 * goal) {
                    list[end++] = bet;
                } else {
                    const double half = round2_below_1e13(bet / 2.0);
                    list[end++] = half;
                    list[end++] = round2_below_1e13(bet) - half;
                }
            }
        }
        if (head == end || bal >= target) {
            ++c.goals;
        }
    }
    return c;
}

}  // namespace brindle::odds
