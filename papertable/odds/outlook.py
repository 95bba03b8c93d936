"""What one session's result looks like, and where many sessions in a row end up.

Built on the bounds of `papertable.odds.bounds`: the resolved part of the result's
distribution is known value by value; the unresolved mass could end anywhere
in its range, so every figure below is worked out twice, once with that mass
at its worst and once at its best, and the two give the interval.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from fractions import Fraction

import numpy as np

from papertable.odds import bounds as bnd
from papertable.odds import exact
from papertable.odds.bounds import Bounds, Interval

SESSIONS = (1, 10, 100, 1000)
QUANTILES = ((1 / 20, "one session in 20"), (1 / 100, "one in 100"), (1 / 1000, "one in 1000"))
GRID_POINTS = 1 << 20  # steps of the n-session total on the convolution grid
GOAL_FACTORS = (Fraction(1, 2), Fraction(1), Fraction(2), Fraction(4))
LOSS_FACTORS = (Fraction(1, 2), Fraction(1), Fraction(3, 2), Fraction(2))


@dataclass
class Spread:
    distinct: int
    bins: list[tuple[float, float, float]]  # (from, to, resolved probability)
    outcomes: dict[str, Interval]
    quantiles: list[tuple[str, Interval]]  # the result that share of sessions ends at or below
    median: Interval


@dataclass
class Figures:
    settings: tuple
    exact: exact.Odds | None
    bounds: Bounds
    spread: Spread
    ahead_after: dict[int, Interval]
    total_after: dict[int, Interval]
    grid: list[tuple[object, object, Bounds]] = field(default_factory=list)

    def headline(self) -> dict[str, Interval]:
        """The four figures: the exact ones when the exact search ran, else the bounds."""
        if self.exact is not None:
            o = self.exact
            return {
                name: Interval(float(v), float(v))
                for name, v in (
                    ("probability", o.probability),
                    ("expected_result", o.result),
                    ("expected_staked", o.staked),
                    ("expected_spins", o.spins),
                )
            }
        b = self.bounds
        return {
            "probability": b.probability,
            "expected_result": b.result,
            "expected_staked": b.staked,
            "expected_spins": b.spins,
        }


def _placed(b: Bounds, at: float, goal_at: float | None = None) -> tuple[np.ndarray, np.ndarray]:
    """The result's values and probabilities with the unresolved mass put at `at`.

    With `goal_at`, the part of it sure to end on the goal goes there instead.
    """
    values = list(b.distribution)
    masses = [b.distribution[v] for v in values]
    settled = min(b.settled_goal, b.unresolved) if goal_at is not None else 0.0
    if settled > 0:
        values.append(goal_at)
        masses.append(settled)
    if b.unresolved - settled > 0:
        values.append(at)
        masses.append(b.unresolved - settled)
    v = np.array(values, dtype=float)
    m = np.array(masses, dtype=float)
    order = np.argsort(v, kind="stable")
    return v[order], m[order]


def quantile(b: Bounds, share: float) -> Interval:
    """Bounds on the smallest result x with P(result <= x) >= share."""
    out = []
    low = b.unresolved_range.low
    for v, m in (_placed(b, low, max(b.goal_low, low)), _placed(b, b.unresolved_range.high)):
        cum = np.cumsum(m)
        i = int(np.searchsorted(cum, share * cum[-1], side="left"))
        out.append(float(v[min(i, len(v) - 1)]))
    return Interval(min(out), max(out))


def spread(b: Bounds, bins: int = 8) -> Spread:
    values = sorted(b.distribution)
    grouped: list[tuple[float, float, float]] = []
    if values:
        lo, hi = values[0], values[-1]
        step = (hi - lo) / bins if hi > lo else 1.0
        sums = [0.0] * bins
        for v in values:
            sums[min(int((v - lo) / step), bins - 1)] += b.distribution[v]
        for i, s in enumerate(sums):
            if s > 0:
                grouped.append((lo + i * step, lo + (i + 1) * step if i < bins - 1 else hi, s))
    return Spread(
        distinct=len(values),
        bins=grouped,
        outcomes=b.outcomes,
        quantiles=[(label, quantile(b, share)) for share, label in QUANTILES],
        median=quantile(b, 0.5),
    )


def _ahead(k: np.ndarray, m: np.ndarray, n: int) -> tuple[float, float]:
    """P(sum of n independent grid results > 0), from grid steps `k` with probabilities `m`,
    and a bound on what the engine's transform rounded in it."""
    from papertable.odds import engine

    return engine.load().ahead(k.tolist(), m.tolist(), n)


