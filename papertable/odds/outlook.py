"""Where many sessions in a row end up, and the settings of the goal x max-loss trade-off.

Built on the bounds of `papertable.odds.bounds`: the resolved part of the result's
distribution is known value by value; the unresolved mass could end anywhere
in its range, so the chance is worked out twice, once with that mass at its
worst and once at its best, and the two give the guaranteed range.
"""

from __future__ import annotations

import math
from fractions import Fraction

import numpy as np

from papertable.figure import Figure
from papertable.odds import bounds as bnd
from papertable.odds.bounds import Bounds

GRID_POINTS = 1 << 20  # steps of the n-session total on the convolution grid
GOAL_FACTORS = (Fraction(1, 2), Fraction(1), Fraction(2), Fraction(4))
LOSS_FACTORS = (Fraction(1, 2), Fraction(1), Fraction(3, 2), Fraction(2))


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


def ahead_after(b: Bounds, n: int) -> Figure:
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
        return Figure.bounds(min(max(low, 0.0), 1.0), max(min(high, 1.0), 0.0))
    low, low_error = _ahead_bound(_clipped(v_lo, n, margin), m_lo, n, unit, down=True)
    high, high_error = _ahead_bound(_clipped(v_hi, n, margin), m_hi, n, unit, down=False)
    low -= low_error + n * b.mass_error
    high += high_error + n * b.mass_error
    return Figure.bounds(min(max(low, 0.0), 1.0), max(min(high, 1.0), 0.0))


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
