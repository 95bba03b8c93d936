"""The engine counts results in whole units: a run that sums to 0.00 is even, one amount is
one key, and the simulated result in units is the exact decimal the session's floats stand for.
"""

import itertools
import random
from decimal import Decimal
from fractions import Fraction

import pytest

from papertable import spread as spreads
from papertable.analysis import simulated, steps
from papertable.figure import ESTIMATE
from papertable.host.tables import TABLES
from papertable.odds import bounds, engine, outlook
from session_model import simulate as model_session

odds = engine.load()
PAPER = TABLES["paper"]
# Settings where many runs of ten sessions sum to exactly 0.00: results of a few cents each
# way (live, small stakes), and goal and loss endings that cancel out (simulated).
ZERO_RUNS = [
    ((12, 0.9, 10), {"variant": "live", "table": PAPER}),
    ((250, 77.77, 180), {"variant": "simulated"}),
]


def model_units(balance, goal, max_loss, numbers) -> tuple[int, int]:
    """(decimals, result in units) of one simulated session on the given wheel, from the
    plain-Python rules: the final balance is a whole cent up to the floats' rounding, and the
    initial balance the decimal it was written as."""
    wheel = iter(numbers)
    _, final, _, _ = model_session(balance, goal, max_loss, lambda: next(wheel))
    written = Decimal(repr(balance))
    decimals = max(2, -written.as_tuple().exponent)
    cents = round(Fraction(final) * 100)
    return decimals, cents * 10 ** (decimals - 2) - int(written.scaleb(decimals))


@pytest.mark.parametrize(
    "settings",
    [(1000, 100, 500), (250, 77.77, 180), (123.456, 12.3, 99.99), (1000.001, 100.003, 5000.007)],
)
def test_a_simulated_result_in_units_is_the_exact_decimal(settings):
    decimals = engine.simulate(*settings, variant="simulated", sessions=1, seed=1).decimals
    rng = random.Random(repr(settings))
    for _ in range(200):
        numbers = [rng.randrange(37) for _ in range(400)]
        got = odds.trace("simulated", *settings, (), 0, 0.0, numbers, [])
        assert got["in_units"]
        assert (decimals, got["units"]) == model_units(*settings, numbers)


@pytest.mark.parametrize("settings, kwargs", ZERO_RUNS)
def test_a_run_that_sums_to_zero_is_even(settings, kwargs):
    # Runs of one run each: the engine's "ahead after 10" against the sign of the exact sum of
    # that run's own ten results, which many runs here have at 0.
    zero = 0
    for seed in range(1500):
        run = engine.simulate(*settings, sessions=10, seed=seed, threads=1, **kwargs)
        total = sum(k * n for k, n in run.distribution.items())
        zero += total == 0
        assert run.ahead_after["10"].value == (1.0 if total > 0 else 0.0), (seed, total)
    assert zero >= 10  # the case is there to be counted


def exact_ahead(one: dict, n: int) -> Fraction:
    """P(sum of n independent results > 0) in exact rationals of the given masses."""
    total = {0: Fraction(1)}
    for _ in range(n):
        nxt: dict[int, Fraction] = {}
        for a, p in total.items():
            for b, q in one.items():
                nxt[a + b] = nxt.get(a + b, 0) + p * Fraction(q)
        total = nxt
    return sum((p for k, p in total.items() if k > 0), Fraction(0))


def test_the_live_estimate_after_ten_sessions_is_unbiased():
    run = engine.simulate(12, 0.9, 10, variant="live", table=PAPER, sessions=10**6, seed=101)
    ten = run.ahead_after["10"]
    # Runs of ten against the one-session distribution of the same sessions, convolved.
    one = {k: Fraction(c, run.sessions) for k, c in run.distribution.items()}
    assert ten.low <= exact_ahead(one, 10) <= ten.high


def test_the_simulated_estimate_after_ten_sessions_holds_the_exact_figure():
    exact_ten = outlook.ahead_after(bounds.solve(250, 77.77, 180), 10)
    assert exact_ten.width < 1e-6
    run = engine.simulate(250, 77.77, 180, variant="simulated", sessions=2 * 10**6, seed=101)
    ten = run.ahead_after["10"]
    assert ten.low <= exact_ten.low <= ten.high


@pytest.mark.parametrize("settings, kwargs", ZERO_RUNS)
def test_one_amount_is_one_row_of_the_spread(settings, kwargs):
    run = engine.simulate(*settings, sessions=200_000, seed=3, **kwargs)
    amounts = sorted(run.amounts())
    assert len(amounts) == len(run.distribution)
    assert all(b - a > 0.009 for a, b in itertools.pairwise(amounts))
    est = steps.engine_figures(run)
    res = spreads.Results.of(est.distribution, ESTIMATE, sessions=est.sessions)
    assert res.values == amounts and res.weights == [run.distribution[k] for k in run.distribution]


def test_the_bounds_results_merge_into_one_key_per_amount():
    b = bounds.solve(250, 77.77, 180)
    merged = simulated.one_per_amount(b, b.distribution)
    cents = {round(v * 100) for v in b.distribution}
    assert len(merged) == len(cents) < len(b.distribution)  # 77.8 came twice
    assert sum(merged.values()) == pytest.approx(sum(b.distribution.values()), abs=1e-15)
    assert all(round(v * 100) / 100 == v for v in merged)


def test_amounts_beyond_the_cent_stop_the_run():
    with pytest.raises(ValueError, match="strayed from the cent"):
        engine.simulate(10**14, 10**13, 10**13, variant="simulated", sessions=100, seed=1)


@pytest.mark.parametrize(
    "keys, masses, n",
    [
        ([0], [1.0], 5),  # never ahead: a total of 0 is even
        ([-1, 1], [0.5, 0.5], 2),  # half the pairs cancel out exactly
        ([-3, 1], [0.25, 0.75], 3),
        ([-2, 3], [0.5, 0.5], 2),
        ([5, -7, 2, -1, 0], [0.1, 0.3, 0.2, 0.25, 0.15], 10),
        ([-1000, 1, 2, 50], [0.01, 0.59, 0.3, 0.1], 40),
    ],
)
def test_the_engine_convolution_holds_the_exact_chance(keys, masses, n):
    value, error = odds.ahead(keys, masses, n)
    exact = exact_ahead(dict(zip(keys, masses, strict=True)), n)
    assert abs(Fraction(value) - exact) <= Fraction(error)
    assert error < 1e-9  # far below any printed digit


def test_a_convolution_too_wide_is_refused():
    with pytest.raises(ValueError, match="too many units"):
        odds.ahead([0, 1 << 20], [0.5, 0.5], 1000)


@pytest.mark.parametrize("settings", [(10**12, 10**9, 10**12), (10**12 + 0.37, 0.05, 10**12)])
def test_the_largest_settings_count_results(settings):
    run = engine.simulate(*settings, variant="simulated", sessions=20_000, seed=1)
    assert run.decimals == 2
    mean = sum(run.amount(k) * n for k, n in run.distribution.items()) / run.sessions
    # The mean of the doubles' results, each off by up to a double's spacing at 10^12.
    assert mean == pytest.approx(run.expected_result.value, rel=1e-6, abs=2.5e-4)
