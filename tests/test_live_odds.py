"""Exact odds of the live session at a table, against a plain model of the table and the rules."""

import dataclasses
import itertools
import random
import time
from fractions import Fraction
from functools import cache
from pathlib import Path

import pytest

from papertable.endings import ENDINGS, GOAL, LIMIT
from papertable.host.tables import TABLES, to_cents
from papertable.odds import exact, live, live_bounds

ROOT = Path(__file__).resolve().parent.parent


def table_of(name: str) -> live.Table:
    return live.Table.of(TABLES[name])


@pytest.mark.parametrize("name", list(TABLES))
def test_the_chips_are_the_tables_own(name):
    rules, table = TABLES[name], table_of(name)
    rng = random.Random(name)
    amounts = [round(rng.uniform(0, 10 ** rng.uniform(-2, 4)), 2) for _ in range(3000)]
    for amount in [0.0, 0.01, 0.04, 0.05, 0.06, 0.33, 6.67, *amounts]:
        host = [to_cents(chip) for chip, n in rules.combination(amount).items() for _ in range(n)]
        assert live.chip_cents(amount, table) == host, amount


def plain_model(initial_balance, goal, max_loss, name):
    """The live session written out as the strategy plays it at the paper table, with the
    table's own chip arithmetic: (chance of each ending, expected purse result, spins)."""
    rules = TABLES[name]
    dozen = rules.dozen_limit
    corner_limit = rules.corner_limit_cents

    @cache
    def value(entries, balance, purse):
        if not entries or balance >= initial_balance + goal:
            return (1, 0, 0), Fraction(purse, 100) - Fraction(initial_balance), 0
        first, last = entries[0], entries[-1]
        if balance < initial_balance - max_loss + 2 * (first + last):
            return (0, 1, 0), Fraction(purse, 100) - Fraction(initial_balance), 0
        if first + last > dozen:
            return (0, 0, 1), Fraction(purse, 100) - Fraction(initial_balance), 0
        one = len(entries) == 1
        per_corner = round((first if one else first + last) / 3, 2)
        bet = round(2 * first, 2) if one else round(2 * (first + last), 2)
        on_corner = [0] * 6
        for chip, count in rules.combination(per_corner).items():
            for corner in range(6):
                for _ in range(count):
                    cents = to_cents(chip)
                    if on_corner[corner] + cents <= corner_limit and cents <= purse:
                        on_corner[corner] += cents
                        purse -= cents
        balance = round(balance - bet, 2)
        if bet <= 4 * goal:
            lost = value(entries + (bet,), balance, purse)
        else:
            half = round(bet / 2, 2)
            lost = value(entries + (half, round(bet, 2) - half), balance, purse)
        parts = [(Fraction(13, 37), lost)]
        won_entries = () if one else entries[1:-1]
        won_balance = round(balance + 3 * bet / 2, 2)
        for stake in on_corner:
            parts.append((Fraction(4, 37), value(won_entries, won_balance, purse + 9 * stake)))
        ends = tuple(sum(w * v[0][i] for w, v in parts) for i in range(3))
        result = sum(w * v[1] for w, v in parts)
        spins = 1 + sum(w * v[2] for w, v in parts)
        return ends, result, spins

    return value(
        tuple([round(goal / 10, 2)] * 10), round(initial_balance, 2), to_cents(initial_balance)
    )


@pytest.mark.parametrize(
    "settings, name",
    [
        ((1000, 100, 500), "paper"),
        ((100, 5, 60), "mini"),  # entries of 0.5: a corner of 0.33 takes a chip of 0.50
        ((2000, 100, 2000), "mini"),  # the dozen limit of 150 ends a quarter of the sessions
        ((5000, 500, 2500), "mini"),  # and most of these
        ((60, 5, 60), "mini"),  # the purse runs short of the chips the table would take
        ((300, 30, 150), "highroller"),  # corners of 1.00 for the booked 2 x 3 / 6
    ],
)
def test_exact_live_odds_agree_with_a_plain_model(settings, name):
    odds = live.solve(*settings, table_of(name))
    ends, result, spins = plain_model(*settings, name)
    for e, want in zip(ENDINGS, ends, strict=True):
        assert_exact(odds, e, odds.endings[e], want)
    assert_exact(odds, "result", odds.result, result)
    assert_exact(odds, "spins", odds.spins, spins)
    for group in (ENDINGS, live.OUTCOMES):
        assert (
            sum(odds.enclosures[n][0] for n in group)
            <= 1
            <= sum(odds.enclosures[n][1] for n in group)
        )
    assert odds.probability == odds.endings[GOAL] == odds.outcomes["Won"]


