// One spin of the live session from a state it can be in (stake list,
// booked balance, purse in cents), on the strategy's own progression and the
// table's chips as session.hpp places them: what the exact search, the
// guaranteed ranges and the table's replay of the stakes all follow.
#pragma once

#include "session.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace brindle::odds {

// What the session reports of itself at the end, the first rule that holds.
enum class Said : int { won, lost, tied, table_limit, count };

inline const char* said_name(Said s) {
    switch (s) {
        case Said::won: return "Won";
        case Said::lost: return "Lost";
        case Said::tied: return "Tied";
        case Said::table_limit: return "Table Limit";
        case Said::count: break;
    }
    return "?";
}

inline Said said_of(const LiveStart& p, const Settings& s) {
    if (p.reached_goal()) {
        return Said::won;
    }
    if (p.below_rounded_floor() && p.balance() != s.balance) {
        return Said::lost;
    }
    return p.balance() == s.balance ? Said::tied : Said::table_limit;
}

// The spin from a state where the guard holds.
struct LiveSpin {
    explicit LiveSpin(const LiveStart& start) : lost(start), won(start) {}
    double per_corner = 0;    // the amount asked of the table for each corner
    double bet = 0;           // the booked stake
    std::int64_t placed = 0;  // the chips the table took, cents
    bool clicked = false;     // any chip clicked: the corners count as bet
    std::int64_t purse_after = 0;
    std::array<std::int64_t, 6> corner{};  // cents on each corner
    LiveStart lost, won;                   // the progression after a loss, after a win
};

class LiveRules {
public:
    LiveRules(const Settings& s, Table t)
        : settings_(s), table_(std::move(t)), start_(s.balance, s.goal, s.max_loss) {}

    const Settings& settings() const { return settings_; }
    const Table& table() const { return table_; }
    const LiveStart& start() const { return start_; }
    std::int64_t start_purse() const { return to_cents(settings_.balance); }

    // The progression at a state.
    LiveStart at(const double* first, const double* last, double booked) const {
        LiveStart p(start_);
        p.resume(booked, std::span<const double>(first, last));
        return p;
    }

    bool plays(const LiveStart& p) const { return p.may_continue(&table_.max_dozen); }

    // Which guard ended the session (the loss floor, not the first stake's
    // own ending: the searches start from states, not from a session).
    Ending ending(const LiveStart& p) const { return ending_of(p, settings_, 1); }

    // The spin from `p`, which plays, with `purse` cents in the purse.
    void spin(const LiveStart& p, std::int64_t purse, LiveSpin& out) const {
        out.per_corner = p.per_corner();
        std::int64_t counts[16] = {};
        combination(table_, out.per_corner, counts);
        out.bet = p.stake();
        out.corner.fill(0);
        out.purse_after = purse;
        out.clicked = place_chips(table_, counts, out.purse_after, out.corner.data());
        out.placed = purse - out.purse_after;
        out.lost = p;
        out.lost.deduct(out.bet);
        out.won = out.lost;
        out.lost.lose(out.bet);
        out.won.win(out.bet);
    }

private:
    Settings settings_;
    Table table_;
    LiveStart start_;
};

}  // namespace brindle::odds
