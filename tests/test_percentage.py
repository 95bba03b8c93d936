"""Brindle_Daroror_Percentage: 10000 runs of the simulator resolved by name."""

import builtins
import functools
import itertools
import math
import random
import traceback
import types
import weakref

import pytest

import Percentages

MESSAGE = "Please wait while calculating the probability ...\n"
SETTINGS = (7, 1000, 100, 500)


def frames(exc):
    return [f.name for f in traceback.extract_tb(exc.__traceback__)]


def scripted_simulator(outcomes, log):
    outcomes = iter(outcomes)

    def simulator(*args, **kwargs):
        log.append((args, kwargs))
        return next(outcomes)

    return simulator


@pytest.mark.parametrize(
    "yes_runs, expected",
    [
        (10000, 100.0),
        (0, 0.0),
        (6543, 65.43),
        (1, 0.01),
        (9999, 99.99),
        (5, 0.05),
    ],
)
def test_share_of_yes_runs(bd, monkeypatch, yes_runs, expected):
    log = []
    outcomes = ["yes"] * yes_runs + ["no"] * (10000 - yes_runs)
    random.Random(yes_runs).shuffle(outcomes)
    monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", scripted_simulator(outcomes, log))
    result = bd.Brindle_Daroror_Percentage(*SETTINGS, "someone", True)
    assert type(result) is float and result == expected
    assert log == [(SETTINGS, {})] * 10000


@pytest.mark.parametrize(
    "outcome, expected",
    [
        ("Yes", 0.0),
        ("yes ", 0.0),
        (None, 0.0),
        (1, 0.0),
        (type("S", (str,), {})("yes"), 100.0),
        # comparisons that give no bool are added as they are: 10000 x 0.5
        (type("H", (), {"__eq__": lambda self, other: 0.5})(), 50.0),
        (type("T", (), {"__eq__": lambda self, other: 3})(), 300.0),
    ],
)
def test_outcome_is_compared_and_added_as_python_does(bd, monkeypatch, outcome, expected):
    monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", lambda *args: outcome)
    assert bd.Brindle_Daroror_Percentage(*SETTINGS, None, True) == expected


def test_mixed_count_keeps_the_machine_count_so_far(bd, monkeypatch):
    half = type("H", (), {"__eq__": lambda self, other: 0.5})()
    outcomes = ["yes"] * 100 + [half] * 10 + ["yes"] * 10 + ["no"] * 9880
    monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", scripted_simulator(outcomes, []))
    assert bd.Brindle_Daroror_Percentage(*SETTINGS, None, True) == round(115 * 100 / 10000, 2)


@pytest.mark.parametrize(
    "quiet, printed",
    [
        (True, ""),
        (1, ""),
        ("no", ""),
        ([0], ""),
        (False, MESSAGE),
        (None, MESSAGE),
        (0, MESSAGE),
        ("", MESSAGE),
        ([], MESSAGE),
    ],
)
def test_message_printed_once_before_the_runs_when_quiet_is_false(
    bd, monkeypatch, capsys, quiet, printed
):
    seen_at_first_run = []

    def simulator(*args):
        if not seen_at_first_run:
            seen_at_first_run.append(capsys.readouterr().out)
        return "yes"

    monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", simulator)
    assert bd.Brindle_Daroror_Percentage(*SETTINGS, None, quiet) == 100.0
    assert seen_at_first_run == [printed]
    assert capsys.readouterr().out == ""


def test_print_is_the_builtin_found_at_import(bd, monkeypatch, capsys):
    monkeypatch.setattr(builtins, "print", lambda *a, **k: pytest.fail("rebound print used"))
    monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", lambda *args: "no")
    assert bd.Brindle_Daroror_Percentage(*SETTINGS, None, False) == 0.0
    assert capsys.readouterr().out == MESSAGE


