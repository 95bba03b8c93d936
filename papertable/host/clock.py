"""Clocks the table and the session share: virtual by default, real on request."""

from __future__ import annotations

import time as _time


class VirtualClock:
    """Stands in for the `time` module: `sleep` moves the clock on at once."""

    def __init__(self, start: float | None = None) -> None:
        self.now = _time.time() if start is None else float(start)

    def time(self) -> float:
        return self.now

    def sleep(self, seconds: float) -> None:
        if seconds < 0:
            raise ValueError("sleep length must be non-negative")
        self.now += seconds


class RealClock:
    """Wall-clock time, for watching a session at the table's own pace."""

    def time(self) -> float:
        return _time.time()

    def sleep(self, seconds: float) -> None:
        _time.sleep(seconds)
