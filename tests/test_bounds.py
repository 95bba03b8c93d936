"""The paper table's bounded odds: forward mass propagation against the exact search and the module."""

import dataclasses
import math
import random
import time
from fractions import Fraction
from pathlib import Path

import pytest

import Percentages
from papertable.endings import FLOOR, GOAL
from papertable.figure import wilson
from papertable.odds import bounds, dominance, exact, outlook
from session_model import simulate

ROOT = Path(__file__).resolve().parent.parent
from papertable.odds import ceiling as ceilings  # noqa: E402
from papertable.odds import work as costs  # noqa: E402

EXACT_SETTINGS = [
    (1000, 100, 500),
    (1000, 33, 500),  # entries of 3.3: float sums that are not whole cents
    (1000.5, 100, 499.75),
    # A start rounded up to the cent, on the quarter lattice: the session gains 0.004 before
    # its first spin, which the result and the stakes' 1/37 must allow for.
    (999.996, 100, 500),
    (999.996, 100, 0),  # no spin: the result is that 0.004 alone
    (1000, 100, 40),  # exactly one spin
    (1000, 100, 30),  # no spin at all
    (1000, 0, 500),  # goal 0: reached before any spin
    (250, 100, 250),
    (5000, 50, 2500),  # about 25 000 states
]


def assert_inside(b, odds):
    assert float(odds.probability) in b.probability
    assert float(odds.result) in b.result
    assert float(odds.staked) in b.staked
    assert float(odds.spins) in b.spins


@pytest.mark.parametrize("settings", EXACT_SETTINGS)
def test_pinned_bounds_hold_the_exact_figures(settings):
    odds = exact.solve(*settings)
    b = bounds.solve(*settings)
    assert b.stopped == "pinned"
    assert b.probability.width <= bounds.TOLERANCE
    assert_inside(b, odds)
    assert b.outcomes[GOAL] == b.probability
    assert 1 - float(odds.probability) in b.outcomes[FLOOR]


@pytest.mark.parametrize(
    "limits, stopped",
    [
        ({"budget": 0.0}, "work budget"),
        ({"memory": 20_000}, "memory budget"),
        ({"tolerance": 0.05}, "pinned"),
    ],
)
def test_a_budget_leaves_wider_bounds_that_still_hold(limits, stopped):
    settings = (3000, 100, 2000)
    odds = exact.solve(*settings)
    b = bounds.solve(*settings, **limits)
    assert b.stopped == stopped
    assert b.unresolved > 0
    # Wider than pinned, and no wider than the mass left unresolved.
    assert bounds.TOLERANCE < b.probability.width <= b.unresolved + 1e-12
    assert_inside(b, odds)


@pytest.mark.parametrize(
    "settings, limits",
    [
        ((1000, 100, 500), {}),
        ((1000, 33, 500), {}),
        ((3000, 100, 2000), {"tolerance": 0.05}),
        ((7000, 100, 7000), {"budget": 0.0}),
    ],
)
def test_each_spin_keeps_a_37th_of_its_stake(settings, limits):
    b = bounds.solve(*settings, **limits)
    # On the bounds: -staked/37 and the result must be able to agree.
    assert -b.staked.high / 37 <= b.result.high and b.result.low <= -b.staked.low / 37
    # On what was followed: results banked plus the open states' balances are the stakes' 1/37.
    followed = b.resolved_result + b.live_offset
    assert followed == pytest.approx(-b.resolved_staked / 37, rel=1e-9, abs=1e-9)


@pytest.mark.parametrize(
    "settings, limits",
    [((1000, 100, 500), {}), ((1000, 33, 500), {}), ((3000, 100, 2000), {"budget": 0.0})],
)
def test_the_distribution_holds_all_resolved_mass(settings, limits):
    b = bounds.solve(*settings, **limits)
    assert math.fsum(b.distribution.values()) + b.unresolved == pytest.approx(1, abs=1e-12)
    goal_mass = math.fsum(m for r, m in b.distribution.items() if r in b.goal_results)
    assert goal_mass + b.settled_goal == pytest.approx(b.probability.low, abs=1e-11)
    assert 0 <= b.settled_goal <= b.unresolved
    r = b.unresolved_range
    assert all(r.low <= v <= r.high for v in b.distribution)


@pytest.mark.parametrize(
    "settings, seed",
    [((1000, 100, 500), 7), ((1000, 33, 700), 8), ((7000, 100, 7000), 9)],
)
def test_the_module_percentage_agrees_with_the_bounds(bd, monkeypatch, settings, seed):
    # 7000 / 100 / 7000 is beyond the exact search; a short budget leaves a visible interval.
    b = bounds.solve(*settings, budget=1.0)
    rng = random.Random(seed)
    monkeypatch.setattr(Percentages, "spin_wheel", lambda: rng.randrange(37))
    pct = bd.Brindle_Daroror_Percentage(1, *settings, None, True)
    estimate = wilson(round(pct * 100), 10000)
    assert estimate.low <= b.probability.high and b.probability.low <= estimate.high