def test_quiet_whose_truth_test_raises(bd, monkeypatch, capsys):
    class Unclear:
        def __bool__(self):
            raise RuntimeError("cannot say")

    calls = []
    monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", lambda *a: calls.append(a) or "yes")
    with pytest.raises(RuntimeError, match="cannot say") as e:
        bd.Brindle_Daroror_Percentage(*SETTINGS, None, Unclear())
    assert "Brindle_Daroror.Brindle_Daroror_Percentage" in frames(e.value)
    assert calls == [] and capsys.readouterr().out == ""


def test_simulator_resolved_at_every_run(bd, monkeypatch):
    calls = itertools.count(1)

    def first(*args):
        if next(calls) == 100:
            monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", lambda *args: "no")
        return "yes"

    monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", first)
    assert bd.Brindle_Daroror_Percentage(*SETTINGS, None, True) == 1.0
    assert next(calls) == 101


@pytest.mark.parametrize("session", [1, 16, 17, 38])
def test_simulator_rebound_by_the_wheel_takes_over_at_the_next_run(bd, monkeypatch, host, session):
    # Every session of the module's own simulator here takes 5 winning spins;
    # the wheel swaps the simulator in the first spin of the given session.
    replaced = []
    spins = itertools.count(1)

    def wheel():
        if next(spins) == 5 * (session - 1) + 1:
            monkeypatch.setattr(
                bd, "Brindle_Daroror_Simulator", lambda *args: replaced.append(args) or "no"
            )
        return 1

    host.on("spin_wheel", wheel)
    assert bd.Brindle_Daroror_Percentage(*SETTINGS, None, True) == round(session / 100, 2)
    assert len(replaced) == 10000 - session and next(spins) == 5 * session + 1


@pytest.mark.parametrize("found", ["rebound in its module", "made by the module's __getattr__"])
def test_a_wheel_freed_after_its_call_is_freed_before_the_next_run(bd, monkeypatch, found):
    # Freeing the wheel rebinds the simulator: the wheel goes when its call
    # returns, so the second run already calls the replacement.
    monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", bd.Brindle_Daroror_Simulator)
    module = types.ModuleType("Wheel")
    spins = []

    class Wheel:
        def __call__(self):
            spins.append(1)
            self.last_of_the_first_run = len(spins) == 5
            if found == "rebound in its module" and self.last_of_the_first_run:
                module.spin_wheel = lambda: 1
            return 1

        def __del__(self):
            if self.last_of_the_first_run:
                bd.Brindle_Daroror_Simulator = lambda *args: "no"

    if found == "rebound in its module":
        module.spin_wheel = Wheel()
    else:
        module.__getattr__ = lambda name: Wheel()
    monkeypatch.setattr(bd, "Percentages", module)
    assert bd.Brindle_Daroror_Percentage(*SETTINGS, None, True) == 0.01
    assert len(spins) == 5


class Tally:
    """A count that is no number: what it is added to stays itself, and every
    addition runs `hook`."""

    def __init__(self, hook):
        self.hook = hook

    def __radd__(self, other):
        return self

    def __add__(self, other):
        self.hook()
        return self

    def __mul__(self, other):
        return 0


@pytest.mark.parametrize("hook", ["rebinds the simulator", "unbinds the wheel's module"])
def test_a_count_of_its_own_adds_each_run_before_the_next(bd, monkeypatch, hook):
    # A first simulator's result compares to a Tally, so the count becomes
    # one; from then on each addition is Python code, run right after its
    # run and with nothing of that run held.
    own = bd.Brindle_Daroror_Simulator
    spins, log = [], []
    wheel_module = types.ModuleType("Wheel")
    wheel_module.spin_wheel = lambda: spins.append(1) or 1
    other = types.ModuleType("OtherWheel")
    other.spin_wheel = lambda: 0
    module_ref = weakref.ref(wheel_module)
    monkeypatch.setattr(bd, "Percentages", wheel_module)
    del wheel_module

    def add():
        if log:
            return
        if hook == "rebinds the simulator":
            log.append(len(spins))
            bd.Brindle_Daroror_Simulator = lambda *args: "no"
        else:
            bd.Percentages = other
            log.append(module_ref() is None)

    class Result:
        def __eq__(self, other):
            return Tally(add)

    def first(*args):
        bd.Brindle_Daroror_Simulator = own
        return Result()

    monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", first)
    assert bd.Brindle_Daroror_Percentage(*SETTINGS, None, True) == 0
    if hook == "rebinds the simulator":
        # the first addition comes right after the module's own first run of
        # 5 spins, and every later run is the replacement's
        assert log == [5] and len(spins) == 5
    else:
        assert log == [True]


