"""Reference leaks: many repeated calls of every exported function, on its
success path and on each of its error paths, leave the interpreter's count of
allocated blocks and the reference counts of the argument objects where they
were."""

from __future__ import annotations

import gc
import itertools
import sys

import pytest

import Brindle_Daroror as bd
from conftest import UNDECODABLE
from hostscript import SCRIPT, VirtualClock
from registration_module import MODULE, reg

MAX_ROUNDS = 12


class Sink:
    """Standard output that keeps nothing."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass


def fresh(value):
    """A new object equal to `value` (not a cached or immortal one), so that its
    reference count says something."""
    if isinstance(value, str):
        return "".join(list(value))
    if isinstance(value, float):
        return float(repr(value))
    if isinstance(value, list):
        return [fresh(v) for v in value]
    return value


def growth(call, args, calls, enough):
    """(allocated blocks, [reference counts of args]) gained over `calls` calls.

    The block figure is the smallest of up to MAX_ROUNDS rounds, stopping at the
    first one below `enough`: caches and free lists that fill up over the first
    rounds settle, while a leak shows in every round."""

    def run():
        for _ in range(calls):
            call(*args)

    run()  # warm-up: first-use caches, interned names
    gc.collect()
    refs = [sys.getrefcount(a) for a in args]
    best = None
    for _ in range(MAX_ROUNDS):
        gc.collect()
        before = sys.getallocatedblocks()
        run()
        gc.collect()
        gained = sys.getallocatedblocks() - before
        best = gained if best is None else min(best, gained)
        if best < enough:
            break
    after = [sys.getrefcount(a) for a in args]  # counted the same way as `refs`
    return best, [a - r for a, r in zip(after, refs)]


def quiet(fn, error=None):
    """fn with stdout discarded; `error` is the exception it must raise, if any."""

    def call(*args, **kwargs):
        SCRIPT.calls.clear()
        SCRIPT.raw_args.clear()
        saved, sys.stdout = sys.stdout, Sink()
        try:
            fn(*args, **kwargs)
        except Exception as e:  # noqa: BLE001
            assert error is not None and isinstance(e, error), e
        else:
            assert error is None, f"{fn} raised nothing"
        finally:
            sys.stdout = saved

    return call


def assert_no_leak(call, args, calls=200):
    # A leak of one object per call shows `calls` blocks at least.
    enough = calls // 4
    blocks, refs = growth(call, args, calls, enough)
    assert refs == [0] * len(args)
    assert blocks < enough, f"{blocks} blocks after {calls} calls"


class Raises(Exception):
    pass


def raiser(*args):
    raise Raises("host")


@pytest.fixture
def host(monkeypatch):
    SCRIPT.reset()
    monkeypatch.setattr(bd, "time", VirtualClock())
    yield SCRIPT
    SCRIPT.reset()


CATALOGUE = [[(6 * k - 5, 6 * k - 1), (6 * k - 4, 6 * k)] for k in range(1, 7)]


@pytest.mark.parametrize(
    "squares,kwargs,error",
    [
        (CATALOGUE, {}, None),
        ([[(1, 5)], []], {}, IndexError),  # random.choice of an empty group
        ([[(1, 5)], 7], {}, TypeError),  # a group that is not a sequence
        (7, {}, TypeError),  # not iterable
        (CATALOGUE, {"squares": 1}, TypeError),  # binding: multiple values
        (CATALOGUE, {"bogus": 1}, TypeError),  # binding: unexpected keyword
    ],
)
def test_choose_random_couples(squares, kwargs, error):
    args = [fresh(squares)] if not isinstance(squares, int) else [squares]
    assert_no_leak(lambda s: quiet(bd.choose_random_couples, error)(s, **kwargs), args)


def test_choose_random_couples_with_a_failing_random(monkeypatch):
    class Random:
        choice = staticmethod(raiser)

    monkeypatch.setattr(bd, "random", Random)
    assert_no_leak(quiet(bd.choose_random_couples, Raises), [fresh(CATALOGUE)])


def strategy_args(initial=1000.5, goal=100.0, max_loss=500.0, live=True):
    return [
        fresh("casino"),
        fresh("table"),
        fresh("EUR"),
        fresh(0.5),
        fresh(initial),
        fresh(goal),
        fresh(max_loss),
        fresh("n"),
        fresh("me@example.org"),
        fresh("v2"),
        live,
    ]


# (responders, settings, error). Every pass bets and settles unless told otherwise.
PLAYING = {"can_I_bet": True, "bet_time_closed": True, "find_best_combination": {5: 1, 1: 2}}
STRATEGY_CASES = [
    # With max_loss 30 the first stake is not affordable: the session ends at once.
    pytest.param({}, {"max_loss": 30.0}, None, id="no-bet"),
    pytest.param(dict(PLAYING, result_check=2), {}, None, id="five-wins"),
    pytest.param(
        dict(PLAYING, result_check=itertools.cycle([0, 0, 2])), {}, None, id="losses-and-wins"
    ),
    pytest.param(dict(PLAYING, result_check="2"), {}, None, id="result-is-a-str"),
    pytest.param(
        dict(PLAYING, is_light=itertools.cycle([True, True, False])), {}, None, id="light-wait"
    ),
    pytest.param(dict(PLAYING, result_check=2), {"live": False}, None, id="no-window"),
    pytest.param({"max_bets": [1, 2, 3]}, {}, IndexError, id="max-bets-too-short"),
    pytest.param({"max_bets": raiser}, {}, Raises, id="max-bets-raises"),
    pytest.param(dict(PLAYING, click_on_square=raiser), {}, Raises, id="click-raises"),
    pytest.param(
        dict(PLAYING, find_best_combination=None), {}, AttributeError, id="combination-none"
    ),
    pytest.param(dict(PLAYING, find_best_combination={1: 1.5}), {}, TypeError, id="count-not-int"),
    pytest.param(dict(PLAYING, result_check=raiser), {}, Raises, id="result-raises"),
    pytest.param({"save_data": raiser}, {"max_loss": 30.0}, Raises, id="save-data-raises"),
    pytest.param({"update_graph": raiser}, {}, Raises, id="window-raises"),
    pytest.param({}, {"goal": "100"}, TypeError, id="goal-not-a-number"),
    pytest.param({}, {"initial": None}, TypeError, id="balance-none"),
]


@pytest.mark.parametrize("responders,settings,error", STRATEGY_CASES)
def test_strategy(host, responders, settings, error):
    for name, responder in responders.items():
        host.on(name, responder)
    assert_no_leak(quiet(bd.Brindle_Daroror_Strategy, error), strategy_args(**settings), calls=60)


@pytest.mark.parametrize("kwargs", [{"bogus": 1}, {"casino": 1}], ids=["unexpected", "multiple"])
def test_strategy_binding_errors(host, kwargs):
    assert_no_leak(
        lambda *a: quiet(bd.Brindle_Daroror_Strategy, TypeError)(*a, **kwargs), strategy_args()
    )


@pytest.mark.parametrize(
    "wheel,settings,error",
    [
        (1, (1000.5, 100.0, 500.0), None),  # "yes" after five wins
        (0, (1000.5, 100.0, 500.0), None),  # "no" after three losses
        (itertools.cycle([0, 1, 3, 35]), (1000.5, 100.0, 5000.0), None),
        ("1", (1000.5, 100.0, 500.0), None),  # a winning number of the wrong kind loses
        (raiser, (1000.5, 100.0, 500.0), Raises),
        (1, (1000.5, "100", 500.0), TypeError),
        (1, (1000.5, 100.0, None), TypeError),
    ],
    ids=["wins", "losses", "mixed", "str-number", "wheel-raises", "bad-goal", "bad-max-loss"],
)
def test_simulator(host, wheel, settings, error):
    host.on("spin_wheel", wheel)
    args = [fresh(0.5)] + [fresh(v) for v in settings]
    assert_no_leak(quiet(bd.Brindle_Daroror_Simulator, error), args)


def test_simulator_binding_error(host):
    assert_no_leak(
        lambda *a: quiet(bd.Brindle_Daroror_Simulator, TypeError)(*a, mode=1),
        [fresh(0.5), fresh(1000.5), fresh(100.0)],
    )


PERCENTAGE_ARGS = (0.5, 1000.5, 100.0, 500.0, "user")


@pytest.mark.parametrize(
    "wheel,quiet_flag,error",
    [
        (itertools.cycle([0, 1, 1, 2, 35, 0]), True, None),
        (0, False, None),  # prints its message
        (raiser, True, Raises),  # the first run fails
    ],
)
def test_percentage_with_its_own_simulator(host, wheel, quiet_flag, error):
    host.on("spin_wheel", wheel)
    args = [fresh(v) for v in PERCENTAGE_ARGS] + [quiet_flag]
    # 10000 sessions a call: a leak per session would show at once.
    assert_no_leak(quiet(bd.Brindle_Daroror_Percentage, error), args, calls=8)


class Outcome:
    """A simulator result that compares oddly with "yes"."""

    def __init__(self, equal):
        self.equal = equal

    def __eq__(self, other):
        if self.equal is Raises:
            raise Raises("eq")  # a new one each time: a raised error keeps its traceback
        return self.equal

    __hash__ = object.__hash__


@pytest.mark.parametrize(
    "outcomes,error",
    [
        (["yes", "no", "no"], None),
        ([Outcome(1.5), "yes"], None),  # an equality result that is not a bool
        ([Outcome(None), "yes"], TypeError),  # None + int
        ([Outcome(Raises)], Raises),
    ],
    ids=["strings", "odd-equality", "none-equality", "equality-raises"],
)
def test_percentage_with_a_replaced_simulator(host, monkeypatch, outcomes, error):
    answers = itertools.cycle(outcomes)
    monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", lambda *a: next(answers))
    args = [fresh(v) for v in PERCENTAGE_ARGS] + [True]
    assert_no_leak(quiet(bd.Brindle_Daroror_Percentage, error), args, calls=8)


@pytest.mark.parametrize(
    "base_units,percentage,error",
    [
        ([1, 2, 5], lambda *a: 12.5, None),
        ([200, 500], None, None),  # nothing eligible, nothing simulated
        ([], lambda *a: 12.5, ValueError),  # max() of nothing
        ([1, "2"], lambda *a: 12.5, TypeError),  # not comparable with the settings
        ((x for x in [1]), lambda *a: 12.5, None),  # replaced per call below
        (raiser, None, Raises),
        ([1], raiser, Raises),
    ],
    ids=[
        "eligible",
        "none-eligible",
        "empty",
        "bad-unit",
        "generator",
        "host-raises",
        "percentage-raises",
    ],
)
def test_optimal_base_unit(host, monkeypatch, base_units, percentage, error):
    if percentage is not None:
        monkeypatch.setattr(bd, "Brindle_Daroror_Percentage", percentage)
    if not isinstance(base_units, (list, tuple)) and not callable(base_units):
        # A generator is iterable but cannot be indexed by position.
        base_units, error = (lambda *a: (x for x in [1])), TypeError
    host.on("get_base_units", base_units)
    args = [
        fresh("casino"),
        fresh("table"),
        fresh("EUR"),
        fresh(1000.5),
        fresh(100.0),
        fresh(500.0),
        fresh("user"),
    ]
    assert_no_leak(quiet(bd.Brindle_Daroror_Optimal_Base_Unit, error), args)


def test_optimal_base_unit_with_the_real_percentage(host):
    host.on("get_base_units", [0.5, 1])
    args = [
        fresh("casino"),
        fresh("table"),
        fresh("EUR"),
        fresh(1000.5),
        fresh(100.0),
        fresh(500.0),
        fresh("user"),
    ]
    assert_no_leak(quiet(bd.Brindle_Daroror_Optimal_Base_Unit), args, calls=4)


# --- the registration module --------------------------------------------------------------


@pytest.fixture
def page(tmp_path):
    """A function that (re)writes the page and returns its path."""
    path = tmp_path / "page.txt"

    def write(data=b"a\nkey\nb\nfunction f() {\n  x\n}\n"):
        path.write_bytes(data)
        return path

    return write


EDITS = [
    ("delete_line_from_file", ("b",)),
    ("add_code_after_line", ("\nX\n", "key")),
    ("add_code_after_two_lines", ("X\n", "key")),
    ("add_code_after_three_lines", ("X", "key")),
]


@pytest.mark.parametrize("name,args", EDITS)
@pytest.mark.parametrize(
    "case",
    ["rewrite", "no-change", "missing-file", "bad-path", "undecodable", "bad-argument", "binding"],
)
def test_line_editing(page, tmp_path, name, args, case):
    fn = getattr(reg, name)
    args = [fresh(a) for a in args]
    if case == "no-change":
        args[-1] = fresh("absent")  # no target found / no line to delete
    elif case == "bad-argument":
        args[-1] = 17  # not a text: an ordinary error, printed
    path = {"missing-file": tmp_path / "missing.txt", "bad-path": 1}.get(case, str(page()))
    if case == "undecodable":
        page(b"key\n" + UNDECODABLE + b"\n")

    def call(p, *a):
        if case == "rewrite":
            page()
        if case == "binding":
            quiet(fn, TypeError)(p, *a, bogus=1)
        else:
            quiet(fn)(p, *a)

    assert_no_leak(call, [path, *args], calls=100)


@pytest.mark.parametrize(
    "case,error",
    [
        ("rewrite", None),
        ("missing-file", FileNotFoundError),
        ("bad-path", TypeError),
        ("bad-marker", TypeError),
        ("undecodable", UnicodeDecodeError),
        ("binding", TypeError),
    ],
)
def test_delete_blocks_from_file(page, tmp_path, case, error):
    markers = [fresh("function f"), 3] if case == "bad-marker" else [fresh("function f")]
    path = {"missing-file": tmp_path / "missing.txt", "bad-path": 1}.get(case, str(page()))
    if case == "undecodable":
        page(b"key\n" + UNDECODABLE + b"\n")

    def call(p, m):
        if case == "rewrite":
            page()
        if case == "binding":
            quiet(reg.delete_blocks_from_file, error)(p, m, start=1)
        else:
            quiet(reg.delete_blocks_from_file, error)(p, m)

    assert_no_leak(call, [path, markers], calls=100)


@pytest.mark.parametrize("name", ["Brindle_Daroror", MODULE])
def test_reimport(name):
    import importlib

    module = sys.modules[name]

    def reimport():
        del sys.modules[name]
        assert importlib.import_module(name) is module

    assert_no_leak(reimport, [], calls=200)