def test_a_session_that_can_come_back_to_a_state_is_still_bounded():
    # Goal 0.01 gives entries of 0.0: two losses and a win return to the same list, which
    # the exact recursion cannot take; the session still ends with the goal, at no cost.
    with pytest.raises(exact.ExactUnavailable, match="come back"):
        exact.solve(1000, 0.01, 10)
    b = bounds.solve(1000, 0.01, 10)
    assert b.stopped == "pinned" and 1.0 in b.probability and b.unresolved > 0
    assert 0.0 in b.result and 0.0 in b.staked
    # Stakes of 0 say nothing of the spins to come, but the list's length still does.
    assert b.spins.high <= bounds.spins_to_come(10) and b.spins.width < 1e-4


@pytest.mark.parametrize("settings", [(1000, 33, 500), (1000.5, 100, 499.75), (777.77, 66.6, 400)])
def test_every_simulated_result_is_one_the_bounds_know(settings):
    # The same floats, bit for bit: a session played out ends on a value of the distribution,
    # on the goal side exactly when it reached the goal.
    b = bounds.solve(*settings)
    assert b.unresolved == 0
    rng = random.Random(repr(settings))
    for _ in range(2000):
        reached, balance, _, _ = simulate(*settings, lambda: rng.randrange(37))
        result = balance - settings[0]
        assert result in b.distribution
        assert (result in b.goal_results) == reached


# Caps small enough that enumeration gives up after a few spins, so nearly all the mass goes
# through the merged chains, merged coarsely.
SMALL_CAPS = {"main_states": 300, "main_keep": 100, "side_states": 200}


@pytest.mark.parametrize(
    "settings",
    [
        (5000, 50, 2500),  # about 25 000 exact states
        (100.25, 2.5, 90),  # entries of 0.25: stakes and halves in quarters
        (600.25, 15, 500),  # entries of 1.5, a balance in quarters
        (1000, 20, 800),
        (400, 10, 400),
    ],
)
def test_merged_chains_bound_the_exact_figures(settings):
    odds = exact.solve(*settings)
    b = bounds.solve(*settings, **SMALL_CAPS)
    assert b.merged_states > 0
    assert_inside(b, odds)
    assert 1 - float(odds.probability) in b.outcomes[FLOOR]
    # The chains settle part of what enumeration set aside.
    assert b.probability.width < b.unresolved


@pytest.mark.parametrize("work", [500, 3_000, 10_000, 25_000, 50_000])
@pytest.mark.parametrize("settings", [(5000, 50, 2500), (1000, 20, 800)])
def test_the_work_budget_running_out_anywhere_leaves_sound_bounds(settings, work):
    # Budgets that run out in a spin, before the chains start, or while they spin, merge or
    # settle.
    odds = exact.solve(*settings)
    b = bounds.solve(*settings, budget=work / costs.UNIT, **SMALL_CAPS)
    assert b.stopped == "work budget"
    assert_inside(b, odds)
    assert 1 - float(odds.probability) in b.outcomes[FLOOR]


@pytest.mark.parametrize("settings", [(1000, 33, 500), (1000.1, 100, 500)])
def test_no_merged_chains_off_the_lattice_of_quarters(settings):
    # Entries of 3.3 or a balance in tenths round on the way: merged lists are not states.
    odds = exact.solve(*settings)
    b = bounds.solve(*settings, tolerance=0.0, budget=1.0, **SMALL_CAPS)
    assert b.merged_states == 0
    assert b.probability.width >= b.unresolved
    assert_inside(b, odds)


def test_merged_chains_order_their_lists():
    # The pessimistic chain's merged list is no better than any of its members, entry by entry.
    rules = dominance.Rules(total=1010.0, target=1010.0, floor=0.0, four_goal=40.0)
    chain = dominance.Chain(rules, pessimistic=True)
    lists = [(1.0, 4.0, 23.0, 24.0), (1.0, 4.0, 23.5, 25.0), (1.0, 10.0, 23.0, 24.0)]
    for lst in lists:
        chain.add(lst, 0.25)
    chain.add((1.0, 4.0, 23.0, 24.0, 24.0), 0.25)
    chain.level = round(math.log2(math.log(2.0) / dominance.BASE_RATIO))  # a ratio of about 2
    merged = dict(chain._merge(list(chain.states.items()), 0.25))
    # Small entries differ or lengths differ: apart.  Big entries in one bucket: merged, at the top.
    assert merged == {
        (1.0, 4.0, 23.5, 25.0): 0.5,
        (1.0, 10.0, 23.0, 24.0): 0.25,
        (1.0, 4.0, 23.0, 24.0, 24.0): 0.25,
    }


