"""Shared call log and answers behind the scripted stand-in host modules.

Every operation of the fake `Velora`, `Percentages` and `Live_Graph` modules
appends `(name, args, kwargs)` to `SCRIPT.calls` and answers through the
responder registered for its name with `SCRIPT.on(name, responder)`:
a callable gets the call's arguments, an iterator gives its next value, and
anything else is returned as it is.
"""

from __future__ import annotations

import copy
from collections.abc import Iterator
from typing import Any


def _snapshot(value: Any) -> Any:
    # Lists handed to the host keep growing after the call; log their contents then.
    if isinstance(value, list):
        return copy.copy(value)
    return value


class Script:
    def __init__(self) -> None:
        self.reset()

    def reset(self) -> None:
        self.calls: list[tuple[str, tuple, dict]] = []
        self.raw_args: list[tuple] = []  # the argument objects themselves, for identity checks
        self.responders: dict[str, Any] = dict(DEFAULTS)

    def on(self, name: str, responder: Any) -> None:
        self.responders[name] = responder

    def call(self, name: str, *args: Any, **kwargs: Any) -> Any:
        self.calls.append((name, tuple(_snapshot(a) for a in args), dict(kwargs)))
        self.raw_args.append(args)
        responder = self.responders.get(name)
        if callable(responder):
            return responder(*args, **kwargs)
        if isinstance(responder, Iterator):
            return next(responder)
        return responder

    def names(self) -> list[str]:
        return [name for name, _, _ in self.calls]

    def of(self, name: str) -> list[tuple]:
        return [args for n, args, _ in self.calls if n == name]


DEFAULTS: dict[str, Any] = {
    "max_bets": [1, 5, 10, 50, 100, 1000],
    "is_light": False,
    "can_I_bet": False,
    "bet_time_closed": False,
    "find_best_combination": lambda casino, table, currency, amount, version: {1: 1},
    "result_check": 0,
    "format_time": lambda seconds: f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}",
    "get_base_units": [0.1, 0.5, 1, 5],
    "spin_wheel": 0,
}

SCRIPT = Script()


class VirtualClock:
    """Stands in for the `time` module: sleeping advances the clock at once."""

    def __init__(self, start: float = 1_700_000_000.0) -> None:
        self.now = start

    def time(self) -> float:
        SCRIPT.call("time.time")
        return self.now

    def sleep(self, seconds: float) -> None:
        SCRIPT.call("time.sleep", seconds)
        self.now += seconds
