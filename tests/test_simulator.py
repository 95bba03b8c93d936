"""Brindle_Daroror_Simulator: one session against the scripted wheel."""

import functools
import itertools
import sys
import traceback
import types
import weakref
from decimal import Decimal
from fractions import Fraction

import pytest

import Percentages
from brindle_probe import probe
from session_model import simulate


def spins(host):
    return len(host.of("spin_wheel"))


def scripted(numbers):
    return iter(list(numbers))


def always(n):
    return lambda: itertools.repeat(n)


# (wheel, initial_balance, goal, max_loss, result, spins played)
WORKED = [
    (always(1), 1000, 100, 500, "yes", 5),
    (always(0), 1000, 100, 500, "no", 3),
    (always(0), 1000, 0, 500, "yes", 0),
    (always(0), 1000.25, 0, 500, "yes", 0),
    (always(0), 1000, 100, 30, "no", 0),
    (always(0), 1000, 100, 40, "no", 1),
    (always(35), 1000, 100, 500, "yes", 5),
    *[(always(n), 1000, 100, 500, "no", 3) for n in (3, 6, 36, 0)],
    # a win after two losses leaves nine entries of 10.0 and then 40.0
    (lambda: iter([0, 0, 1] + [1] * 20), 1000, 100, 500, "yes", 8),
]


@pytest.mark.parametrize("wheel, ib, goal, max_loss, expected, played", WORKED)
def test_worked_examples(bd, host, wheel, ib, goal, max_loss, expected, played):
    host.on("spin_wheel", wheel())
    assert bd.Brindle_Daroror_Simulator(1, ib, goal, max_loss) == expected
    assert spins(host) == played
    assert host.of("spin_wheel") == [()] * played


@pytest.mark.parametrize("fast", [True, False])
def test_session_state_after_the_worked_examples(fast):
    reached, balance, entries, played = probe.session(1000, 100, 500, [1] * 5, fast)
    assert (reached, balance, entries, played) == (True, 1100.0, [], 5)
    reached, balance, entries, played = probe.session(1000, 100, 500, [0] * 3, fast)
    assert (reached, balance, played) == (False, 640.0, 3)
    assert entries == [10.0] * 10 + [40.0, 100.0, 220.0]


@pytest.mark.parametrize("fast", [True, False])
@pytest.mark.parametrize(
    "numbers, tail",
    [
        # the sixth loss stakes exactly 500.0 > 4 x goal: split into two halves
        ([0] * 6, [230.0, 230.0, 240.0, 240.0, 250.0, 250.0]),
        # a loss of exactly 400.0 == 4 x goal is appended whole; on the way the
        # single entries 10.0 and 40.0 are staked at 40.0 and 160.0
        ([0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0], [40.0, 160.0, 400.0]),
    ],
)
def test_split_threshold_is_four_times_the_goal(numbers, tail, fast):
    reached, balance, entries, played = probe.session(100_000, 100, 100_000, numbers, fast)
    assert entries[-len(tail) :] == tail
    assert reached is None and played == len(numbers)
    assert all(type(e) is float for e in entries)


@pytest.mark.parametrize("fast", [True, False])
def test_single_entry_is_staked_at_four_times_itself(fast):
    # goal 3: ten entries of 0.3; four wins leave [0.3, 0.3]; a loss of 1.2 and
    # a win leave [0.3]. The numbers then run out at the next spin.
    numbers = [1, 1, 1, 1, 0, 1]
    reached, before_win, entries, played = probe.session(1000, 3, 500, numbers, fast)
    assert (reached, entries, played) == (None, [0.3], 6)
    # that stake was 2 x (0.3 + 0.3) = 1.2: a win pays 3 x 1.2 / 2 and ends the list
    reached, balance, entries, played = probe.session(1000, 3, 500, numbers + [1], fast)
    assert (reached, entries, played) == (True, [], 7)
    assert balance == before_win + 3 * 1.2 / 2
    assert probe.session(1000, 3, 500, numbers + [0], fast)[2] == [0.3, 1.2]


def test_base_unit_is_never_read(bd, host):
    class Untouchable:
        def __getattribute__(self, name):
            raise AssertionError("base_unit was used")

    numbers = [0, 1, 5, 3, 36, 2, 1, 0, 0, 17, 1, 1, 1, 1, 1, 1, 1]
    host.on("spin_wheel", scripted(numbers))
    assert bd.Brindle_Daroror_Simulator(Untouchable(), 1000, 100, 500) == "yes"
    played = spins(host)
    host.reset()
    host.on("spin_wheel", scripted(numbers))
    assert bd.Brindle_Daroror_Simulator(5, 1000, 100, 500) == "yes"
    assert spins(host) == played


