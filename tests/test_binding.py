"""Argument binding of the exported strategy functions: the three TypeError
messages, character for character, and the order in which they are checked."""

import pytest

import Brindle_Daroror as bd

PARAMS = {
    "choose_random_couples": ["squares"],
    "Brindle_Daroror_Strategy": [
        "casino",
        "table",
        "currency",
        "base_unit",
        "initial_balance",
        "goal",
        "max_loss",
        "number",
        "to_addr",
        "version",
        "liveStats",
    ],
    "Brindle_Daroror_Simulator": ["base_unit", "initial_balance", "goal", "max_loss"],
    "Brindle_Daroror_Percentage": [
        "base_unit",
        "initial_balance",
        "goal",
        "max_loss",
        "username",
        "quiet",
    ],
    "Brindle_Daroror_Optimal_Base_Unit": [
        "casino",
        "table",
        "currency",
        "initial_balance",
        "goal",
        "max_loss",
        "username",
    ],
}


def count_msg(name, m):
    n = len(PARAMS[name])
    return f"{name}() takes exactly {n} positional argument{'' if n == 1 else 's'} ({m} given)"


def shapes(name):
    """(args, kwargs, expected message) for calls that must fail in binding."""
    params = PARAMS[name]
    n = len(params)
    first, last = params[0], params[-1]
    full = [object()] * n
    cases = [
        ((), {}, count_msg(name, 0)),
        (full + [1], {}, count_msg(name, n + 1)),
        (full + [1], {"bogus": 1}, count_msg(name, n + 1)),
        (full[:-1], {}, count_msg(name, n - 1)),
        # A missing parameter is reported before a stray keyword.
        (full[:-1], {"bogus": 1}, count_msg(name, n - 1)),
        ((), {"bogus": 1}, count_msg(name, 0)),
        (full, {first: 1}, f"{name}() got multiple values for keyword argument '{first}'"),
        (full, {"bogus": 1}, f"{name}() got an unexpected keyword argument 'bogus'"),
        (full[:-1], {last: 1, "bogus": 2}, f"{name}() got an unexpected keyword argument 'bogus'"),
        # Keywords are examined in the caller's order; the first stray one decides.
        (
            full[:-1],
            {"bogus": 1, last: 2, first: 3},
            f"{name}() got an unexpected keyword argument 'bogus'",
        ),
    ]
    if n > 1:
        cases += [
            (
                full[:-1],
                {first: 1, "bogus": 2, last: 3},
                f"{name}() got multiple values for keyword argument '{first}'",
            ),
            # The count names how many parameters were bound before the missing one.
            (full[:1], {params[2] if n > 2 else "bogus": 1}, count_msg(name, 1)),
            ((), {last: 1}, count_msg(name, 0)),
        ]
    return cases


CASES = [(name, *case) for name in PARAMS for case in shapes(name)]


@pytest.mark.parametrize("name,args,kwargs,message", CASES)
def test_binding_errors(name, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(bd, name)(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: bd.choose_random_couples(), count_msg("choose_random_couples", 0)),
        (lambda: bd.choose_random_couples([], []), count_msg("choose_random_couples", 2)),
        (lambda: bd.choose_random_couples(groups=[]), count_msg("choose_random_couples", 0)),
        (
            lambda: bd.choose_random_couples([], squares=[]),
            "choose_random_couples() got multiple values for keyword argument 'squares'",
        ),
        (
            lambda: bd.Brindle_Daroror_Simulator(10, 100, goal=50),
            "Brindle_Daroror_Simulator() takes exactly 4 positional arguments (3 given)",
        ),
        (
            lambda: bd.Brindle_Daroror_Simulator(10, 100, 50, 30, mode=1),
            "Brindle_Daroror_Simulator() got an unexpected keyword argument 'mode'",
        ),
        (
            lambda: bd.Brindle_Daroror_Simulator(10, 100, 50, mode=1),
            "Brindle_Daroror_Simulator() takes exactly 4 positional arguments (3 given)",
        ),
        (
            lambda: bd.Brindle_Daroror_Strategy(*range(12)),
            "Brindle_Daroror_Strategy() takes exactly 11 positional arguments (12 given)",
        ),
    ],
)
def test_documented_examples(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_keyword_matches_by_string_equality():
    class Key(str):
        pass

    groups = [[(1, 5)]]
    assert bd.choose_random_couples(**{Key("squares"): groups}) == [(1, 5)]
    assert bd.choose_random_couples(squares=groups) == [(1, 5)]


@pytest.mark.parametrize("name", PARAMS)
def test_introspection(name):
    import inspect

    fn = getattr(bd, name)
    assert fn.__name__ == name
    assert fn.__qualname__ == name
    assert fn.__module__ == "Brindle_Daroror"
    assert fn.__doc__ is None
    sig = inspect.signature(fn)
    assert list(sig.parameters) == PARAMS[name]
    assert all(
        p.default is inspect.Parameter.empty and p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        for p in sig.parameters.values()
    )