def test_simulator_missing_or_failing(bd, monkeypatch, host):
    monkeypatch.delattr(bd, "Brindle_Daroror_Simulator")
    with pytest.raises(NameError, match="name 'Brindle_Daroror_Simulator' is not defined"):
        bd.Brindle_Daroror_Percentage(*SETTINGS, None, True)
    monkeypatch.undo()

    # the module's own simulator: its error carries both functions' entries
    numbers = itertools.chain([1] * 5 * 20, ["boom"])

    def wheel():
        n = next(numbers)
        if n == "boom":
            raise OSError("wheel offline")
        return n

    host.on("spin_wheel", wheel)
    with pytest.raises(OSError, match="wheel offline") as e:
        bd.Brindle_Daroror_Percentage(*SETTINGS, None, True)
    assert frames(e.value)[1:3] == [
        "Brindle_Daroror.Brindle_Daroror_Percentage",
        "Brindle_Daroror.Brindle_Daroror_Simulator",
    ]
    assert len(host.of("spin_wheel")) == 101


@pytest.mark.parametrize("number, expected", [(1, 100.0), (0, 0.0), (20, 100.0), (33, 0.0)])
def test_module_simulator_against_a_constant_wheel(bd, host, number, expected):
    host.on("spin_wheel", itertools.repeat(number))
    assert bd.Brindle_Daroror_Percentage(*SETTINGS, None, True) == expected
    assert len(host.of("spin_wheel")) == 10000 * (5 if expected else 3)


def test_simulator_passed_as_another_callable_of_the_same_function(bd, monkeypatch, host):
    # a wrapper around the module's own simulator is called through the call protocol
    calls = []
    own = bd.Brindle_Daroror_Simulator

    @functools.wraps(own)
    def wrapper(*args):
        calls.append(args)
        return own(*args)

    monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", wrapper)
    host.on("spin_wheel", itertools.repeat(1))
    assert bd.Brindle_Daroror_Percentage(*SETTINGS, None, True) == 100.0
    assert len(calls) == 10000


def success_probability(initial_balance, goal, max_loss, p=24 / 37):
    """Exact chance that a session reaches its goal, by recursion over the
    session's states (stake list, balance)."""
    states = set()

    @functools.cache
    def chance(entries, balance):
        states.add((entries, balance))
        if not (
            entries
            and balance < initial_balance + goal
            and balance >= initial_balance - max_loss + 2 * (entries[0] + entries[-1])
        ):
            return 1.0 if not entries or balance >= initial_balance + goal else 0.0
        bet = 2 * (entries[0] + entries[-1])
        after = round(balance - bet, 2)
        if bet <= 4 * goal:
            lost = entries + (bet,)
        else:
            half = round(bet / 2, 2)
            lost = entries + (half, round(bet, 2) - half)
        return p * chance(entries[1:-1], after + 3 * bet / 2) + (1 - p) * chance(lost, after)

    probability = chance((round(goal / 10, 2),) * 10, round(initial_balance, 2))
    return probability, len(states)


def test_fair_wheel_matches_the_exact_probability(bd, monkeypatch):
    probability, states = success_probability(1000, 100, 500)
    assert 10 < states < 200
    rng = random.Random(20240601)
    monkeypatch.setattr(Percentages, "spin_wheel", lambda: rng.randrange(37))
    percentage = bd.Brindle_Daroror_Percentage(1, 1000, 100, 500, None, True)
    standard_error = 100 * math.sqrt(probability * (1 - probability) / 10000)
    assert abs(percentage - 100 * probability) <= 4 * standard_error