def floor_chances(initial_balance, goal, max_loss) -> tuple[dict, dominance.Rules]:
    """Every live list of a session on the lattice of quarters -> its chance of the floor,
    with the rules of that session."""
    lst0, _ = bounds.start_state(initial_balance, goal)
    total = round(initial_balance, 2) + math.fsum(lst0)
    target, floor = initial_balance + goal, initial_balance - max_loss
    chance: dict = {}
    stack = [lst0]
    while stack:
        lst = stack[-1]
        if lst in chance:
            stack.pop()
            continue
        balance = total - sum(lst)
        if not lst or balance >= target:
            chance[lst] = 0.0
        elif balance < floor + 2 * (lst[0] + lst[-1]):
            chance[lst] = 1.0
        else:
            bet = 2 * (lst[0] + lst[-1])
            won = lst[1:-1] if len(lst) >= 2 else ()
            lost = lst + ((bet,) if bet <= 4 * goal else (bet / 2, bet / 2))
            todo = [s for s in (won, lost) if s not in chance]
            if todo:
                stack.extend(todo)
                continue
            chance[lst] = bounds.P_WIN * chance[won] + bounds.P_LOSS * chance[lost]
        stack.pop()
    return chance, dominance.Rules(
        total, target, floor, 4 * goal, (initial_balance, goal, max_loss)
    )


@pytest.mark.parametrize(
    "settings",
    [(1000, 100, 500), (3000, 100, 2000), (400, 10, 400), (100.25, 2.5, 90), (1000, 20, 800)],
)
def test_the_ceiling_is_above_every_states_chance_of_the_floor(settings):
    chance, rules = floor_chances(*settings)
    ceiling = ceilings.Ceiling(rules)
    gaps = [ceiling.floor_chance(lst) - p for lst, p in chance.items()]
    assert min(gaps) >= -1e-12
    # And it is not slack: at the start within a quarter of the true chance, and equal to
    # it where every entry stays small (no entry is ever raised).
    start = bounds.start_state(*settings[:2])[0]
    ratio = ceiling.floor_chance(start) / chance[start]
    if all(x <= 2 * settings[1] for lst in chance for x in lst):
        assert ratio == pytest.approx(1, abs=1e-8)
    else:
        assert 1 <= ratio < 1.3


def test_the_ceiling_narrows_bounds_a_budget_cut_short():
    # No spin followed at all: only the ceiling of the start keeps the chance off 0.
    settings = (3000, 100, 2000)
    odds = exact.solve(*settings)
    b = bounds.solve(*settings, budget=0.0)
    assert 0 < b.settled_goal <= b.unresolved
    assert b.probability.low > 0.5
    assert_inside(b, odds)
    # Without the lattice of quarters there is no ceiling, and nothing is settled.
    b = bounds.solve(1000, 33, 500, budget=0.0)
    assert b.settled_goal == 0 and b.probability.width == pytest.approx(b.unresolved)


def test_a_full_ceiling_falls_back_to_certain_floor():
    chance, rules = floor_chances(3000, 100, 2000)
    ceiling = ceilings.Ceiling(rules, max_cells=10)
    start = bounds.start_state(3000, 100)[0]
    assert ceiling.floor_chance(start) == 1.0 and ceiling.full


def test_a_ceiling_out_of_work_makes_no_table_and_says_certain_floor():
    chance, rules = floor_chances(3000, 100, 2000)
    ceiling = ceilings.Ceiling(rules)
    ceiling.limit = 0.0  # all spent
    start = bounds.start_state(3000, 100)[0]
    assert ceiling.floor_chance(start) == 1.0 and not ceiling.full and ceiling.cells == 0
    # Cut short, at any point of its tables: what it says after is still above the chance.
    for cut in range(0, 200, 7):
        ceiling = ceilings.Ceiling(rules)
        ceiling.limit = cut
        assert all(ceiling.floor_chance(lst) >= p - 1e-12 for lst, p in chance.items())
        assert ceiling.work.done <= cut


CLOCKS = ("time", "perf_counter", "monotonic", "process_time", "thread_time")


def jumping(start=[0.0]):  # noqa: B006 - one clock for the whole test, jumping on every read
    def read():
        start[0] += 1000.0
        return start[0]

    return read


def raising():
    raise AssertionError("the odds read a clock")


