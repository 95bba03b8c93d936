"""Random calls of the five strategy functions with hostile arguments and a
host whose operations answer with the wrong kinds. Whatever happens, the call
returns or raises an ordinary exception that carries the function's traceback
entry; the interpreter survives."""

from __future__ import annotations

import contextlib
import itertools
import traceback
from decimal import Decimal
from fractions import Fraction

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

import Brindle_Daroror as bd
from hostile import HOSTILE, NUMBERS, Boom
from hostscript import SCRIPT, VirtualClock

FUZZ = settings(
    max_examples=300,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much],
)
# The analysis functions run up to 10000 sessions a call when the values are sane.
FUZZ_SLOW = settings(FUZZ, max_examples=60)

# Host calls allowed per example; a session that would run on (a table that is
# always light, a chip count of 10**20) is stopped by an ordinary error.
BUDGET = 3000


class Exhausted(Exception):
    pass


@st.composite
def spoiled(draw, sane: dict, pools: dict, at_most: int = 2):
    """`sane` with up to `at_most` entries replaced by values drawn from their pool,
    so that every call gets far enough to meet the hostile value."""
    out = dict(sane)
    for key in draw(st.lists(st.sampled_from(sorted(pools)), max_size=at_most, unique=True)):
        out[key] = draw(pools[key])
    return out


def cycling(values):
    """A responder cycling through a drawn list of answers from `values`."""
    return st.lists(values, min_size=1, max_size=6).map(itertools.cycle)


AMOUNT = st.one_of(NUMBERS, HOSTILE)
# Chip values, as mapping keys: anything hashable.
CHIPS = st.one_of(
    st.integers(),
    st.floats(),
    st.text(max_size=3),
    st.sampled_from([Decimal("5"), Fraction(1, 2), None, True, complex(1, 1)]),
)
TRUTHS = cycling(st.one_of(st.booleans(), HOSTILE))
SANE_RESULTS = cycling(st.sampled_from([2, 5, 0, 36, 11, 2.0]))

STRATEGY_ARGS = dict(
    casino="c",
    table="t",
    currency="EUR",
    base_unit=1,
    initial_balance=1000,
    goal=100,
    max_loss=500,
    number=0,
    to_addr="me@example.org",
    version="v",
    liveStats=True,
)
STRATEGY_ARG_POOLS = {
    name: AMOUNT if name in ("initial_balance", "goal", "max_loss") else HOSTILE
    for name in STRATEGY_ARGS
}


class Combination:
    """A chip combination whose items() answers `pairs` (any shape)."""

    def __init__(self, pairs):
        self.pairs = pairs

    def items(self):
        if isinstance(self.pairs, Exception):
            raise self.pairs
        return self.pairs

    def __repr__(self):
        return f"Combination({self.pairs!r})"


ODD_ITEMS = [
    [(1,)],
    [1],
    [(1, 2, 3)],
    [[5, 1]],
    "ab",
    ["ab"],
    None,
    7,
    iter([(1, 1), 3]),
    [(None, 1)],
    [(1, None)],
    (x for x in [(1, 1)]),
]

# can_I_bet and bet_time_closed always true: every pass bets and settles.
STRATEGY_HOST = {
    "max_bets": [1, 5, 10, 50, 100, 1000],
    "is_light": False,
    "can_I_bet": True,
    "bet_time_closed": True,
    "find_best_combination": {5: 1, 1: 2},
    "result_check": 2,
}
STRATEGY_HOST_POOLS = {
    "max_bets": st.one_of(
        st.sampled_from([[1, 2, 3], [], None, "abcdefg", (0,) * 6, [1, 5, 10, 50, 100, 10.0]]),
        st.lists(AMOUNT, min_size=6, max_size=7),
        HOSTILE,
    ),
    "is_light": TRUTHS,
    "can_I_bet": TRUTHS,
    "bet_time_closed": TRUTHS,
    "find_best_combination": cycling(
        st.one_of(
            st.sampled_from(
                [
                    {},
                    None,
                    {1: 1.5},
                    {1: -1},
                    [(1, 1)],
                    {1: True},
                    {1: 10**20},
                    {1: complex(1, 0)},
                    {None: 1},
                ]
            ),
            st.dictionaries(CHIPS, st.one_of(st.integers(-1, 3), HOSTILE), max_size=2),
            st.sampled_from(ODD_ITEMS).map(Combination),
            HOSTILE,
        )
    ),
    "result_check": cycling(st.one_of(st.sampled_from([2, 0, "2", None, b"2", 2.0]), HOSTILE)),
}
# Operations whose result is ignored or only passed on may answer anything.
for _name in (
    "mute",
    "speak_message",
    "click_at_base_unit",
    "click_on_square",
    "format_time",
    "save_balance",
    "save_data",
    "send_email",
    "update_graph",
    "keep_alive",
    "run",
):
    STRATEGY_HOST_POOLS[_name] = cycling(HOSTILE)
    STRATEGY_HOST[_name] = None