class Eq(int):
    """A wheel number whose equality is logged; equal only to `matches`."""

    def __new__(cls, value, matches, log):
        self = super().__new__(cls, value)
        self.matches, self.log = matches, log
        return self

    def __eq__(self, other):
        self.log.append(other)
        return other in self.matches

    __hash__ = int.__hash__


def test_win_is_the_interpreters_list_containment(bd, host):
    log = []
    # compares with the covered numbers in list order and stops at the first match
    host.on("spin_wheel", itertools.repeat(Eq(0, {4}, log)))
    assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "yes"
    assert log[:3] == [1, 2, 4] and len(log) == 3 * spins(host)


@pytest.mark.parametrize(
    "number, won",
    [
        (1.0, True),
        (35.0, True),
        (True, True),
        (Fraction(7), True),
        (Decimal(10), True),
        (3.0, False),
        (0.5, False),
        ("1", False),
        (None, False),
        (2**100 + 1, False),
        (-1, False),
        (False, False),
        (Eq(0, set(), []), False),
    ],
)
def test_number_types_from_the_wheel(bd, host, number, won):
    host.on("spin_wheel", itertools.repeat(number))
    assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == ("yes" if won else "no")
    assert spins(host) == (5 if won else 3)


def frames(exc):
    return [(f.name, f.filename) for f in traceback.extract_tb(exc.__traceback__)]


ENTRY = ("Brindle_Daroror.Brindle_Daroror_Simulator", "Brindle_Daroror")


def test_wheel_error_propagates_with_the_function_entry(bd, host):
    def broken():
        raise LookupError("wheel jammed")

    host.on("spin_wheel", broken)
    with pytest.raises(LookupError, match="wheel jammed") as e:
        bd.Brindle_Daroror_Simulator(1, 1000, 100, 500)
    assert ENTRY in frames(e.value)
    assert frames(e.value).index(ENTRY) == 1  # right below the caller's frame


def test_equality_error_of_a_wheel_number_propagates(bd, host):
    class Bad(int):
        def __eq__(self, other):
            raise ArithmeticError("no equality")

        __hash__ = int.__hash__

    host.on("spin_wheel", itertools.repeat(Bad(1)))
    with pytest.raises(ArithmeticError, match="no equality") as e:
        bd.Brindle_Daroror_Simulator(1, 1000, 100, 500)
    assert ENTRY in frames(e.value)


SETTINGS = [
    (1000, 100, 500),
    (1000.0, 100.0, 500.0),
    (True, True, True),
    (False, False, False),
    (Decimal("1000.005"), Decimal("33"), Decimal("500")),
    (Fraction(2001, 2), Fraction(100), 500),
    (1000, 33.3, 500),
    (999.995, 100, 450.5),
    (10**20, 10**19, 10**19),
    (1000, 100, float("inf")),
    (float("nan"), 100, 500),
]


@pytest.mark.parametrize("ib, goal, max_loss", SETTINGS, ids=repr)
def test_settings_of_each_number_type_follow_the_rules(bd, host, ib, goal, max_loss):
    numbers = [0, 1, 0, 0, 1, 1, 2, 3, 1, 0, 1, 1, 4, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1] * 4
    reached, balance, entries, played = simulate(ib, goal, max_loss, iter(numbers).__next__)
    host.on("spin_wheel", scripted(numbers))
    assert bd.Brindle_Daroror_Simulator(1, ib, goal, max_loss) == ("yes" if reached else "no")
    assert spins(host) == played
    got = probe.session(ib, goal, max_loss, numbers, False)
    assert got[0] == reached and got[3] == played
    assert type(got[1]) is type(balance) and repr(got[1]) == repr(balance)
    assert [(type(e), repr(e)) for e in got[2]] == [(type(e), repr(e)) for e in entries]


@pytest.mark.parametrize(
    "ib, goal, max_loss",
    [
        ("1000", 100, 500),
        (1000, "100", 500),
        (1000, 100, "500"),
        (1000, None, 500),
        (Decimal(1000), 100.0, 500),
        (1000, Decimal(100), 500.0),
        (1000.0, 100, Decimal(500)),
        (Fraction(1000), Decimal(100), 500),
        ([1000], 100, 500),
    ],
    ids=repr,
)
def test_unusual_settings_fail_where_python_fails(bd, host, ib, goal, max_loss):
    with pytest.raises(Exception) as expected:
        simulate(ib, goal, max_loss, lambda: 0)
    host.on("spin_wheel", itertools.repeat(0))
    with pytest.raises(type(expected.value)) as got:
        bd.Brindle_Daroror_Simulator(1, ib, goal, max_loss)
    assert str(got.value) == str(expected.value)
    assert ENTRY in frames(got.value)