def _whole_cents(v: np.ndarray) -> np.ndarray | None:
    c = np.rint(v * 100)
    if np.any(np.abs(v * 100 - c) > 1e-6):
        return None
    return c.astype(np.int64)


def _clipped(v: np.ndarray, n: int, margin: float) -> np.ndarray:
    """The values with the far ends drawn in, where that changes no n-session sum's sign.

    A result below -(n - 1) x the largest keeps any n-session total below 0 however far
    down it is, and one above (n - 1) x the largest loss keeps it above 0: both may move
    to just beyond that line, which narrows the grid without moving any chance.
    """
    top = float(v.max())
    if top > 0:
        v = np.maximum(v, -(n - 1) * top - margin)
    bottom = float(v.min())
    if bottom < 0:
        v = np.minimum(v, -(n - 1) * bottom + margin)
    return v


def ahead_after(b: Bounds, n: int) -> Interval:
    """Bounds on the chance that n sessions in a row end above their combined start."""
    lowest, highest = b.unresolved_range.low, b.unresolved_range.high
    goal_low = max(b.goal_low, lowest)
    resolved = np.array(list(b.distribution), dtype=float)
    cents = _whole_cents(resolved) if len(resolved) else None
    margin, unit = bnd.CENT, None
    if cents is not None:
        # Results in whole cents, on a lattice of `unit` cents: the unresolved mass goes to
        # lattice points just beyond its range, and the grid is a multiple of the lattice.
        unit = int(np.gcd.reduce(cents)) or 1
        lowest = unit * math.floor(lowest * 100 / unit) / 100
        highest = unit * math.ceil(highest * 100 / unit) / 100
        goal_low = unit * math.floor(goal_low * 100 / unit) / 100
        margin = unit / 100
    v_lo, m_lo = _placed(b, lowest, goal_low)
    v_hi, m_hi = _placed(b, highest)
    if n == 1:
        low = math.fsum(m_lo[v_lo > 0]) - b.mass_error
        high = math.fsum(m_hi[v_hi > 0]) + b.mass_error
        if b.goal_always_ahead:
            # Every session that reaches the goal is ahead.
            low = max(low, b.probability.low)
        return Interval(min(max(low, 0.0), 1.0), max(min(high, 1.0), 0.0))
    low, low_error = _ahead_bound(_clipped(v_lo, n, margin), m_lo, n, unit, down=True)
    high, high_error = _ahead_bound(_clipped(v_hi, n, margin), m_hi, n, unit, down=False)
    low -= low_error + n * b.mass_error
    high += high_error + n * b.mass_error
    return Interval(min(max(low, 0.0), 1.0), max(min(high, 1.0), 0.0))


def _ahead_bound(
    v: np.ndarray, m: np.ndarray, n: int, unit: int | None, down: bool
) -> tuple[float, float]:
    """P(n-session total > 0) on a grid of its own, every result rounded `down` (a lower
    bound) or up; on a lattice of `unit` cents whose grid is a multiple of it."""
    span = max(float(v.max()), 0.0) - min(float(v.min()), 0.0)
    c = _whole_cents(v) if unit is not None else None
    if c is not None:
        step = unit * max(1, math.ceil(n * span * 100 / (unit * GRID_POINTS)))
        # Rounding each result down can only lose sessions that were ahead, up only win them;
        # on the lattice itself (step == unit) neither moves anything.
        k = c // step if down else -(-c // step)
    else:
        width = max(bnd.CENT, n * span / GRID_POINTS)
        k = (np.floor(v / width) if down else np.ceil(v / width)).astype(np.int64)
    return _ahead(k, m, n)


def _scaled_setting(value, factor: Fraction):
    exact_value = Fraction(value) * factor
    if isinstance(value, int) and exact_value.denominator == 1:
        return int(exact_value)
    return float(exact_value)


def grid_settings(balance, goal, max_loss) -> tuple[list, list]:
    goals = list(dict.fromkeys(_scaled_setting(goal, f) for f in GOAL_FACTORS))
    losses = [_scaled_setting(max_loss, f) for f in LOSS_FACTORS]
    losses = list(dict.fromkeys(x for x in losses if x <= balance))
    return goals, losses


def figures(b: Bounds, odds: exact.Odds | None = None, grid=()) -> Figures:
    """What the bounds of one session tell: its spread and many sessions in a row."""
    return Figures(
        settings=b.settings,
        exact=odds,
        bounds=b,
        spread=spread(b),
        ahead_after={n: ahead_after(b, n) for n in SESSIONS},
        total_after={n: b.result.scaled(n) for n in SESSIONS},
        grid=list(grid),
    )