@contextlib.contextmanager
def scripted_host(responders):
    """The scripted host with `responders`, a virtual clock and a call budget."""
    SCRIPT.reset()
    for name, responder in responders.items():
        SCRIPT.on(name, responder)
    calls = 0
    original = SCRIPT.call

    def call(name, *args, **kwargs):
        nonlocal calls
        calls += 1
        if calls > BUDGET:
            raise Exhausted(name)
        return original(name, *args, **kwargs)

    saved = {
        name: getattr(bd, name)
        for name in ("time", "Brindle_Daroror_Simulator", "Brindle_Daroror_Percentage")
    }
    SCRIPT.call = call
    bd.time = VirtualClock()
    try:
        yield
    finally:
        del SCRIPT.call
        for name, value in saved.items():
            setattr(bd, name, value)
        SCRIPT.reset()


def survives(fn, *args):
    """Calls fn; a failure must be an ordinary exception with fn's entry."""
    try:
        fn(*args)
    except Exception as e:  # noqa: BLE001 - any ordinary error is acceptable
        names = [entry.name for entry in traceback.extract_tb(e.__traceback__)]
        assert f"Brindle_Daroror.{fn.__name__}" in names, (type(e), e, names)
        return e
    return None


def record(error):
    event("returned" if error is None else f"raised {type(error).__name__}")


@FUZZ
@given(
    squares=st.one_of(
        HOSTILE,
        st.lists(st.one_of(HOSTILE, st.lists(HOSTILE, max_size=3)), max_size=7),
    )
)
def test_choose_random_couples(squares):
    record(survives(bd.choose_random_couples, squares))


@FUZZ
@given(
    args=spoiled(STRATEGY_ARGS, STRATEGY_ARG_POOLS),
    host=spoiled(STRATEGY_HOST, STRATEGY_HOST_POOLS, at_most=3),
)
def test_strategy(args, host):
    with scripted_host(host):
        record(survives(bd.Brindle_Daroror_Strategy, *args.values()))
        event(f"placed a bet: {'click_on_square' in SCRIPT.names()}")


SIM_ARGS = dict(base_unit=1, initial_balance=1000, goal=100, max_loss=500)
SIM_POOLS = {
    "base_unit": HOSTILE,
    "initial_balance": AMOUNT,
    "goal": AMOUNT,
    "max_loss": AMOUNT,
    "wheel": cycling(st.one_of(st.sampled_from([1, 0, 35, 3, 1.0, "1", None]), HOSTILE)),
}


@FUZZ
@given(args=spoiled(dict(SIM_ARGS, wheel=itertools.cycle([1, 0, 35])), SIM_POOLS))
def test_simulator(args):
    wheel = args.pop("wheel")
    with scripted_host({"spin_wheel": wheel}):
        record(survives(bd.Brindle_Daroror_Simulator, *args.values()))


def _hostile_simulator(outcomes):
    answers = itertools.cycle(outcomes)
    return lambda *args: next(answers)


def _failing_simulator(*args):
    raise Boom("simulator")


PERCENTAGE_POOLS = dict(
    SIM_POOLS,
    username=HOSTILE,
    quiet=HOSTILE,
    # The simulator as the module namespace resolves it at every run.
    simulator=st.one_of(
        st.just(_failing_simulator),
        st.lists(st.one_of(st.sampled_from(["yes", "no"]), HOSTILE), min_size=1, max_size=4).map(
            _hostile_simulator
        ),
    ),
)


