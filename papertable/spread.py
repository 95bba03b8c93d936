"""How one session's result is spread: bars, how often it loses at least X, and quantiles.

Works from a distribution of results that is either complete (exact), partly
followed (the bounds: what was not followed could still end anywhere in its
range) or counted over simulated sessions (an estimate, with 95 % intervals).
"""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass

from papertable.endings import OPEN
from papertable.figure import BOUNDS, ESTIMATE, EXACT, Z95, Figure, wilson
from papertable.figures import Bar, LossLine, Quantile, Spread

QUANTILE_SHARES = (0.05, 0.01, 0.001)
MAX_BARS = 40  # beyond this many distinct results the bars group them
HEAVY = 0.01  # a result of at least this share keeps a bar of its own among grouped ones
CENT = 0.005  # half a cent: results closer than that are the same amount


@dataclass(frozen=True)
class Results:
    """A session's results with their weights, and whatever part was not followed."""

    values: list[float]  # ascending
    weights: list[float]  # probabilities (exact, bounds) or counts (estimate)
    source: str
    sessions: int = 0  # ESTIMATE: the number of sessions counted
    open_share: float = 0.0  # BOUNDS: mass not followed to its end
    open_low: float = 0.0
    open_high: float = 0.0
    sure_goal: float = 0.0  # of the open share, what is sure to end on the goal
    goal_low: float = 0.0  # ... and the least that part ends on

    @staticmethod
    def of(distribution: dict, source: str, **kw) -> Results:
        values = sorted(distribution)
        return Results(values, [distribution[v] for v in values], source, **kw)

    @property
    def total(self) -> float:
        return self.sessions if self.source == ESTIMATE else 1.0

    def chance(self, keep: Callable[[float], bool], open_may: bool = True) -> Figure:
        """The chance that a session's result is one `keep` accepts."""
        mass = math.fsum(w for v, w in zip(self.values, self.weights, strict=True) if keep(v))
        if self.source == ESTIMATE:
            return wilson(mass, self.sessions)
        if self.source == EXACT or not self.open_share:
            return Figure.exact(mass) if self.source == EXACT else Figure.bounds(mass, mass)
        extra = self.open_share - self.sure_goal if open_may else 0.0
        return Figure.bounds(mass, min(mass + max(extra, 0.0), 1.0))

    def at_or_below(self, x: float) -> Figure:
        may = self.open_share > 0 and self.open_low <= x + CENT
        return self.chance(lambda v: v <= x + CENT, open_may=may)

    def quantile(self, share: float) -> Figure:
        """The smallest result x with P(result <= x) >= share."""
        if self.source == ESTIMATE:
            n = self.sessions
            half = Z95 * math.sqrt(n * share * (1 - share))
            ranks = (share * n, max(share * n - half, 1), min(share * n + half, n))
            value, low, high = (self._at_rank(r) for r in ranks)
            return Figure.estimate(value, low, high, n)
        if not self.open_share:
            x = self._at_rank(share)
            return Figure.exact(x) if self.source == EXACT else Figure.bounds(x, x)
        # The part not followed put at its worst, then at its best.
        worst = self._with_open(self.open_low, share, sure_at=max(self.goal_low, self.open_low))
        best = self._with_open(self.open_high, share)
        return Figure.bounds(min(worst, best), max(worst, best))

    def _at_rank(self, rank: float) -> float:
        cum = 0.0
        for v, w in zip(self.values, self.weights, strict=True):
            cum += w
            if cum >= rank * (1 - 1e-12):
                return v
        return self.values[-1]

    def _with_open(self, at: float, share: float, sure_at: float | None = None) -> float:
        pairs = list(zip(self.values, self.weights, strict=True))
        sure = self.sure_goal if sure_at is not None else 0.0
        if sure:
            pairs.append((sure_at, sure))
        pairs.append((at, self.open_share - sure))
        pairs.sort()
        cum = 0.0
        for v, w in pairs:
            cum += w
            if cum >= share * (1 - 1e-12):
                return v
        return pairs[-1][0]


def bars(res: Results, ending_of: Callable[[float], str]) -> list[Bar]:
    """One bar per distinct result where they are few; else one per result that holds at
    least HEAVY of the sessions, and the rest over equal ranges, each bar spanning the
    results it holds."""
    found: list[Bar] = []
    total = res.total
    if res.values:
        if len(res.values) <= MAX_BARS:
            groups = [[i] for i in range(len(res.values))]
        else:
            groups = grouped(res.values, [w >= HEAVY * total for w in res.weights])
        for ix in groups:
            mass = math.fsum(res.weights[i] for i in ix)
            # A group keeps the ending of its largest part.
            main = max(ix, key=lambda i: res.weights[i])
            found.append(
                Bar(
                    res.values[ix[0]],
                    res.values[ix[-1]],
                    share(res, mass),
                    ending_of(res.values[main]),
                )
            )
    if res.source == BOUNDS and res.open_share > 0:
        part = res.open_share
        found.append(Bar(res.open_low, res.open_high, Figure(part, 0.0, part, BOUNDS), OPEN))
    return found


def grouped(values: list[float], heavy: list[bool]) -> list[list[int]]:
    """Each heavy result alone; the light ones between two heavy ones cut into ranges
    of a fixed width (a MAX_BARS-th of the whole span), so that no two bars overlap."""
    step = (values[-1] - values[0]) / MAX_BARS or 1.0
    groups: list[list[int]] = []
    run: list[int] = []
    for i, v in enumerate(values):
        if heavy[i]:
            groups += [run] if run else []
            groups.append([i])
            run = []
        elif run and v - values[run[0]] >= step:
            groups.append(run)
            run = [i]
        else:
            run.append(i)
    return groups + ([run] if run else [])


def share(res: Results, mass: float) -> Figure:
    """The chance of a bar: exact, counted with its interval, or at least this much."""
    if res.source == ESTIMATE:
        return wilson(mass, res.sessions)
    if res.source == EXACT:
        return Figure.exact(mass)
    return Figure(mass, mass, mass, BOUNDS)


def loss_lines(res: Results, max_loss: float) -> list[LossLine]:
    """How often a session loses anything, half the max loss, and the whole of it."""
    lines = []
    losing = [v for v in res.values if v < -CENT]
    least = -max(losing) if losing else None
    if least is not None:
        lines.append(LossLine(least, "any loss", res.chance(lambda v: v < -CENT)))
    for amount, what in ((max_loss / 2, "half the max loss"), (max_loss, "the whole max loss")):
        if amount > 0:
            lines.append(LossLine(amount, what, res.at_or_below(-amount)))
    return lines


def spread(
    res: Results,
    endings: dict[str, Figure],
    max_loss: float,
    ending_of: Callable[[float], str],
) -> Spread:
    results = [(v, share(res, w)) for v, w in zip(res.values, res.weights, strict=True)]
    quantiles = []
    for part in QUANTILE_SHARES:
        q = res.quantile(part)
        quantiles.append(Quantile(part, q, res.at_or_below(q.high)))
    return Spread(
        source=res.source,
        sessions=res.sessions,
        distinct=len(res.values),
        bars=bars(res, ending_of),
        endings=endings,
        losses=loss_lines(res, max_loss),
        quantiles=quantiles,
        median=res.quantile(0.5),
        open_share=res.open_share,
        results=results,
    )
