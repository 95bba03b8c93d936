// One whole session in either variant, on the strategy's own stake
// progression in machine numbers. `draw.number()` gives the next winning
// number, `draw.spin()` that and the corner pick in its group; `watch` sees
// every settled spin (the test traces; a no-op in the Monte Carlo).
#pragma once

#include "cents.hpp"
#include "random.hpp"
#include "rounding.hpp"

#include "../strategy/analysis/covered.hpp"
#include "../strategy/progression.hpp"
#include "../strategy/quarters.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace brindle::odds {

// How a session ended, in the order the paper table's report tells them.
enum class Ending : int { goal, loss_floor, table_limit, first_stake_too_large, count };

inline const char* ending_name(Ending e) {
    switch (e) {
        case Ending::goal: return "goal";
        case Ending::loss_floor: return "loss floor";
        case Ending::table_limit: return "table limit";
        case Ending::first_stake_too_large: return "first stake too large";
        case Ending::count: break;
    }
    return "?";
}

struct Settings {
    double balance, goal, max_loss;
};

// A table as the paper host plays it, in cents where the host counts cents.
struct Table {
    std::vector<std::int64_t> chips_descending;  // cents
    std::int64_t corner_limit = 0;               // cents
    double max_dozen = 0;                        // the guard's table limit, as the host reports it
};

struct Outcome {
    Ending ending = Ending::goal;
    double result = 0;  // the purse's change (simulated: the balance's)
    // The result as a whole number of the run's unit (cents.hpp): live, the
    // purse's change in cents; `in_units` false if the simulated balance
    // strayed from the cent.
    std::int64_t units = 0;
    bool in_units = true;
    double booked = 0;  // the strategy's balance change
    double staked = 0;  // the booked stakes, summed
    std::uint64_t spins = 0;
    double balance = 0;      // the strategy's balance at the end
    std::int64_t purse = 0;  // the purse at the end, in cents (live only)
};

struct NoWatch {
    void operator()(double /*stake*/, int /*number*/, double /*balance*/, std::int64_t /*purse*/,
                    const std::int64_t* /*corner_cents*/) const {}
};

// The paper host's conversion of an amount to cents: round(amount * 100).
inline std::int64_t to_cents(double amount) {
    return static_cast<std::int64_t>(std::nearbyint(amount * 100.0));
}

// An amount of either domain as the double it stands for.
inline double as_double(double x) { return x; }
inline double as_double(std::int64_t quarters) { return Quarters::to_double(quarters); }

template <class D, Variant V>
Ending ending_of(const Progression<D, V>& p, const Settings& s, std::uint64_t spins) {
    if (p.reached_goal()) {
        return Ending::goal;
    }
    const double floor = s.balance - s.max_loss;
    if (!(as_double(p.balance()) >= floor + as_double(p.doubled_ends()))) {
        return spins == 0 ? Ending::first_stake_too_large : Ending::loss_floor;
    }
    return Ending::table_limit;
}

// The host's simulated session: the six corners of the first couples, no
// table limit, no chips. Its start is made once for many sessions, in
// doubles and, where the settings allow it, in quarters (quarters.hpp).
struct SimulatedStart {
    MachineStart<Numbers> doubles;
    std::optional<MachineStart<Quarters>> quarters;
    ResultUnit unit;

    // A result lies between -max_loss and 2.5 goal + 1.5 max_loss (a last
    // win of 3/2 of a stake below goal + max_loss), give or take the cent.
    explicit SimulatedStart(const Settings& s)
        : doubles(s.balance, s.goal, s.max_loss), quarters(quarter_start(doubles)),
          unit(result_unit(s.balance, 3 * (std::fabs(s.goal) + std::fabs(s.max_loss)) + 1)) {}
};

using LiveStart = Progression<Numbers, Variant::live>;

// One simulated session in domain D. In quarters a spin is settled with no
// branch on its outcome (which the wheel makes unpredictable); in doubles
// the branch measures faster: the rounding's division makes the balance's
// path long, and the branch-free step would add the draw and the selection
// to it, where a predicted branch lets the next spin start early.
template <class D, class Draw, class Watch>
Outcome play_simulated_in(const Settings& s, const MachineStart<D>& start, const ResultUnit& unit,
                          Draw& draw, const Watch& watch) {
    Progression<D, Variant::simulator> p(start);
    // The draw and the sums in locals, which the compiler keeps in registers.
    Draw local = draw;
    double staked = 0;
    std::uint64_t spins = 0;
    while (p.may_continue()) {
        const auto bet = p.stake();
        p.deduct(bet);
        const double stake = as_double(bet);
        staked += stake;
        const int number = local.number();
        if constexpr (std::is_same_v<D, Quarters>) {
            p.settle(opaque((covered_mask >> number) & 1U), bet);
        } else if (((covered_mask >> number) & 1U) != 0) {
            p.win(bet);
        } else {
            p.lose(bet);
        }
        ++spins;
        watch(stake, number, as_double(p.balance()), 0, nullptr);
    }
    draw = local;
    Outcome out;
    out.staked = staked;
    out.spins = spins;
    out.ending = ending_of(p, s, spins);
    out.balance = as_double(p.balance());
    out.result = out.booked = out.balance - s.balance;
    if constexpr (std::is_same_v<D, Quarters>) {
        out.units = 25 * p.balance() * unit.scale - unit.balance_units;  // a quarter: 25 cents
    } else {
        // The balance is a whole cent up to the doubles' rounding, far below
        // the quarter cent that cents_near allows (cents.hpp); the check
        // makes sure of it.
        const Cents c = cents_near(out.balance);
        out.units = c.cents * unit.scale - unit.balance_units;
        out.in_units = c.close;
    }
    return out;
}