@FUZZ_SLOW
@given(
    args=spoiled(
        dict(SIM_ARGS, username=None, quiet=True, simulator=None, wheel=itertools.cycle([0])),
        PERCENTAGE_POOLS,
    )
)
def test_percentage(args):
    wheel, simulator = args.pop("wheel"), args.pop("simulator")
    with scripted_host({"spin_wheel": wheel}):
        if simulator is not None:
            bd.Brindle_Daroror_Simulator = simulator
        record(survives(bd.Brindle_Daroror_Percentage, *args.values()))


OPTIMAL_ARGS = dict(
    casino="c",
    table="t",
    currency="EUR",
    initial_balance=1000,
    goal=100,
    max_loss=500,
    username=None,
)
OPTIMAL_POOLS = dict(
    {
        name: AMOUNT if name in ("initial_balance", "goal", "max_loss") else HOSTILE
        for name in OPTIMAL_ARGS
    },
    base_units=st.one_of(
        st.sampled_from([[], [200, 500], (1,), "125", [1.0, 10**400], [float("nan"), 1]]),
        st.lists(st.one_of(st.integers(0, 5), AMOUNT), max_size=4),
        st.lists(st.integers(0, 5), max_size=4).map(lambda xs: (x for x in xs)),  # not indexable
        HOSTILE,
    ),
    percentages=st.lists(
        st.one_of(st.sampled_from([0.0, 50.0, 100.0]), HOSTILE), min_size=1, max_size=4
    ),
)


@FUZZ
@given(
    args=spoiled(dict(OPTIMAL_ARGS, base_units=[1, 2, 5], percentages=[10.0, 30.0]), OPTIMAL_POOLS)
)
def test_optimal_base_unit(args):
    base_units = args.pop("base_units")
    percentages = itertools.cycle(args.pop("percentages"))
    with scripted_host({"get_base_units": base_units}):
        # The percentage as the module namespace resolves it for every base unit.
        bd.Brindle_Daroror_Percentage = lambda *a: next(percentages)
        record(survives(bd.Brindle_Daroror_Optimal_Base_Unit, *args.values()))


@pytest.mark.parametrize(
    "value,error",
    [(10**400, OverflowError), (float("nan"), None), (float("inf"), None), (-0.0, None)],
)
def test_extreme_settings_end_the_session_or_fail_cleanly(value, error):
    # The same extreme number in every amount, with a host that never opens bets.
    with scripted_host({}):
        raised = survives(
            bd.Brindle_Daroror_Strategy,
            "c",
            "t",
            "EUR",
            1,
            value,
            value,
            value,
            0,
            "to",
            "v",
            False,
        )
        if error is None:
            assert raised is None and SCRIPT.names()[-1] == "send_email"
        else:
            assert isinstance(raised, error)


def _rebinding(name, replacement, after):
    """A host wheel that, at its `after`-th spin, rebinds (or with None deletes)
    a name of the module namespace in the middle of the run."""
    spins = itertools.count(1)

    def spin():
        if next(spins) == after:
            if replacement is None:
                delattr(bd, name)
            else:
                setattr(bd, name, replacement)
        return 0

    return spin


class Wheel:
    @staticmethod
    def spin_wheel():
        return 1


@pytest.mark.parametrize(
    "name,replacement,error",
    [
        ("Brindle_Daroror_Simulator", lambda *a: "yes", None),
        ("Brindle_Daroror_Simulator", None, NameError),
        ("Percentages", Wheel, None),
        ("Percentages", None, NameError),
    ],
)
def test_names_rebound_during_a_percentage_run(name, replacement, error):
    # The loop remembers these lookups; a change of the namespace must reach it at once.
    with scripted_host({"spin_wheel": _rebinding(name, replacement, 100)}):
        saved = getattr(bd, name)
        try:
            raised = survives(bd.Brindle_Daroror_Percentage, 1, 1000, 100, 500, None, True)
            if error is None:
                assert raised is None
                # A new wheel serves the very next spin; a new simulator the next
                # run (three losing spins a session: the one in progress ends at 102).
                expected = 102 if name == "Brindle_Daroror_Simulator" else 100
                assert SCRIPT.names().count("spin_wheel") == expected
            else:
                assert isinstance(raised, error)
        finally:
            setattr(bd, name, saved)
