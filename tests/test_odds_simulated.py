"""The odds engine's simulated session against the module's own simulator, spin for spin."""

import functools
import operator
import random

import pytest

from amounts import styled
from brindle_probe import probe
from papertable.odds import engine

odds = engine.load()


def settings(rng: random.Random):
    """Balances from 1 to 1e12, goals and losses accepted around them, so
    that most sessions play a few spins or many."""
    balance = styled(rng, 10 ** rng.uniform(0, 12))
    goal = max(styled(rng, balance * 10 ** rng.uniform(-5, 0.3)), 0.05)
    max_loss = styled(rng, goal * 10 ** rng.uniform(-0.3, 3))
    return balance, goal, max_loss


def trace(variant, balance, goal, max_loss, numbers, picks=(), table=None):
    chips, corner_limit, max_dozen = engine.table_arguments(variant, table)
    return odds.trace(
        variant, balance, goal, max_loss, chips, corner_limit, max_dozen, numbers, list(picks)
    )


def recording(wheel: random.Random, drawn: list):
    """A wheel that keeps every number it gives."""

    def spin():
        drawn.append(wheel.randrange(37))
        return drawn[-1]

    return spin


@pytest.mark.parametrize("block", range(4))
def test_sessions_match_the_simulator_spin_for_spin(bd, host, block):
    rng = random.Random(f"simulated/{block}")
    for _ in range(750):
        balance, goal, max_loss = settings(rng)
        drawn = []
        host.reset()
        host.on("spin_wheel", recording(random.Random(rng.random()), drawn))
        said = bd.Brindle_Daroror_Simulator(1, balance, goal, max_loss)
        got = trace("simulated", balance, goal, max_loss, list(drawn))
        case = (balance, goal, max_loss, drawn)
        assert got["spins"] == len(drawn), case
        assert (got["ending"] == "goal") == (said == "yes"), case
        # The interpreter's arithmetic, through the module's generic path.
        reached, final, _, played = probe.session(balance, goal, max_loss, list(drawn), False)
        assert played == len(drawn) and reached == (said == "yes"), case
        assert got["balance"] == final, case
        assert got["booked"] == got["result"] == final - balance, case
        assert got["staked"] == pytest.approx(sum(row[0] for row in got["trace"])), case


# Whole-quarter settings take the engine's integer path; just off the grid,
# just past its limit (2**40) or with an entry off the grid, the doubles.
QUARTER_EDGES = [
    (1000, 100, 500),
    (1000.25, 100.5, 500.75),
    (1000.25, 100.5, 500.76),
    (3.75, 2.5, 1.25),
    (7.5, 2.25, 300),
    (2.0**40, 2.0**38, 2.0**39),
    (2.0**40 + 0.25, 2.0**38, 2.0**39),
    (2.0**39, 2.0**40, 2.0**40),
    (2.0**39, 2.0**40 - 0.25, 2.0**40),
    (0, 40, 5000),
    (-500, 40, 1000),
    (1000, 102.5, 500),
]


@pytest.mark.parametrize("balance, goal, max_loss", QUARTER_EDGES)
def test_quarter_and_double_paths_give_the_interpreter_figures(balance, goal, max_loss):
    rng = random.Random(repr((balance, goal, max_loss)))
    for _ in range(200):
        numbers = [rng.randrange(37) for _ in range(400)]
        got = trace("simulated", balance, goal, max_loss, numbers)
        played = got["spins"]
        states = probe.trace(balance, goal, max_loss, numbers[:played], False)
        assert [row[2] for row in got["trace"]] == [b for b, _ in states]
        reached, final, _, spins = probe.session(balance, goal, max_loss, numbers, False)
        assert (spins, reached, got["balance"]) == (played, got["ending"] == "goal", final)
        assert got["staked"] == functools.reduce(
            operator.add, [row[0] for row in got["trace"]], 0.0
        )


def test_each_spin_follows_the_rules_written_out():
    # Two losses grow the list by 40 and 100; a win at 220 takes 10 and 100
    # off its ends; then 100 and four times 40 win it empty.
    got = trace("simulated", 1000, 100, 500, [0, 0, 1] + [1] * 20)
    assert [row[0] for row in got["trace"]] == [40.0, 100.0, 220.0, 100.0, 40.0, 40.0, 40.0, 40.0]
    assert [row[2] for row in got["trace"]] == [960, 860, 970, 1020, 1040, 1060, 1080, 1100]
    assert (got["ending"], got["spins"], got["staked"], got["result"]) == ("goal", 8, 620.0, 100.0)


@pytest.mark.parametrize(
    "balance, goal, max_loss, ending, spins",
    [
        (1000, 100, 500, "goal", 5),
        (1000, 100, 30, "first stake too large", 0),
        (1000, 100, 40, "loss floor", 1),
        (1000, 0.05, 500, "goal", 3),
    ],
)
def test_endings_name_the_guard_that_failed(balance, goal, max_loss, ending, spins):
    numbers = [0] * 3 if ending != "goal" else [1] * 10
    got = trace("simulated", balance, goal, max_loss, numbers)
    assert (got["ending"], got["spins"]) == (ending, spins)


def test_a_trace_that_runs_out_of_numbers_says_so():
    with pytest.raises(ValueError, match="ran out"):
        trace("simulated", 1000, 100, 500, [0])


@pytest.mark.parametrize("seed", range(3))
def test_rounding_matches_the_interpreter_at_every_size(seed):
    rng = random.Random(seed)
    values = [rng.uniform(-1, 1) * 10 ** rng.uniform(-3, 17) for _ in range(20000)]
    # exact halves of a cent and values on the 1e13 and 2**52 edges
    values += [k / 1000 + 1e13 for k in range(-50, 50, 5)] + [2.0**52 - 0.5, 2.0**52, 1e13]
    values += [float("inf"), -float("inf"), 12345678901234.565, -98765432109876.125]
    for x in values:
        assert odds.round2(x) == round(x, 2), x