def assert_exact(odds, name, figure, want):
    """The figure is the float nearest the exact value, which its enclosure holds."""
    low, high = odds.enclosures[name]
    assert low <= want <= high, name
    assert figure == float(want), name


def eliminated_model(initial_balance, goal, max_loss, name):
    """The live session at the paper table as a linear system in Fractions over every state
    a plain walk of the rules reaches, for sessions that come back to a state: each state
    solved in the walk's post-order, what it still refers to (the states on the walk's path)
    carried along. (chance of each ending, expected purse result, staked, spins)."""
    rules = TABLES[name]
    dozen = rules.dozen_limit
    limit = rules.corner_limit_cents
    start = tuple([round(goal / 10, 2)] * 10), round(initial_balance, 2), to_cents(initial_balance)

    def step(state):
        entries, balance, purse = state
        base = Fraction(purse, 100) - Fraction(initial_balance)
        if not entries or balance >= initial_balance + goal:
            return [1, 0, 0, base, 0, 0], []
        first, last = entries[0], entries[-1]
        if balance < initial_balance - max_loss + 2 * (first + last):
            return [0, 1, 0, base, 0, 0], []
        if first + last > dozen:
            return [0, 0, 1, base, 0, 0], []
        one = len(entries) == 1
        bet = round(2 * first, 2) if one else round(2 * (first + last), 2)
        on_corner = [0] * 6
        chips = rules.combination(round((first if one else first + last) / 3, 2))
        for chip, count in chips.items():
            for corner in range(6):
                for _ in range(count):
                    cents = to_cents(chip)
                    if on_corner[corner] + cents <= limit and cents <= purse:
                        on_corner[corner] += cents
                        purse -= cents
        balance = round(balance - bet, 2)
        if bet <= 4 * goal:
            lost = entries + (bet,)
        else:
            half = round(bet / 2, 2)
            lost = entries + (half, round(bet, 2) - half)
        won = () if one else entries[1:-1], round(balance + 3 * bet / 2, 2)
        nxt = [(Fraction(13, 37) if chips else Fraction(1), (lost, balance, purse))]
        if chips:
            nxt += [(Fraction(4, 37), (*won, purse + 9 * stake)) for stake in on_corner]
        return [0, 0, 0, 0, Fraction(bet), 1], nxt

    solved: dict = {}  # state -> (figures, {state still open: coefficient})

    def settle(state, own, nxt):
        figures, refs = [Fraction(v) for v in own], {}
        todo = list(nxt)
        while todo:
            w, other = todo.pop()
            if other in solved and other != state:
                values, more = solved[other]
                figures = [a + w * b for a, b in zip(figures, values, strict=True)]
                todo += [(w * c, u) for u, c in more.items()]
            else:
                refs[other] = refs.get(other, 0) + w
        loop = refs.pop(state, 0)
        if loop:
            figures = [v / (1 - loop) for v in figures]
            refs = {u: c / (1 - loop) for u, c in refs.items()}
        solved[state] = figures, refs

    seen, path = {start}, [(start, *step(start))]
    todo_of = {start: iter(path[0][2])}
    while path:
        state, own, nxt = path[-1]
        for _, other in todo_of[state]:
            if other not in seen:
                seen.add(other)
                path.append((other, *step(other)))
                todo_of[other] = iter(path[-1][2])
                break
        else:
            path.pop()
            settle(state, own, nxt)
    figures, refs = solved[start]
    assert not refs
    return figures


@pytest.mark.parametrize(
    "settings, name",
    [
        ((1000, 33, 500), "paper"),  # a lone entry split and won back: states that come back
        ((100, 3, 50), "paper"),  # two such groups
        ((2000, 90, 2000), "highroller"),  # seven
        ((2000, 90, 2000), "paper"),
        ((2000, 100, 2000), "mini"),  # the dozen limit ends a quarter of the sessions
    ],
)
def test_exact_live_odds_agree_with_an_eliminated_model(settings, name):
    odds = live.solve(*settings, table_of(name))
    *ends, result, staked, spins = eliminated_model(*settings, name)
    for e, want in zip(ENDINGS, ends, strict=True):
        assert_exact(odds, e, odds.endings[e], want)
    assert_exact(odds, "result", odds.result, result)
    assert_exact(odds, "staked", odds.staked, staked)
    assert_exact(odds, "spins", odds.spins, spins)


