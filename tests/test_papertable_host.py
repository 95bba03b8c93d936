"""The paper table's simulated host on its own: chips, phases, payouts, storage, exact odds."""

from fractions import Fraction
from types import SimpleNamespace

import pytest

from papertable.host.clock import VirtualClock
from papertable.host.paper_host import format_time
from papertable.host.storage import Storage
from papertable.host.table import PaperTable
from papertable.host.tables import TABLES, TableRules, is_canonical
from papertable.odds.exact import ExactUnavailable, solve

SIX = [(1, 5), (8, 12), (13, 17), (20, 24), (25, 29), (32, 36)]


class FixedWheel:
    def __init__(self, *numbers):
        self.numbers = list(numbers)

    def randrange(self, n):
        return self.numbers.pop(0)


def new_table(name="paper", balance=1000, **kw):
    clock = VirtualClock(0)
    return PaperTable(TABLES[name], clock, "test", balance, **kw), clock


@pytest.mark.parametrize(
    "table, amount, chips",
    [
        ("paper", 6.67, {5: 1, 1: 1, 0.5: 1, 0.1: 2}),  # rounds to 6.70
        ("paper", 6.64, {5: 1, 1: 1, 0.5: 1, 0.1: 1}),  # rounds to 6.60
        ("paper", 156.67, {100: 1, 25: 2, 5: 1, 1: 1, 0.5: 1, 0.1: 2}),
        ("paper", 0.04, {0.1: 1}),  # a booked bet always gets a chip
        ("paper", 0, {}),
        ("mini", 6.75, {5: 1, 1: 1, 0.5: 1}),  # a tie goes down: 6.50
        ("mini", 6.76, {5: 1, 1: 2}),  # 7.00
        ("mini", 33.33, {25: 1, 5: 1, 1: 3, 0.5: 1}),
    ],
)
def test_combination_rounds_to_nearest_chip_amount(table, amount, chips):
    combo = TABLES[table].combination(amount)
    assert combo == chips
    assert list(combo) == sorted(combo, reverse=True)  # largest chip selected first


def test_chip_sets_must_be_canonical():
    assert is_canonical((1, 5, 10, 25))
    assert not is_canonical((10, 30, 40))  # 60: 30+30 beats 40+10+10
    with pytest.raises(ValueError, match="fewest"):
        TableRules("odd", "EUR", (0.1, 0.3, 0.4), (1, 2, 3, 4, 5, 6))


def play_like_the_session(table, clock, passes, stake_chip=1):
    """Polls the table the way the live session does: bet, sleep 1 s, settle."""
    bets, reads = [], []
    for _ in range(passes):
        if table.can_I_bet():
            bets.append(table.current.number)
            table.find_best_combination(table.rules.currency, stake_chip, "v")
            table.click_at_base_unit(table.rules.currency, stake_chip, 0, 0, "v")
            for corner in SIX:
                table.click_on_square(*corner)
                clock.sleep(0.01)
        clock.sleep(1)
        if table.bet_time_closed() and table.can_I_bet():
            reads.append((table.result_check(1), table.history[-1]))
    return bets, reads


@pytest.mark.parametrize("name", sorted(TABLES))
def test_session_polling_bets_and_settles_once_per_round(name):
    table, clock = new_table(name)
    bets, reads = play_like_the_session(table, clock, passes=40 * int(table.rules.round_seconds))
    assert len(bets) >= 39
    # Every round bet on is read exactly once, in order, with its own winning number.
    assert [rec.number for _, rec in reads] == bets[: len(reads)]
    assert len(reads) in (len(bets), len(bets) - 1)
    assert all(number == rec.winning for number, rec in reads)
    spun = bool(table.history) and table.history[-1] is table.current
    rounds = table.history + ([] if spun else [table.current])
    assert table.balance_cents == 100_000 - sum(r.staked for r in rounds) + sum(
        r.paid for r in rounds
    )
    assert not table.rejected


def test_no_round_is_reported_over_before_the_first_bet():
    table, clock = new_table()
    for _ in range(int(table.rules.round_seconds) * 2):
        clock.sleep(1)
        assert not table.bet_time_closed()


@pytest.mark.parametrize("number, paid", [(4, 45.0), (12, 45.0), (0, 0.0), (3, 0.0), (2, 45.0)])
def test_corner_pays_eight_to_one_from_chips_on_it(number, paid):
    table, clock = new_table()
    table.wheel = FixedWheel(number)
    table.click_at_base_unit("EUR", 5, 1000, 1000, "v")
    table.click_on_square(1, 5)  # 1 2 4 5
    table.click_on_square(8, 12)  # 8 9 11 12
    assert table.balance == 990.0
    clock.sleep(table.rules.open_seconds + table.rules.spin_seconds)
    table.advance()
    assert table.history[-1].winning == number
    assert table.history[-1].paid / 100 == paid
    assert table.balance == 990.0 + paid


def test_clicks_the_table_cannot_take_are_rejected_and_not_charged():
    table, clock = new_table("mini", balance=100)
    table.click_at_base_unit("USD", 25, 100, 100, "v")
    for _ in range(4):
        table.click_on_square(1, 5)  # the corner limit is 80: the fourth is refused
    table.click_on_square(7, 11)  # 25 left in the purse ... and this takes it
    table.click_on_square(13, 17)  # nothing left
    clock.sleep(table.rules.open_seconds)
    table.click_on_square(19, 23)  # bets closed
    assert table.current.stakes == {(1, 5): 7500, (7, 11): 2500}
    assert table.balance == 0.0
    assert table.rejected == {"over the corner limit": 1, "balance too low": 1, "bets closed": 1}


