"""Brindle_Daroror_Optimal_Base_Unit: the eligible base unit with the best
percentage, through the percentage resolved by name."""

import itertools
import traceback

import pytest

MESSAGE = "Please wait while calculating the optimal base unit ...\n"
TABLE = ("casino", "table", "EUR")


def frames(exc):
    return [f.name for f in traceback.extract_tb(exc.__traceback__)]


@pytest.fixture
def percentages(bd, monkeypatch):
    """Replaces the percentage by one that answers from a table and logs its calls."""
    calls = []

    def install(answers):
        def percentage(*args, **kwargs):
            calls.append((args, kwargs))
            return answers[args[0]]

        monkeypatch.setattr(bd, "Brindle_Daroror_Percentage", percentage)
        return calls

    return install


@pytest.mark.parametrize(
    "units, settings, answers, expected, simulated",
    [
        ([1, 2, 5], (1000, 100, 500), {1: 60.5, 2: 71.25, 5: 70.0}, (2, 71.25), [1, 2, 5]),
        ([1, 2, 5], (1000, 100, 500), {1: 70.0, 2: 70.0, 5: 70.0}, (1, 70.0), [1, 2, 5]),
        ([200, 500], (1000, 100, 500), {}, (200, 0.0), []),
        ([500, 1], (1000, 100, 500), {1: 0.0}, (500, 0.0), [1]),
        ([500, 1], (1000, 100, 500), {1: 0.01}, (1, 0.01), [1]),
        # each bound is inclusive: goal, then initial_balance, then max_loss
        ([100, 101], (1000, 100, 500), {100: 1.0}, (100, 1.0), [100]),
        ([50, 51], (50, 100, 500), {50: 2.0}, (50, 2.0), [50]),
        ([30, 31], (1000, 100, 30), {30: 3.0}, (30, 3.0), [30]),
        (
            [0.5, 2.5, 1.5],
            (2.5, 2.5, 2.5),
            {0.5: 9.0, 2.5: 9.5, 1.5: 9.5},
            (2.5, 9.5),
            [0.5, 2.5, 1.5],
        ),
    ],
)
def test_choice_and_tie_break(
    bd, host, capsys, percentages, units, settings, answers, expected, simulated
):
    calls = percentages(answers)
    host.on("get_base_units", units)
    result = bd.Brindle_Daroror_Optimal_Base_Unit(*TABLE, *settings, "user")
    assert type(result) is tuple and result == expected
    assert result[0] is units[units.index(expected[0])]
    assert calls == [((unit, *settings, "user", True), {}) for unit in simulated]
    eligible = [unit for unit in units if unit in simulated]  # the host's own objects
    assert all(args[0] is unit and args[5] is True for (args, _), unit in zip(calls, eligible))
    assert host.of("get_base_units") == [TABLE]
    assert capsys.readouterr().out == MESSAGE


def test_eligibility_tests_stop_at_the_first_failure(bd, host, percentages):
    compared = []

    class Unit:
        def __init__(self, name, passes):
            self.name, self.passes = name, passes

        def __le__(self, setting):
            compared.append((self.name, setting))
            return self.passes.pop(0)

    settings = (1000, 100, 500)
    units = [
        Unit("a", [False]),
        Unit("b", [True, 0]),
        Unit("c", [1, True, []]),
        Unit("d", [True, True, True]),
    ]
    percentages({units[3]: 42.0})
    host.on("get_base_units", units)
    assert bd.Brindle_Daroror_Optimal_Base_Unit(*TABLE, *settings, None) == (units[3], 42.0)
    assert compared == [
        ("a", 100),
        ("b", 100),
        ("b", 1000),
        ("c", 100),
        ("c", 1000),
        ("c", 500),
        ("d", 100),
        ("d", 1000),
        ("d", 500),
    ]


def test_percentage_resolved_at_every_unit(bd, host, monkeypatch):
    def first(*args):
        monkeypatch.setattr(bd, "Brindle_Daroror_Percentage", lambda *args: 90.0)
        return 10.0

    monkeypatch.setattr(bd, "Brindle_Daroror_Percentage", first)
    host.on("get_base_units", [1, 2])
    assert bd.Brindle_Daroror_Optimal_Base_Unit(*TABLE, 1000, 100, 500, None) == (2, 90.0)


def test_empty_list_fails_in_max_after_the_line(bd, host, capsys, percentages):
    calls = percentages({})
    host.on("get_base_units", [])
    with pytest.raises(ValueError) as e:
        bd.Brindle_Daroror_Optimal_Base_Unit(*TABLE, 1000, 100, 500, None)
    with pytest.raises(ValueError) as builtin:
        max([])
    assert str(e.value) == str(builtin.value)
    assert "Brindle_Daroror.Brindle_Daroror_Optimal_Base_Unit" in frames(e.value)
    assert calls == [] and capsys.readouterr().out == MESSAGE


def test_one_line_with_the_real_percentage_and_simulator(bd, host, capsys):
    host.on("spin_wheel", itertools.repeat(1))
    host.on("get_base_units", [0.1, 5, 1000, 0.5])
    assert bd.Brindle_Daroror_Optimal_Base_Unit(*TABLE, 1000, 100, 500, None) == (0.1, 100.0)
    assert capsys.readouterr().out == MESSAGE
    assert len(host.of("spin_wheel")) == 3 * 10000 * 5


@pytest.mark.parametrize("units", [(1, 2, 5), range(1, 4)], ids=["tuple", "range"])
def test_any_indexable_sequence_of_units(bd, host, percentages, units):
    percentages({1: 1.0, 2: 3.0, 3: 3.0, 5: 2.0})
    host.on("get_base_units", units)
    assert bd.Brindle_Daroror_Optimal_Base_Unit(*TABLE, 1000, 100, 500, None) == (2, 3.0)


def test_errors_carry_the_function_entries(bd, host, monkeypatch):
    def unavailable(*args):
        raise ConnectionError("host gone")

    host.on("get_base_units", unavailable)
    with pytest.raises(ConnectionError) as e:
        bd.Brindle_Daroror_Optimal_Base_Unit(*TABLE, 1000, 100, 500, None)
    assert frames(e.value)[1] == "Brindle_Daroror.Brindle_Daroror_Optimal_Base_Unit"

    host.on("get_base_units", ["1"])
    with pytest.raises(TypeError, match="'<=' not supported"):
        bd.Brindle_Daroror_Optimal_Base_Unit(*TABLE, 1000, 100, 500, None)

    # a failing simulation leaves through all three functions
    host.on("get_base_units", [1])
    host.on("spin_wheel", unavailable)
    with pytest.raises(ConnectionError) as e:
        bd.Brindle_Daroror_Optimal_Base_Unit(*TABLE, 1000, 100, 500, None)
    assert frames(e.value)[1:4] == [
        "Brindle_Daroror.Brindle_Daroror_Optimal_Base_Unit",
        "Brindle_Daroror.Brindle_Daroror_Percentage",
        "Brindle_Daroror.Brindle_Daroror_Simulator",
    ]
