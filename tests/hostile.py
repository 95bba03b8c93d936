"""Hostile values for the fuzz and leak tests: odd numbers, wrong kinds, and
objects whose comparison, truth, index or rounding hooks raise or answer
nonsense."""

from __future__ import annotations

import math
from decimal import Decimal
from fractions import Fraction

from hypothesis import strategies as st


class Boom(Exception):
    """Raised by the hostile hooks, so that a failure can be traced to them."""


def _raise(*_args):
    raise Boom("hostile hook")


class Odd:
    """An object whose dunder hooks misbehave; `kind` names how."""

    def __init__(self, kind: str):
        self.kind = kind

    def __repr__(self) -> str:
        return f"Odd({self.kind!r})"

    __hash__ = object.__hash__


def _odd(name: str, **hooks) -> type:
    return type(name, (Odd,), hooks)


class _Falsy:
    def __bool__(self):
        raise Boom("truth of a comparison result")


# Each class breaks one protocol; instances of the others behave as plain objects there.
EqRaises = _odd("EqRaises", __eq__=_raise, __ne__=_raise)
EqOdd = _odd("EqOdd", __eq__=lambda s, o: _Falsy(), __ne__=lambda s, o: _Falsy())
BoolRaises = _odd("BoolRaises", __bool__=_raise)
BoolWrong = _odd("BoolWrong", __bool__=lambda s: 2)  # not a bool: TypeError
LtRaises = _odd("LtRaises", __lt__=_raise, __le__=_raise, __gt__=_raise, __ge__=_raise)
LtOdd = _odd(
    "LtOdd", **{n: (lambda s, o: _Falsy()) for n in ("__lt__", "__le__", "__gt__", "__ge__")}
)
LtNotImpl = _odd(
    "LtNotImpl",
    **{n: (lambda s, o: NotImplemented) for n in ("__lt__", "__le__", "__gt__", "__ge__")},
)
IndexRaises = _odd("IndexRaises", __index__=_raise)
IndexWrong = _odd("IndexWrong", __index__=lambda s: 1.5)
RoundRaises = _odd("RoundRaises", __round__=_raise)
RoundStr = _odd("RoundStr", __round__=lambda s, n=None: "1.00")
ArithSelf = _odd(
    "ArithSelf",
    **{
        n: (lambda s, *o: s)
        for n in (
            "__add__",
            "__radd__",
            "__sub__",
            "__rsub__",
            "__mul__",
            "__rmul__",
            "__truediv__",
            "__rtruediv__",
            "__round__",
        )
    },
)
ArithRaises = _odd(
    "ArithRaises",
    **{
        n: _raise
        for n in (
            "__add__",
            "__radd__",
            "__sub__",
            "__rsub__",
            "__mul__",
            "__rmul__",
            "__truediv__",
            "__rtruediv__",
        )
    },
)
IterRaises = _odd("IterRaises", __iter__=_raise, __len__=lambda s: 3, __getitem__=_raise)
StrRaises = _odd("StrRaises", __str__=_raise, __repr__=_raise, __format__=_raise)
FspathRaises = _odd("FspathRaises", __fspath__=_raise)
FspathWrong = _odd("FspathWrong", __fspath__=lambda s: 7)

ODD_CLASSES = [
    EqRaises,
    EqOdd,
    BoolRaises,
    BoolWrong,
    LtRaises,
    LtOdd,
    LtNotImpl,
    IndexRaises,
    IndexWrong,
    RoundRaises,
    RoundStr,
    ArithSelf,
    ArithRaises,
    IterRaises,
    StrRaises,
    FspathRaises,
    FspathWrong,
]


class StrSub(str):
    """A str whose methods the functions call (strip, rstrip) misbehave."""

    def strip(self, *a):
        raise Boom("strip")

    def __contains__(self, item):
        raise Boom("contains")


NUMBERS = st.sampled_from(
    [
        0,
        1,
        -1,
        10,
        100,
        1000,
        2**63,
        -(2**63),
        2**64 + 1,
        10**400,
        -(10**400),
        0.0,
        -0.0,
        1.5,
        1e-300,
        1e300,
        math.inf,
        -math.inf,
        math.nan,
        5e-324,
        True,
        False,
        Decimal("1000"),
        Decimal("0.1"),
        Decimal("NaN"),
        Decimal("sNaN"),
        Decimal("Infinity"),
        Decimal("-0"),
        Fraction(1, 3),
        Fraction(10**30, 7),
        complex(1, 1),
    ]
)

PLAIN = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(),
    st.floats(allow_nan=True, allow_infinity=True),
    st.text(max_size=8),
    st.binary(max_size=8),
    st.lists(st.integers(), max_size=3),
    st.tuples(st.integers(), st.integers()),
    st.dictionaries(st.integers(), st.integers(), max_size=2),
    st.just(object()),
    st.just(StrSub("key")),
)

ODD = st.sampled_from(ODD_CLASSES).map(lambda cls: cls(cls.__name__))

HOSTILE = st.one_of(NUMBERS, PLAIN, ODD)