@pytest.mark.parametrize("clock", ["jumping", "raising"])
@pytest.mark.parametrize(
    "settings, limits",
    [
        ((1000, 100, 500), {}),
        ((1000, 33, 500), {"budget": 0.01}),  # off the lattice, cut short
        ((5000, 50, 2500), {"budget": 0.05, **SMALL_CAPS}),  # chains and ceiling, cut short
        ((100000, 10, 100000), {"budget": 0.5}),  # the enumeration's cap, chains, ceiling
    ],
)
def test_the_odds_read_no_clock_and_give_the_same_figures(monkeypatch, settings, limits, clock):
    calm = bounds.solve(*settings, **limits)
    for name in CLOCKS:
        for suffix in ("", "_ns"):
            read = jumping() if clock == "jumping" else raising
            monkeypatch.setattr(time, name + suffix, read)
    if settings[0] <= 5000:
        exact.solve(*settings[:3])  # the exact search reads no clock either
    b = bounds.solve(*settings, **limits)
    ahead = {n: outlook.ahead_after(b, n) for n in (1, 10, 100, 1000)}
    monkeypatch.undo()
    # The measured peak memory is the one figure of the machine's.
    assert dataclasses.replace(b, peak_memory=None) == dataclasses.replace(calm, peak_memory=None)
    assert ahead == {n: outlook.ahead_after(calm, n) for n in ahead}
    assert b.work <= limits.get("budget", bounds.BUDGET) + bounds.CEILING_GRACE / costs.UNIT


def test_peak_memory_is_measured():
    b = bounds.solve(1000, 100, 500)
    # At least the interpreter itself, and not a figure of the states held.
    assert b.peak_memory is not None and b.peak_memory > 4 * 2**20
    assert b.peak_memory != b.peak_bytes


def test_a_budget_is_of_work_not_time():
    small = bounds.solve(7000, 100, 7000, budget=0.2)
    large = bounds.solve(7000, 100, 7000, budget=0.6)
    assert small.stopped == large.stopped == "work budget"
    assert small.work <= 0.2 and 0.4 < large.work <= 0.6
    assert small.states < large.states
    assert large.probability.width < small.probability.width


@pytest.mark.parametrize(
    "settings, budget",
    [
        ((3333, 33, 3333), 0.5),  # entries of 3.3: the rounding to the cent works
        ((1000, 33, 500), 0.0),
        ((1000.1, 100, 500), 0.0),  # a balance in tenths
        ((999.996, 33, 500), 0.0),  # the start gains 0.004 by rounding to the cent
        ((1000.004, 33, 500), 0.0),  # and loses 0.004
    ],
)
def test_the_expected_result_is_never_above_the_starts_rounding(settings, budget):
    # Off the lattice of quarters the set-aside mass could end anywhere up to the balance
    # plus the list, but on average every spin keeps 1/37 of its stake.
    b = bounds.solve(*settings, budget=budget)
    assert b.unresolved > 0.01
    start = float(Fraction(round(settings[0], 2)) - Fraction(settings[0]))
    # Give or take a few float roundings a spin, over at most 18.5 spins.
    assert b.result.high <= start - b.staked.low / 37 + 1e-7
    assert b.result.high < start
    if settings[0] < 3000:
        assert_inside(b, exact.solve(*settings))


def test_bounds_cut_short_at_a_large_balance_agree_with_each_other():
    # A goal of 0.05 against a balance of a million: every goal ending is ahead, so one
    # session is ahead at least as often as the goal is sure to be reached, and n of them
    # at least when all n reach it.
    b = bounds.solve(1_000_000, 0.05, 1_000_000, budget=0.5)
    assert b.stopped == "work budget" and b.unresolved > 0.01
    assert b.goal_always_ahead
    for n in (1, 10, 100):
        assert outlook.ahead_after(b, n).low >= b.probability.low**n - 1e-6
    # Whatever the amounts, a list of ten entries is expected to last at most 18.5 spins.
    assert b.spins.high <= bounds.spins_to_come(10) == pytest.approx(18.5)
    assert b.spins.low <= b.spins.high


def test_a_goal_ending_need_not_be_ahead():
    # Entries of 0.0, and a start rounded down by 0.004: the list empties at no gain, so
    # nearly every session "reaches the goal" at a loss of 0.004.
    b = bounds.solve(1000.004, 0.04, 500)
    assert b.probability.low > 0.99 and not b.goal_always_ahead
    assert outlook.ahead_after(b, 1).high < 1e-5


@pytest.mark.parametrize("settings", EXACT_SETTINGS)
def test_no_session_is_expected_to_last_longer_than_its_list_allows(settings):
    odds = exact.solve(*settings)
    assert float(odds.spins) <= bounds.spins_to_come(10)
    assert bounds.solve(*settings, budget=0.0).spins.high <= bounds.spins_to_come(10)
