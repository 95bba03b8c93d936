"""The paper table's bounded odds: forward mass propagation against the exact search and the module."""

import math
import random
import sys
from pathlib import Path

import pytest

import Percentages
from session_model import simulate

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

from papertable.analysis import wilson  # noqa: E402
from papertable.odds import bounds, dominance, exact  # noqa: E402
from papertable.odds import ceiling as ceilings  # noqa: E402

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
    assert b.outcomes[bounds.GOAL] == b.probability
    assert 1 - float(odds.probability) in b.outcomes[bounds.FLOOR]


@pytest.mark.parametrize(
    "limits, stopped",
    [
        ({"budget": 0.0}, "time budget"),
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
    low, high = wilson(round(pct * 100), 10000)
    assert low <= b.probability.high and b.probability.low <= high


def test_a_session_that_can_come_back_to_a_state_is_still_bounded():
    # Goal 0.01 gives entries of 0.0: two losses and a win return to the same list, which
    # the exact recursion cannot take; the session still ends with the goal, at no cost.
    with pytest.raises(exact.ExactUnavailable, match="come back"):
        exact.solve(1000, 0.01, 10)
    b = bounds.solve(1000, 0.01, 10)
    assert b.stopped == "pinned" and 1.0 in b.probability and b.unresolved > 0
    assert 0.0 in b.result and 0.0 in b.staked
    assert b.spins.high == math.inf  # stakes of 0 put no bound on the spins still to come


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
    assert 1 - float(odds.probability) in b.outcomes[bounds.FLOOR]
    # The chains settle part of what enumeration set aside.
    assert b.probability.width < b.unresolved


@pytest.mark.parametrize("ticks", [15, 40, 100, 200])
@pytest.mark.parametrize("settings", [(5000, 50, 2500), (1000, 20, 800)])
def test_the_time_budget_running_out_anywhere_leaves_sound_bounds(monkeypatch, settings, ticks):
    # A clock that moves one tick per reading runs out at the `ticks`-th: in a spin, before
    # the chains start (15) or while they spin, merge or settle (40 and on).
    odds = exact.solve(*settings)
    readings = iter(range(10**9))
    monkeypatch.setattr(bounds.time, "perf_counter", lambda: next(readings))
    b = bounds.solve(*settings, budget=ticks, **SMALL_CAPS)
    assert b.stopped == "time budget"
    assert_inside(b, odds)
    assert 1 - float(odds.probability) in b.outcomes[bounds.FLOOR]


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
    return chance, dominance.Rules(total, target, floor, 4 * goal)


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


def test_a_ceiling_out_of_time_makes_no_table_and_says_certain_floor():
    chance, rules = floor_chances(3000, 100, 2000)
    ceiling = ceilings.Ceiling(rules)
    ceiling.deadline = 0.0  # long past
    start = bounds.start_state(3000, 100)[0]
    assert ceiling.floor_chance(start) == 1.0 and not ceiling.full and ceiling.cells == 0
    # Cut short, at any point of its tables: what it says after is still above the chance.
    for cut in range(0, 200, 7):
        ceiling = ceilings.Ceiling(rules)
        ceiling.deadline = cut
        with pytest.MonkeyPatch.context() as m:
            m.setattr(ceilings.time, "perf_counter", iter(range(10**9)).__next__)
            assert all(ceiling.floor_chance(lst) >= p - 1e-12 for lst, p in chance.items())
