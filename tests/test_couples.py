"""choose_random_couples: one random.choice draw per group, in group order."""

import random
import traceback
import types

import pytest

import Brindle_Daroror as bd


def catalogue():
    return [[(6 * k - 5, 6 * k - 1), (6 * k - 4, 6 * k)] for k in range(1, 7)]


@pytest.mark.parametrize("seed", [0, 1, 7, 12345])
def test_picks_what_random_choice_picks(seed):
    squares = catalogue()
    random.seed(seed)
    expected = [random.choice(group) for group in squares]
    random.seed(seed)
    picked = bd.choose_random_couples(squares)
    assert picked == expected
    assert all(any(c is x for x in g) for c, g in zip(picked, squares))
    assert squares == catalogue()  # argument untouched


def test_result_is_a_new_list_of_the_groups_own_objects():
    squares = [[(1, 5)], [(7, 11)]]
    picked = bd.choose_random_couples(squares)
    assert picked == [(1, 5), (7, 11)] and picked[0] is squares[0][0]
    picked.append("x")
    assert squares == [[(1, 5)], [(7, 11)]]


def test_each_couple_about_half_the_time():
    random.seed(99)
    firsts = [0] * 6
    for _ in range(4000):
        for k, couple in enumerate(bd.choose_random_couples(catalogue())):
            assert couple in ((6 * k + 1, 6 * k + 5), (6 * k + 2, 6 * k + 6))
            firsts[k] += couple[0] == 6 * k + 1
    # 4000 draws: the standard deviation of a count is about 32.
    assert all(1850 < f < 2150 for f in firsts)


@pytest.mark.parametrize("squares", [[], (), iter([])])
def test_no_groups_no_draw(squares):
    state = random.getstate()
    assert bd.choose_random_couples(squares) == []
    assert random.getstate() == state


def test_iterator_is_consumed():
    it = iter(catalogue())
    assert len(bd.choose_random_couples(it)) == 6
    assert next(it, None) is None


def test_tuple_groups_and_generators():
    picked = bd.choose_random_couples(g for g in [((1, 5),), ((2, 6),)])
    assert picked == [(1, 5), (2, 6)]


def python_error(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001 - we compare whatever Python raises
        return type(e), str(e)
    raise AssertionError("no error")


@pytest.mark.parametrize(
    "squares",
    [
        5,  # not iterable
        [[(1, 5)], []],  # empty group
        [[(1, 5)], {(2, 6)}],  # group that is not a sequence
        [[(1, 5)], 3],
    ],
)
def test_errors_are_the_interpreters(squares):
    random.seed(5)
    expected = python_error(lambda: [random.choice(g) for g in squares])
    after_python = random.getstate()
    random.seed(5)
    with pytest.raises(expected[0]) as info:
        bd.choose_random_couples(squares)
    assert str(info.value) == expected[1]
    # Draws made before the failure have advanced the generator all the same.
    assert random.getstate() == after_python


def test_random_is_resolved_at_every_draw(monkeypatch):
    calls = []

    class FakeRandom:
        @staticmethod
        def choice(group):
            calls.append(group)
            return group[-1]

    monkeypatch.setattr(bd, "random", FakeRandom)
    squares = catalogue()
    assert bd.choose_random_couples(squares) == [g[-1] for g in squares]
    assert calls == squares


@pytest.mark.parametrize("squares", [[], iter([])])
def test_no_draw_looks_nothing_up(monkeypatch, squares):
    monkeypatch.delattr(bd, "random")
    assert bd.choose_random_couples(squares) == []


@pytest.mark.parametrize("replaced", ["random", "choice"])
def test_a_replacement_made_during_a_draw_is_used_from_the_next_draw(monkeypatch, replaced):
    draws = []

    def later(group):
        draws.append("later")
        return group[1]

    def first(group):
        draws.append("first")
        # Replaces the module's `random`, or only its `choice`, while drawing.
        if replaced == "random":
            monkeypatch.setattr(bd, "random", types.SimpleNamespace(choice=later))
        else:
            chooser.choice = later
        return group[0]

    chooser = types.SimpleNamespace(choice=first)
    monkeypatch.setattr(bd, "random", chooser)
    squares = catalogue()[:3]
    assert bd.choose_random_couples(squares) == [squares[0][0], squares[1][1], squares[2][1]]
    assert draws == ["first", "later", "later"]


def entries(exc):
    return [(f.name, f.filename, f.lineno) for f in traceback.extract_tb(exc.__traceback__)]


def test_error_is_propagated_unchanged_with_the_functions_entry(monkeypatch):
    boom = LookupError("from the host")

    class Raising:
        @staticmethod
        def choice(group):
            raise boom

    monkeypatch.setattr(bd, "random", Raising)
    with pytest.raises(LookupError) as info:
        bd.choose_random_couples([[1]])
    assert info.value is boom
    names = [(name, file) for name, file, _ in entries(info.value)]
    assert ("Brindle_Daroror.choose_random_couples", "Brindle_Daroror") in names
    # The module's entry sits between the caller and the failing Python code.
    assert names.index(("Brindle_Daroror.choose_random_couples", "Brindle_Daroror")) == 1
    assert names[-1][0] == "choice"


def test_binding_errors_point_at_the_definition():
    lines = set()
    for call in (
        lambda: bd.choose_random_couples(),
        lambda: bd.choose_random_couples(x=1),
        lambda: bd.choose_random_couples(1, 2),
    ):
        with pytest.raises(TypeError) as info:
            call()
        (entry,) = [e for e in entries(info.value) if e[1] == "Brindle_Daroror"]
        assert entry[0] == "Brindle_Daroror.choose_random_couples"
        lines.add(entry[2])
    with pytest.raises(TypeError) as info:
        bd.choose_random_couples(5)
    (body_entry,) = [e for e in entries(info.value) if e[1] == "Brindle_Daroror"]
    assert len(lines) == 1 and body_entry[2] not in lines


def test_missing_module_name_is_a_name_error(monkeypatch):
    monkeypatch.delattr(bd, "random")
    with pytest.raises(NameError, match=r"^name 'random' is not defined$"):
        bd.choose_random_couples([[1]])
