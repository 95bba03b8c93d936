"""The engine's exact search of the simulated session against the tests' Fraction oracle."""

import math
import signal
from fractions import Fraction

import pytest

import exact_model
from papertable.odds import engine, exact

FIGURES = ("probability", "result", "staked", "spins")

SETTINGS = [
    (1000, 100, 500),  # the paper table's defaults, on the lattice of quarters
    (1000, 33, 500),  # entries of 3.3: sums off the cent, rounded on the way
    (1000.5, 100, 499.75),
    (999.996, 100, 500),  # a start rounded up to the cent
    (1000.004, 33, 500),  # and down
    (999.996, 100, 0),  # no spin: the start's rounding alone
    (1000, 100, 40),  # one spin
    (1000, 100, 30),  # no spin at all
    (1000, 0, 500),  # goal 0: reached at the start
    (250, 100, 250),  # stakes split above four times the goal
    (777.77, 66.6, 400),
    (12, 0.9, 10),  # tiny stakes, off-cent goal
    (250, 77.77, 180),
    (100.25, 2.5, 90),  # entries of 0.25
    (1000.1, 100, 500),  # a balance in tenths
    (50, 20, 40),
    (3000, 100, 2000),
]


@pytest.mark.parametrize("settings", SETTINGS)
def test_every_figure_is_the_float_nearest_the_exact_fraction(settings):
    model = exact_model.solve(*settings)
    odds = exact.solve(*settings)
    for name in FIGURES:
        assert getattr(odds, name) == float(getattr(model, name)), name
        # The bound on the double-double sums is far below the last printed digit.
        bound = odds.errors[name]
        assert 0 <= bound <= 1e-25 * max(1.0, abs(getattr(odds, name)))
    # Every distinct state is followed, some after different numbers of spins.
    assert odds.states >= model.states


@pytest.mark.parametrize("p", [Fraction(1, 3), Fraction(1, 2), Fraction(0), Fraction(1)])
@pytest.mark.parametrize("settings", [(1000, 33, 500), (250, 100, 250)])
def test_any_chance_of_a_win_is_followed_exactly(settings, p):
    model = exact_model.solve(*settings, p=p)
    odds = exact.solve(*settings, p=p)
    assert [getattr(odds, n) for n in FIGURES] == [float(getattr(model, n)) for n in FIGURES]


def test_a_larger_session_is_exact_too():
    settings = (5000, 50, 2500)  # about 25 000 distinct states
    model = exact_model.solve(*settings)
    odds = exact.solve(*settings)
    assert [getattr(odds, n) for n in FIGURES] == [float(getattr(model, n)) for n in FIGURES]


def test_a_stake_of_zero_can_come_back_to_its_state():
    with pytest.raises(exact_model.Cycle):
        exact_model.solve(1000, 0.01, 10)
    with pytest.raises(exact.ExactUnavailable, match="come back"):
        exact.solve(1000, 0.01, 10)


@pytest.mark.parametrize(
    "limits, message",
    [
        ({"max_states": 500}, "more than 500 session states"),
        ({"max_bytes": 2**20}, "more than 1 MB"),
        ({"max_spins": 10}, "more than 10 spins"),
    ],
)
def test_the_limits_stop_the_search(limits, message):
    with pytest.raises(exact.ExactUnavailable, match=message):
        exact.solve(5000, 50, 2500, **limits)


def test_progress_is_reported_and_an_exception_in_it_stops_the_search():
    seen = []
    exact.solve(5000, 50, 2500, progress=seen.append)
    assert seen[0] == 0 and seen == sorted(seen) and len(seen) > 5

    class Stop(Exception):
        pass

    def stop(states):
        if states:
            raise Stop

    with pytest.raises(Stop):
        exact.solve(5000, 50, 2500, progress=stop)


def test_a_signal_stops_the_search_at_its_next_check():
    seen = []

    def interrupt(states):
        seen.append(states)
        if states:
            signal.raise_signal(signal.SIGINT)

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            exact.solve(5000, 50, 2500, progress=interrupt)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert len(seen) == 2 and seen[1] < 159354  # of the states it would have followed


@pytest.mark.parametrize("value", [math.nan, math.inf])
def test_amounts_that_are_not_finite_give_no_exact_figures(value):
    # A balance of inf or nan ends at once, at a result that is no number.
    with pytest.raises(exact.ExactUnavailable):
        exact.solve(value, 100, 500)


def test_the_amounts_must_be_machine_numbers():
    with pytest.raises(TypeError):
        engine.load().exact(Fraction(1000), 100, 500, 24, 37, 10, 10**6, 10, None)


def reachable(settings, count):
    """Up to `count` states of the session by the oracle's rules, with their successors."""
    balance, goal, max_loss = settings
    start = (tuple([round(goal / 10, 2)] * 10), round(balance, 2))
    seen, order = {start}, [start]
    for lst, bal in order:
        if len(order) >= count:
            break
        if lst and bal < balance + goal and bal >= balance - max_loss + 2 * (lst[0] + lst[-1]):
            for state in exact_model._successors(lst, bal, goal)[1:]:
                if state not in seen:
                    seen.add(state)
                    order.append(state)
    return order


@pytest.mark.parametrize("settings", [(1000, 33, 500), (250, 100, 250), (12, 0.9, 10)])
def test_the_ranges_steps_follow_the_oracles_rules(settings):
    balance, goal, max_loss = settings
    odds = engine.load()
    lst0, bal0, target, floor, threshold = odds.simulated_rules(*settings)
    assert (lst0, bal0) == (tuple([round(goal / 10, 2)] * 10), round(balance, 2))
    assert type(bal0) is type(round(balance, 2))
    assert (target, floor, threshold) == (balance + goal, balance - max_loss, 4 * goal)
    states = reachable(settings, 400)
    items = [(state, 0.5) for state in states]
    after, ended = {}, []
    staked, spins, _, _ = odds.simulated_spin(
        settings, items, 0, len(items), after, 0.25, 0.75, 0.0, 0.0, ended
    )
    expected, banked, bets = {}, [], 0.0
    for lst, bal in states:
        code, bet = odds.simulated_ending(settings, lst, bal)
        reached = not lst or bal >= target
        if not lst or bal >= target or bal < floor + 2 * (lst[0] + lst[-1]):
            assert code == (1 if reached else 2)
            banked.append((bal, 0.5, reached))
            continue
        stake, won, lost = exact_model._successors(lst, bal, goal)
        assert (code, bet) == (0, stake)
        bets += 0.5 * stake
        expected[won] = expected.get(won, 0.0) + 0.5 * 0.25
        expected[lost] = expected.get(lost, 0.0) + 0.5 * 0.75
    assert after == expected and list(after) == list(expected)
    assert ended == banked and staked == bets
    assert spins == 0.5 * (len(states) - len(banked))