@pytest.mark.parametrize("a, b", [(3, 7), (1, 6), (33, 37), (0, 4), (1.0, 5.0)])
def test_a_click_must_name_a_corner(a, b):
    table, _ = new_table()
    table.click_at_base_unit("EUR", 1, 1000, 1000, "v")
    with pytest.raises((ValueError, TypeError)):
        table.click_on_square(a, b)


@pytest.mark.parametrize(
    "call",
    [
        lambda t: t.click_at_base_unit("EUR", 2, 1000, 1000, "v"),  # no 2 chip
        lambda t: t.find_best_combination("USD", 6.67, "v"),  # wrong currency
        lambda t: t.click_on_square(1, 5),  # no chip selected
        lambda t: t.result_check(0),
    ],
)
def test_host_errors_for_calls_the_table_cannot_serve(call):
    table, _ = new_table()
    with pytest.raises((ValueError, RuntimeError)):
        call(table)


@pytest.mark.parametrize(
    "seconds, text",
    [(0, "0:00:00"), (59, "0:00:59"), (3600, "1:00:00"), (36061, "10:01:01"), (-61, "-0:01:01")],
)
def test_format_time(seconds, text):
    assert format_time(seconds) == text


def test_format_time_wants_whole_seconds():
    with pytest.raises(TypeError):
        format_time(59.9)


def test_storage_links_each_sessions_lists_to_its_record(tmp_path):
    store = Storage(tmp_path / "db.sqlite")
    record = [
        "22/12/2026",
        "Paper Casino",
        "Brindle Raduroz",
        6.67,
        1000,
        100,
        1100.0,
        "Won",
        "0:10:00",
    ]
    store.save_balance([0, 1, 2])
    store.save_balance([1000, 1020.0, 1100.0])
    first = store.save_data(record)
    store.save_balance([0])
    store.save_balance([1000])
    second = store.save_data(record[:7] + ["Tied", "0:00:00"])
    assert store.record(first)["final_balance"] == 1100.0
    assert store.lists(first) == [[0, 1, 2], [1000, 1020, 1100]]
    assert store.lists(second) == [[0], [1000]]
    assert store.record(second)["outcome"] == "Tied"
    with pytest.raises(ValueError):
        store.save_data(record[:8])


# -- exact odds ---------------------------------------------------------------


def five_wins_or_bust(p):
    """max loss 40 at balance 1000, goal 100: any loss before the fifth win ends the session."""
    q = 1 - p
    result = sum(p**k * q * (20 * k - 40) for k in range(5)) + p**5 * 100
    staked = sum(40 * p**k for k in range(5))
    return p**5, result, staked


@pytest.mark.parametrize(
    "settings, p, prob, result, staked",
    [
        ((1000, 100, 500), 1, 1, 100, 200),  # five wins of 40 each
        ((1000, 100, 500), 0, 0, -360, 360),  # 40, 100, 220 lost; 460 unaffordable
        ((1000, 100, 30), Fraction(24, 37), 0, 0, 0),  # the first stake is unaffordable
        ((1000, 0, 500), Fraction(24, 37), 1, 0, 0),  # nothing to win
        ((1000, 100, 40), Fraction(24, 37), *five_wins_or_bust(Fraction(24, 37))),
        ((1000, 100, 40), Fraction(1, 3), *five_wins_or_bust(Fraction(1, 3))),
    ],
)
def test_exact_odds_of_hand_checkable_sessions(settings, p, prob, result, staked):
    odds = solve(*settings, p=p)
    assert odds.probability == float(prob)  # the float nearest the exact chance
    assert odds.result == pytest.approx(result, abs=1e-9)
    assert odds.staked == pytest.approx(staked, abs=1e-9)


def test_exact_odds_keep_the_house_edge():
    odds = solve(1000, 100, 500)
    # Every stake returns 36/37 on average; only the rounding of deductions differs.
    assert float(odds.result) == pytest.approx(-float(odds.staked) / 37, abs=0.05)


@pytest.mark.parametrize(
    "settings, limits, why",
    [
        # Goal 0 stakes nothing; a balance rounded below the initial one never ends.
        ((1000.004, 0, 500), {"max_states": 1000}, "come back to a state"),
        ((1000, 100, 500), {"max_states": 10}, "more than 10 session states"),
        # A long losing run: few states, but each holds a long list and large Fractions.
        ((10**9, 10, 10**9), {"max_bytes": 2**20}, r"more than 1 MB .* on a path of \d+ spins"),
        ((10**4, 1, 10**4), {"max_bytes": 2**20}, "more than 1 MB"),
    ],
)
def test_exact_odds_refuse_what_recursion_cannot_finish(settings, limits, why):
    with pytest.raises(ExactUnavailable, match=why):
        solve(*settings, **limits)


def test_exact_odds_report_their_progress():
    seen = []
    with pytest.raises(ExactUnavailable):
        solve(10**4, 1, 10**4, max_states=5000, progress=seen.append)
    assert seen[0] == 0 and len(seen) >= 4 and seen == sorted(seen)


@pytest.mark.parametrize("settings", [(1000, 100, 500), (1000, 20, 900), (500, 50, 200)])
def test_exact_odds_match_the_modules_simulation(bd, monkeypatch, settings):
    import random

    rng = random.Random(f"exact-vs-simulation/{settings}")
    monkeypatch.setattr(bd, "Percentages", SimpleNamespace(spin_wheel=lambda: rng.randrange(37)))
    estimate = bd.Brindle_Daroror_Percentage(1, *settings, None, True) / 100
    exact = float(solve(*settings).probability)
    se = (exact * (1 - exact) / 10000) ** 0.5
    assert abs(estimate - exact) <= 4 * se