class NameAlias:
    """Not a text, but hashed and compared as the text it names."""

    def __init__(self, text):
        self.text = text

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        return other == self.text


class TestHostLookups:
    """`Percentages` and its `spin_wheel` are looked up at every spin."""

    def test_spin_wheel_rebound_during_a_session(self, bd, host, monkeypatch):
        def swap():
            monkeypatch.setattr(Percentages, "spin_wheel", lambda: 0)
            return 1

        host.on("spin_wheel", swap)
        # one win by the scripted wheel, then losses from the replacement
        assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "no"
        assert spins(host) == 1

    def test_percentages_rebound_in_the_module_namespace(self, bd, host, monkeypatch):
        seen = []
        other = types.ModuleType("OtherWheel")
        other.spin_wheel = lambda: seen.append("other") or 0

        def swap():
            monkeypatch.setattr(bd, "Percentages", other)
            return 1

        host.on("spin_wheel", swap)
        assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "no"
        assert spins(host) == 1 and len(seen) >= 1

    def test_non_module_and_module_subclass_hosts(self, bd, host, monkeypatch):
        calls = []
        namespace = types.SimpleNamespace(spin_wheel=lambda: calls.append(1) or 1)
        monkeypatch.setattr(bd, "Percentages", namespace)
        assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "yes"
        assert len(calls) == 5

        class Wheel(types.ModuleType):
            @property
            def spin_wheel(self):
                calls.append(2)
                return lambda: 0

        module = types.ModuleType("Wheel")
        module.spin_wheel = lambda: 1
        monkeypatch.setattr(bd, "Percentages", module)
        assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "yes"
        module.__class__ = Wheel  # the property now shadows the namespace entry
        calls.clear()
        assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "no"
        assert calls == [2, 2, 2]

    def test_a_new_host_module_at_a_freed_ones_address(self, bd, host, monkeypatch):
        # The freed module's namespace lives on (its function's globals), so
        # no watcher sees it go; the new module, often at the same address,
        # must still be looked up afresh.
        def host_module(number):
            module = types.ModuleType("Percentages")
            exec(f"def spin_wheel():\n    return {number}", module.__dict__)
            return module

        # Put back at the end; the bindings below are plain assignments, which
        # keep no reference to the module they replace.
        monkeypatch.setattr(bd, "Percentages", Percentages)
        first = host_module(1)
        bd.Percentages = first
        assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "yes"
        address, namespace = id(first), first.__dict__
        bd.Percentages = Percentages
        del first
        kept = []
        for _ in range(20):
            second = host_module(0)
            if id(second) == address:
                break
            kept.append(second)  # held, so the next one lands elsewhere
        bd.Percentages = second
        assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "no"
        assert namespace["spin_wheel"]() == 1

    @pytest.mark.parametrize("entry", ["simulator", "percentage"])
    def test_an_unbound_wheel_lives_out_its_call_and_no_longer(self, bd, monkeypatch, entry):
        # The wheel drops the last references to its module and to itself; the
        # session must keep both for the call (a C callable is not kept by its
        # own frame) and let both go as soon as the call has returned.
        log = []
        first = types.ModuleType("FirstWheel")
        second = types.ModuleType("SecondWheel")

        def swap():
            bd.Percentages = second
            log.append(("in the call", module_ref() is not None, wheel_ref() is not None))
            return 1

        def after():
            log.append(("after it", module_ref() is None, wheel_ref() is None))
            return 0

        first.spin_wheel = functools.partial(swap)
        second.spin_wheel = after
        module_ref, wheel_ref = weakref.ref(first), weakref.ref(first.spin_wheel)
        monkeypatch.setattr(bd, "Percentages", first)
        del first
        if entry == "simulator":
            assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "no"
        else:
            assert bd.Brindle_Daroror_Percentage(1, 1000, 100, 500, None, True) == 0
        assert log[:2] == [("in the call", True, True), ("after it", True, True)]

    @pytest.mark.parametrize("where", ["result's __eq__", "a setting's __add__"])
    def test_python_code_between_spins_sees_the_wheel_let_go(self, bd, monkeypatch, where):
        # Code that runs after a wheel call and before the next one (a result's
        # own equality test, a setting's own arithmetic) and unbinds the wheel's
        # module frees it there, as a spin's own lookups would have let it go.
        seen = []
        first = types.ModuleType("FirstWheel")
        second = types.ModuleType("SecondWheel")
        second.spin_wheel = lambda: 0
        module_ref = weakref.ref(first)

        def unbind():
            if not seen and bd.Percentages is not second and spun:
                bd.Percentages = second
                seen.append(module_ref() is None)

        class Number(int):
            def __eq__(self, other):
                unbind()
                return int(self) == other

            __hash__ = int.__hash__

        class Balance(int):
            def __add__(self, other):
                unbind()
                return int(self) + other

        spun = []

        def wheel():
            spun.append(1)
            return Number(1) if where == "result's __eq__" else 1

        first.spin_wheel = wheel
        monkeypatch.setattr(bd, "Percentages", first)
        del first
        balance = 1000 if where == "result's __eq__" else Balance(1000)
        assert bd.Brindle_Daroror_Simulator(1, balance, 100, 500) == "no"
        assert seen == [True]

    def test_a_rebound_spin_wheel_goes_when_its_call_returns(self, bd, monkeypatch):
        log = []
        module = types.ModuleType("Wheel")

        def swap():
            module.spin_wheel = after
            log.append(wheel_ref() is not None)
            return 1

        def after():
            log.append(wheel_ref() is None)
            return 0

        module.spin_wheel = functools.partial(swap)
        wheel_ref = weakref.ref(module.spin_wheel)
        monkeypatch.setattr(bd, "Percentages", module)
        assert bd.Brindle_Daroror_Percentage(1, 1000, 100, 500, None, True) == 0
        assert log[:2] == [True, True] and len(log) > 10000

    @pytest.mark.parametrize(
        "rebind", ["attribute", "equal key", "equal key of another type", "deleted and added"]
    )
    def test_a_wheel_that_rewrites_its_module_state(self, bd, monkeypatch, rebind):
        # The wheel keeps a module global of its own up to date at every spin;
        # at the 7th spin it puts another wheel in its place, which the 8th
        # spin must call.
        module = types.ModuleType("Wheel")
        spins = itertools.count(1)

        def wheel():
            module.last = n = next(spins)
            if n == 7:
                if rebind == "attribute":
                    module.spin_wheel = other
                elif rebind == "equal key":
                    module.__dict__["".join(["spin_", "wheel"])] = other
                elif rebind == "equal key of another type":
                    module.__dict__[NameAlias("spin_wheel")] = other  # the entry keeps its key
                else:
                    del module.spin_wheel
                    module.__dict__.update(spin_wheel=other)
            return 1

        def other():
            module.last = 0
            return 0

        module.spin_wheel = wheel
        monkeypatch.setattr(bd, "Percentages", module)
        # 5 wins, then a session of 2 wins and a loss to the other wheel's zeros
        assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "yes"
        assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "no"
        assert next(spins) == 8 and module.last == 0

    @pytest.mark.parametrize("entry", ["simulator", "percentage"])
    def test_a_getattr_that_binds_another_wheel_while_it_looks(self, bd, monkeypatch, entry):
        # The module's __getattr__ binds wheel A, runs a session of its own
        # (which looks A up), and answers this one access with wheel B: the
        # next spin must find A, as every later one.
        calls = []
        module = types.ModuleType("Wheel")

        def a():
            calls.append("A")
            return 1

        def b():
            calls.append("B")
            return 1

        def getattr_(name):
            module.spin_wheel = a
            assert bd.Brindle_Daroror_Simulator(1, 100, 10, 50) == "yes"
            calls.clear()
            return b

        module.__getattr__ = getattr_
        monkeypatch.setattr(bd, "Percentages", module)
        if entry == "simulator":
            assert bd.Brindle_Daroror_Simulator(7, 1000, 100, 500) == "yes"
            assert calls == ["B"] + ["A"] * 4
        else:
            assert bd.Brindle_Daroror_Percentage(7, 1000, 100, 500, None, True) == 100.0
            assert calls[:2] == ["B", "A"] and calls.count("B") == 1

    def test_module_getattr_and_missing_names(self, bd, host, monkeypatch):
        module = types.ModuleType("Lazy")
        module.__getattr__ = lambda name: (lambda: 1) if name == "spin_wheel" else None
        monkeypatch.setattr(bd, "Percentages", module)
        assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "yes"
        monkeypatch.setattr(bd, "Percentages", types.ModuleType("Empty"))
        with pytest.raises(AttributeError, match="spin_wheel"):
            bd.Brindle_Daroror_Simulator(1, 1000, 100, 500)
        monkeypatch.delattr(bd, "Percentages")
        with pytest.raises(NameError, match="name 'Percentages' is not defined") as e:
            bd.Brindle_Daroror_Simulator(1, 1000, 100, 500)
        assert ENTRY in frames(e.value)
        # the builtins are the second place a module-level name is looked up in
        monkeypatch.setattr(sys.modules["builtins"], "Percentages", Percentages, raising=False)
        host.on("spin_wheel", itertools.repeat(1))
        assert bd.Brindle_Daroror_Simulator(1, 1000, 100, 500) == "yes"