def test_where_the_rules_coincide_the_live_session_is_the_simulated_one():
    # Entries of 9: corners of 6.00 in chips exactly, and a max loss that ends the session on
    # its first lost spin, so no lone entry is ever staked; the dozen limit never binds.
    settings = (1000, 90, 40)
    # Both searches give each figure as the float nearest its exact value.
    odds, simulated = live.solve(*settings, table_of("paper")), exact.solve(*settings)
    # The simulated search gives each figure as the float nearest its exact value.
    assert float(odds.probability) == simulated.probability
    assert odds.booked_result == odds.result
    assert float(odds.result) == simulated.result
    assert odds.staked == odds.chips_staked
    assert float(odds.staked) == simulated.staked
    assert float(odds.spins) == simulated.spins


def test_the_purse_and_the_booked_balance_part_at_small_stakes():
    # The table rounds a corner of 0.33 up to a chip of 0.50: it takes 3.00 a spin where
    # the strategy books 2.00, and pays back 4.50 where the strategy books 3.00.
    odds = live.solve(100, 5, 60, table_of("mini"))
    assert odds.chips_staked > odds.staked
    assert odds.result != odds.booked_result


def test_a_stake_list_over_the_dozen_limit_ends_the_session_before_a_spin():
    odds = live.solve(20000, 2000, 10000, table_of("mini"))
    assert odds.endings[LIMIT] == 1 and odds.outcomes["Tied"] == 1
    assert odds.spins == 0 and odds.result == 0


def iterated_model(initial_balance, goal, max_loss, name, rounds=400):
    """The chance of the goal by value iteration over the states a plain walk of the rules
    reaches, in floats: for sessions that can come back to a state."""
    rules = TABLES[name]
    dozen = rules.dozen_limit
    start = (
        tuple([round(goal / 10, 2)] * 10),
        round(initial_balance, 2),
        to_cents(initial_balance),
    )
    moves, ended, todo = {}, {}, [start]
    while todo:
        state = todo.pop()
        if state in moves or state in ended:
            continue
        entries, balance, purse = state
        if not entries or balance >= initial_balance + goal:
            ended[state] = 1.0
            continue
        first, last = entries[0], entries[-1]
        if balance < initial_balance - max_loss + 2 * (first + last) or first + last > dozen:
            ended[state] = 0.0
            continue
        one = len(entries) == 1
        bet = round(2 * first, 2) if one else round(2 * (first + last), 2)
        chips = [
            to_cents(chip)
            for chip, n in rules.combination(round((first if one else first + last) / 3, 2)).items()
            for _ in range(n)
        ]
        placed = min(6 * sum(chips), purse)  # the purse is ample in the settings used here
        after = round(balance - bet, 2)
        if bet <= 4 * goal:
            lost = entries + (bet,)
        else:
            half = round(bet / 2, 2)
            lost = entries + (half, round(bet, 2) - half)
        won = (
            () if one else entries[1:-1],
            round(after + 3 * bet / 2, 2),
            purse - placed + 9 * sum(chips),
        )
        moves[state] = [(24 / 37, won), (13 / 37, (lost, after, purse - placed))]
        todo += [won, moves[state][1][1]]
    chance = dict.fromkeys(moves, 0.0) | ended
    for _ in range(rounds):
        for state, nxt in moves.items():
            chance[state] = sum(w * chance[s] for w, s in nxt)
    return chance[start]


def test_a_lone_entry_lost_and_won_comes_back_to_its_state():
    # 72.6 alone stakes 145.2 > 4 x 33, split into two of 72.6; a win on the three takes both
    # ends and gives the loss back: the same list, balance and purse again. The recursion
    # settles such states together.
    odds = live.solve(1000, 33, 500, table_of("paper"))
    assert odds.probability == pytest.approx(iterated_model(1000, 33, 500, "paper"), abs=1e-12)
    low, high = odds.enclosures[GOAL]
    assert high - low < 1e-25


