"""One figure and how it is known, from the engine and the searches to the report.

Below every other module of the package: it imports none of them.

exact: low == high == value; bounds (a guaranteed range): the true value lies in
[low, high] and `value` is None; estimate: `value` with its 95 % interval
[low, high] from `sessions` simulated sessions.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

EXACT = "exact"
BOUNDS = "bounds"
ESTIMATE = "estimate"
Z95 = 1.959963984540054  # the normal quantile of a two-sided 95 % interval


@dataclass(frozen=True)
class Figure:
    value: float | None
    low: float
    high: float
    method: str
    sessions: int = 0

    @staticmethod
    def exact(value: float) -> Figure:
        return Figure(value, value, value, EXACT)

    @staticmethod
    def bounds(low: float, high: float) -> Figure:
        return Figure(None, float(low), float(high), BOUNDS)

    @staticmethod
    def estimate(value: float, low: float, high: float, sessions: int) -> Figure:
        return Figure(value, low, high, ESTIMATE, sessions)

    def __contains__(self, x: float) -> bool:
        return self.low <= x <= self.high

    @property
    def width(self) -> float:
        return self.high - self.low

    @property
    def middle(self) -> float:
        """A single number to draw: the value, else the middle of the range."""
        return self.value if self.value is not None else (self.low + self.high) / 2

    def scaled(self, factor: float) -> Figure:
        value = None if self.value is None else self.value * factor
        a, b = sorted((self.low * factor, self.high * factor))
        return Figure(value, a, b, self.method, self.sessions)


def tightest(*figures: Figure | None) -> Figure | None:
    """The exact figure if there is one, else the narrowest; a range beats an estimate on ties."""
    found = [f for f in figures if f is not None and math.isfinite(f.width)]
    if not found:
        return next((f for f in figures if f is not None), None)
    for f in found:
        if f.method == EXACT:
            return f
    return min(found, key=lambda f: (f.width, f.method != BOUNDS))


def wilson(k: float, n: int, sessions: int | None = None) -> Figure:
    """The share k / n with its 95 % Wilson interval, from `sessions` simulated sessions
    (n unless told); no sessions leave it unknown."""
    sessions = n if sessions is None else sessions
    if n <= 0:
        return Figure.estimate(math.nan, 0.0, 1.0, sessions)
    p = k / n
    z2 = Z95 * Z95
    centre = (p + z2 / (2 * n)) / (1 + z2 / n)
    half = Z95 * math.sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / (1 + z2 / n)
    return Figure.estimate(p, max(0.0, centre - half), min(1.0, centre + half), sessions)