template <class Draw, class Watch = NoWatch>
Outcome play_simulated(const Settings& s, const SimulatedStart& start, Draw& draw,
                       const Watch& watch = {}) {
    if (start.quarters) {
        return play_simulated_in(s, *start.quarters, start.unit, draw, watch);
    }
    return play_simulated_in(s, start.doubles, start.unit, draw, watch);
}

// Whether the couple picked in the number's group covers the number: the
// first couple of group g names the corner 6g+1, 6g+2, 6g+4, 6g+5, the
// second 6g+2, 6g+3, 6g+5, 6g+6.
inline bool corner_covers(int number, bool second_couple) {
    if (number == 0) {
        return false;
    }
    const int offset = (number - 1) % 6;
    return second_couple ? (offset == 1 || offset == 2 || offset == 4 || offset == 5)
                         : (offset == 0 || offset == 1 || offset == 3 || offset == 4);
}

// The chips the host makes up for one corner: the amount rounded to the
// nearest multiple of the smallest chip (a tie down, never below one chip
// for a positive amount), then largest chip first. Counts in the order of
// `chips_descending`.
inline void combination(const Table& t, double amount, std::int64_t* counts) {
    const std::int64_t cents = to_cents(amount);
    const std::int64_t smallest = t.chips_descending.back();
    std::int64_t rounded = 0;
    if (cents > 0) {
        std::int64_t whole = cents / smallest;
        if (2 * (cents % smallest) > smallest) {
            ++whole;
        }
        rounded = (whole > 1 ? whole : 1) * smallest;
    }
    for (std::size_t i = 0; i < t.chips_descending.size(); ++i) {
        counts[i] = rounded / t.chips_descending[i];
        rounded %= t.chips_descending[i];
    }
}

// The chips of recent per-corner amounts, by their cents: the sessions of a
// block meet the same few amounts again and again.
class ChipCache {
public:
    const std::int64_t* counts(const Table& t, double amount) {
        const std::int64_t cents = to_cents(amount);
        Entry& e = entries_[static_cast<std::uint64_t>(cents) % size];
        if (!e.valid || e.cents != cents) {
            combination(t, amount, e.counts);
            e.cents = cents;
            e.valid = true;
        }
        return e.counts;
    }

private:
    static constexpr std::size_t size = 512;
    struct Entry {
        std::int64_t cents = 0;
        bool valid = false;
        std::int64_t counts[16] = {};
    };
    Entry entries_[size];
};

// The host's placing of one spin's chips (`counts` as `combination` gives
// them) on the six corners, value by value, corner by corner: a click beyond
// the corner limit or the purse is refused, and once refused every later
// click of the same chip on that corner is too. Adds to `corner`, takes from
// `purse`; true if any chip was clicked (the strategy then books its bet as
// placed, whatever the host refused).
inline bool place_chips(const Table& t, const std::int64_t* counts, std::int64_t& purse,
                        std::int64_t* corner) {
    bool clicked = false;
    for (std::size_t k = 0; k < t.chips_descending.size(); ++k) {
        const std::int64_t chip = t.chips_descending[k];
        if (counts[k] == 0) {
            continue;
        }
        clicked = true;
        for (int c = 0; c < 6; ++c) {
            std::int64_t& on = corner[c];
            const std::int64_t all = counts[k] * chip;
            if (on + all <= t.corner_limit && all <= purse) {
                on += all;
                purse -= all;
                continue;
            }
            const std::int64_t room = t.corner_limit - on;
            std::int64_t n = room < 0 ? 0 : room / chip;
            n = n < counts[k] ? n : counts[k];
            const std::int64_t affordable = purse / chip;
            n = n < affordable ? n : affordable;
            on += n * chip;
            purse -= n * chip;
        }
    }
    return clicked;
}

// The live session at a paper table: rounded stakes, the table limit as the
// guard's fourth test, and the chips as the host places and pays them.
template <class Draw, class Watch = NoWatch>
Outcome play_live(const Settings& s, const LiveStart& start, const Table& t, ChipCache& chips,
                  Draw& draw, const Watch& watch = {}) {
    LiveStart p(start);
    const std::int64_t purse0 = to_cents(s.balance);
    std::int64_t purse = purse0;
    Outcome out;
    while (p.may_continue(&t.max_dozen)) {
        const std::int64_t* counts = chips.counts(t, p.per_corner());
        const double bet = p.stake();
        std::int64_t corner[6] = {};
        const bool clicked = place_chips(t, counts, purse, corner);
        p.deduct(bet);
        out.staked += bet;
        const Spin spin = draw.spin();
        // The strategy books a win on any corner it clicked, placed or not.
        if (clicked && corner_covers(spin.number, spin.second_couple)) {
            purse += 9 * corner[(spin.number - 1) / 6];
            p.win(bet);
        } else {
            p.lose(bet);
        }
        ++out.spins;
        watch(bet, spin.number, p.balance(), purse, corner);
    }
    out.ending = ending_of(p, s, out.spins);
    out.balance = p.balance();
    out.purse = purse;
    out.booked = p.balance() - s.balance;
    out.units = purse - purse0;
    out.result = static_cast<double>(out.units) / 100.0;
    return out;
}

}  // namespace brindle::odds