def assert_live_inside(b, odds):
    for name in ("probability", "booked_result", "result", "staked", "chips_staked", "spins"):
        assert float(getattr(odds, name)) in getattr(b, name), name
    for name in ENDINGS:
        assert float(odds.endings[name]) in b.endings[name], name
    for name in live.OUTCOMES:
        assert float(odds.outcomes[name]) in b.outcomes[name], name


LIVE_SETTINGS = [
    ((1000, 100, 500), "paper"),
    ((100, 5, 60), "mini"),
    ((2000, 100, 2000), "mini"),
    ((1000, 33, 500), "paper"),  # states that come back
    ((60, 5, 60), "mini"),  # the purse short of the chips
]


@pytest.mark.parametrize("budget", [0.0, 0.0001, 0.0005, 0.002])
@pytest.mark.parametrize("settings, name", LIVE_SETTINGS)
def test_live_bounds_cut_short_hold_the_exact_figures(settings, name, budget):
    odds = live.solve(*settings, table_of(name))
    b = live_bounds.solve(*settings, table_of(name), budget=budget)
    assert b.stopped == "work budget" and b.unresolved > 0 and b.note == live_bounds.NOTE
    assert b.work <= budget
    assert_live_inside(b, odds)
    # However much is open, the purse keeps 1/37 of the chips and the booked balance of the
    # stakes: never above what rounding the start to the cent gave.
    assert b.result.high < 0 and b.booked_result.high < 0


@pytest.mark.parametrize("settings, name", LIVE_SETTINGS)
def test_live_bounds_pin_the_exact_figures(settings, name):
    odds = live.solve(*settings, table_of(name))
    b = live_bounds.solve(*settings, table_of(name))
    assert b.stopped == "pinned" and b.probability.width <= 1e-6 and b.note == ""
    assert_live_inside(b, odds)


def test_live_bounds_go_where_the_exact_search_cannot():
    # The purse makes 5000 / 50 / 2500 too many states for the exact search at the paper
    # table; a short budget still brackets the goal within five percentage points.
    with pytest.raises(exact.ExactUnavailable):
        live.solve(5000, 50, 2500, table_of("paper"), max_states=50_000)
    b = live_bounds.solve(5000, 50, 2500, table_of("paper"), budget=3.0)
    assert b.probability.width < 0.05
    assert b.result.high < 0


def test_the_live_odds_read_no_clock(monkeypatch):
    calm = live_bounds.solve(1000, 33, 500, table_of("paper"), budget=0.002)

    def raising(*_):
        raise AssertionError("the odds read a clock")

    for name in ("time", "perf_counter", "monotonic", "process_time", "thread_time"):
        for suffix in ("", "_ns"):
            monkeypatch.setattr(time, name + suffix, raising)
    odds = live.solve(1000, 33, 500, table_of("paper"))
    b = live_bounds.solve(1000, 33, 500, table_of("paper"), budget=0.002)
    monkeypatch.undo()
    assert dataclasses.replace(b, peak_memory=None) == dataclasses.replace(calm, peak_memory=None)
    assert_live_inside(b, odds)


def test_the_exact_search_reports_its_progress_and_stops_when_told():
    seen = []

    class Stop(Exception):
        pass

    def progress(states):
        seen.append(states)
        if len(seen) == 2:
            raise Stop

    with pytest.raises(Stop):
        live.solve(5000, 50, 2500, table_of("paper"), progress=progress)
    assert len(seen) == 2 and 0 < seen[0] < seen[1]


def test_the_exact_search_stops_at_its_memory_limit():
    with pytest.raises(exact.ExactUnavailable, match="more than 1 MB"):
        live.solve(5000, 50, 2500, table_of("paper"), max_bytes=2**20)


def test_the_live_bounds_report_every_spin_and_change_nothing():
    seen = []
    b = live_bounds.solve(
        1000, 33, 500, table_of("paper"), budget=0.002, progress=lambda *a: seen.append(a)
    )
    assert [spin for spin, _, _ in seen] == list(range(1, b.spins_followed + 1))
    # Sessions only end: the share still open never grows.
    masses = [open_mass for _, _, open_mass in seen]
    assert all(0 <= m <= 1 + 1e-12 for m in masses)
    assert all(later <= m + 1e-12 for m, later in itertools.pairwise(masses))
    calm = live_bounds.solve(1000, 33, 500, table_of("paper"), budget=0.002)
    assert dataclasses.replace(b, peak_memory=None) == dataclasses.replace(calm, peak_memory=None)
