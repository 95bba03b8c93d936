"""What one session's result looks like, and where many sessions in a row end up.

Built on the bounds of `papertable.bounds`: the resolved part of the result's
distribution is known value by value; the unresolved mass could end anywhere
in its range, so every figure below is worked out twice, once with that mass
at its worst and once at its best, and the two give the interval.
"""

from __future__ import annotations

import argparse
import json
import math
import sys
from dataclasses import dataclass, field
from fractions import Fraction
from pathlib import Path

import numpy as np

from papertable import bounds as bnd
from papertable import exact
from papertable.bounds import Bounds, Interval

SESSIONS = (1, 10, 100, 1000)
QUANTILES = ((1 / 20, "one session in 20"), (1 / 100, "one in 100"), (1 / 1000, "one in 1000"))
GRID_POINTS = 1 << 20  # steps of the n-session total on the convolution grid
FFT_SLACK = 1e-9  # covers the transform's rounding in a summed probability
GOAL_FACTORS = (Fraction(1, 2), Fraction(1), Fraction(2), Fraction(4))
LOSS_FACTORS = (Fraction(1, 2), Fraction(1), Fraction(3, 2), Fraction(2))
RUNS = 10000
Z95 = 1.959963984540054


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


def _placed(b: Bounds, at: float) -> tuple[np.ndarray, np.ndarray]:
    """The result's values and probabilities with the unresolved mass put at `at`."""
    values = list(b.distribution)
    masses = [b.distribution[v] for v in values]
    if b.unresolved > 0:
        values.append(at)
        masses.append(b.unresolved)
    v = np.array(values, dtype=float)
    m = np.array(masses, dtype=float)
    order = np.argsort(v, kind="stable")
    return v[order], m[order]


def quantile(b: Bounds, share: float) -> Interval:
    """Bounds on the smallest result x with P(result <= x) >= share."""
    out = []
    for at in (b.unresolved_range.low, b.unresolved_range.high):
        v, m = _placed(b, at)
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


def _ahead(k: np.ndarray, m: np.ndarray, n: int) -> float:
    """P(sum of n independent grid results > 0), from grid steps `k` with probabilities `m`."""
    kmin = int(k.min())
    pmf = np.zeros(int(k.max()) - kmin + 1)
    np.add.at(pmf, k - kmin, m)
    size = n * (len(pmf) - 1) + 1
    nfft = 1 << max(size - 1, 1).bit_length()
    total = np.fft.irfft(np.fft.rfft(pmf, nfft) ** n, nfft)[:size]
    # Index i stands for a grid sum of i + n * kmin.
    first_ahead = max(-n * kmin + 1, 0)
    return float(total[first_ahead:].sum())


def _whole_cents(v: np.ndarray) -> np.ndarray | None:
    c = np.rint(v * 100)
    if np.any(np.abs(v * 100 - c) > 1e-6):
        return None
    return c.astype(np.int64)


def ahead_after(b: Bounds, n: int) -> Interval:
    """Bounds on the chance that n sessions in a row end above their combined start."""
    lowest, highest = b.unresolved_range.low, b.unresolved_range.high
    resolved = np.array(list(b.distribution), dtype=float)
    cents = _whole_cents(resolved) if len(resolved) else None
    if cents is not None:
        # Results in whole cents, on a lattice of `unit` cents: the unresolved mass goes to
        # lattice points just beyond its range, and the grid is a multiple of the lattice.
        unit = int(np.gcd.reduce(cents)) or 1
        lowest = unit * math.floor(lowest * 100 / unit) / 100
        highest = unit * math.ceil(highest * 100 / unit) / 100
    v_lo, m_lo = _placed(b, lowest)
    v_hi, m_hi = _placed(b, highest)
    span = max(v_hi[-1], 0.0) - min(v_lo[0], 0.0)
    c_lo, c_hi = _whole_cents(v_lo), _whole_cents(v_hi)
    if cents is not None and c_lo is not None and c_hi is not None:
        step = unit * max(1, math.ceil(n * span * 100 / (unit * GRID_POINTS)))
        # Rounding each result down can only lose sessions that were ahead, up only win them;
        # on the lattice itself (step == unit) neither moves anything.
        k_lo = c_lo // step
        k_hi = -(-c_hi // step)
    else:
        width = max(bnd.CENT, n * span / GRID_POINTS)
        k_lo = np.floor(v_lo / width).astype(np.int64)
        k_hi = np.ceil(v_hi / width).astype(np.int64)
    low = _ahead(k_lo, m_lo, n) - FFT_SLACK
    high = _ahead(k_hi, m_hi, n) + FFT_SLACK
    return Interval(min(max(low, 0.0), 1.0), max(min(high, 1.0), 0.0))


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


def try_exact(balance, goal, max_loss) -> exact.Odds | None:
    try:
        return exact.solve(balance, goal, max_loss)
    except exact.ExactUnavailable:
        return None


def figures(
    balance,
    goal,
    max_loss,
    *,
    budget: float = bnd.TIME_BUDGET,
    odds: exact.Odds | None = None,
    grid: bool = False,
    progress=None,
) -> Figures:
    b = bnd.solve(balance, goal, max_loss, budget=budget, progress=progress)
    fig = Figures(
        settings=(balance, goal, max_loss),
        exact=odds,
        bounds=b,
        spread=spread(b),
        ahead_after={n: ahead_after(b, n) for n in SESSIONS},
        total_after={n: b.result.scaled(n) for n in SESSIONS},
    )
    if grid:
        goals, losses = grid_settings(balance, goal, max_loss)
        share = budget / (len(goals) * len(losses))
        for loss in losses:
            for g in goals:
                fig.grid.append((g, loss, bnd.solve(balance, g, loss, budget=share)))
    return fig


def wilson(successes: int, n: int, z: float = Z95) -> tuple[float, float]:
    p = successes / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    return centre - half, centre + half


def simulated(percentage: float) -> dict[str, float]:
    """The module's percentage with the 95 % interval of its 10000 runs, all in percent."""
    low, high = wilson(round(percentage * RUNS / 100), RUNS)
    return {"percentage": float(percentage), "low": 100 * low, "high": 100 * high}


def budget_seconds(text: str) -> float:
    """The --budget argument: a finite number of seconds, 0 or more."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not math.isfinite(value) or value < 0:
        raise argparse.ArgumentTypeError(f"the budget must be 0 seconds or more (got {text})")
    return value


def _finite(iv: Interval) -> dict[str, float | None]:
    # An unbounded side (spins when the first entry is 0) is null: JSON has no infinity.
    return {k: (v if math.isfinite(v) else None) for k, v in iv.as_dict().items()}


def as_json(fig: Figures, simulated_estimate: dict[str, float]) -> str:
    balance, goal, max_loss = fig.settings
    head = fig.headline()
    return json.dumps(
        {
            "settings": {"balance": balance, "goal": goal, "max_loss": max_loss},
            "exact": fig.exact is not None,
            "probability": _finite(head["probability"]),
            "expected_result": _finite(head["expected_result"]),
            "expected_staked": _finite(head["expected_staked"]),
            "expected_spins": _finite(head["expected_spins"]),
            "ahead_after": {str(n): _finite(iv) for n, iv in fig.ahead_after.items()},
            "simulated": simulated_estimate,
        },
        allow_nan=False,
    )


def terminal_progress(stream=None):
    """A progress callback for standard error, or None when that is not a terminal."""
    stream = stream or sys.stderr
    if not stream.isatty():
        return None

    def show(spin: int, held: int, pending: float) -> None:
        stream.write(f"\r  spin {spin:5d}  states {held:9d}  mass still open {pending:.2e}")
        stream.flush()

    return show


def end_progress(stream=None) -> None:
    stream = stream or sys.stderr
    if stream.isatty():
        stream.write("\r" + " " * 64 + "\r")
        stream.flush()


# Text output


def _pct(iv: Interval, digits: int = 2) -> str:
    a, b = f"{100 * iv.low:.{digits}f}", f"{100 * iv.high:.{digits}f}"
    return f"{a} %" if a == b else f"{a} to {b} %"


def _amt(iv: Interval, signed: bool = False, digits: int = 2) -> str:
    fmt = f"{{:{'+' if signed else ''}.{digits}f}}"
    a, b = fmt.format(iv.low), fmt.format(iv.high)
    return a if a == b else f"{a} to {b}"


def _stop_text(b: Bounds) -> str:
    if b.stopped == "pinned":
        return f"pinned to within {bnd.TOLERANCE:g}"
    return f"stopped at the {b.stopped}, width {b.probability.width:.2g}"


def print_figures(fig: Figures, currency: str, out_dir: Path | None) -> None:
    b = fig.bounds
    cur = currency
    print(
        f"Bounded, by pushing the session's mass forward over {b.states} states in "
        f"{b.spins_followed} spins ({b.seconds:.2f} s, about {b.peak_bytes / 2**20:.0f} MB; "
        f"{_stop_text(b)}):"
    )
    print(f"  {'chance of the goal':<28}{_pct(b.probability, 4)}")
    print(f"  {'expected result':<28}{_amt(b.result, True)} {cur} per session")
    print(f"  {'expected total staked':<28}{_amt(b.staked)} {cur} per session")
    print(f"  {'expected spins':<28}{_amt(b.spins)}")
    r = b.unresolved_range
    print(
        f"  {'unresolved':<28}{b.unresolved:.2g} of the mass "
        f"(it could still end anywhere from {r.low:+.2f} to {r.high:+.2f})"
    )
    if fig.exact is not None:
        inside = float(fig.exact.probability) in b.probability
        print(f"  the exact chance lies {'inside' if inside else 'OUTSIDE'} the bounds")

    s = fig.spread
    print(f"Spread of one session's result ({s.distinct} distinct values):")
    print("  " + ", ".join(f"{name} {_pct(iv)}" for name, iv in s.outcomes.items()))
    for lo, hi, mass in s.bins:
        bar = "#" * max(1, round(40 * mass)) if mass >= 0.0005 else "."
        print(f"  {lo:+10.2f} to {hi:+10.2f} {cur}  {100 * mass:6.2f} %  {bar}")
    for label, iv in s.quantiles:
        print(f"  {label} ends at {_amt(iv, True)} {cur} or worse")
    print(f"  the median session ends at {_amt(s.median, True)} {cur}")
    if out_dir is not None:
        _draw(out_dir / "result-spread.png", "spread", fig, cur)

    print("Many sessions in a row (independent sessions, by convolution):")
    print(f"  {'':<22}{'chance to be ahead':<24}expected total {cur}")
    for n in SESSIONS:
        label = f"after {n} session{'s' if n > 1 else ''}"
        print(f"  {label:<22}{_pct(fig.ahead_after[n]):<24}{_amt(fig.total_after[n], True)}")

    if fig.grid:
        print_grid(fig, cur)
        if out_dir is not None:
            _draw(out_dir / "trade-off.png", "grid", fig, cur)


def print_grid(fig: Figures, cur: str) -> None:
    balance = fig.settings[0]
    goals = list(dict.fromkeys(g for g, _, _ in fig.grid))
    print(f"Trade-off at balance {balance}: chance of the goal / expected result per session")
    print(f"  {'max loss':>10} " + "".join(f"{'goal ' + format(g, 'g'):>22}" for g in goals))
    rows: dict[object, list[Bounds]] = {}
    for _, loss, b in fig.grid:
        rows.setdefault(loss, []).append(b)
    for loss, cells in rows.items():
        text = "".join(
            f"{f'{_mid(c.probability) * 100:.2f} % / {_mid(c.result):+.2f}':>22}" for c in cells
        )
        print(f"  {loss:>10g} {text}")
    widest = max(b.probability.width for _, _, b in fig.grid)
    print(f"  (midpoints of the bounds; the widest chance interval is {100 * widest:.2g} points)")


def _mid(iv: Interval) -> float:
    return (iv.low + iv.high) / 2


def _draw(path: Path, what: str, fig: Figures, cur: str) -> None:
    from papertable import chart, outlook_chart

    try:
        if what == "spread":
            written = outlook_chart.write_spread(path, fig, cur)
        else:
            written = outlook_chart.write_grid(path, fig, cur)
    except chart.ChartUnavailable as exc:
        print(f"  chart not drawn: {exc}")
        return
    print(f"  chart: {written}")


def report_text(args, odds: exact.Odds | None, currency: str) -> Figures:
    """The `analyse` text: bounds, spread, many sessions and (with --grid) the trade-off."""
    fig = figures(
        args.balance,
        args.goal,
        args.max_loss,
        budget=args.budget,
        odds=odds,
        grid=args.grid,
        progress=terminal_progress(),
    )
    end_progress()
    print_figures(fig, currency, args.out)
    return fig


def report_json(args, bd) -> int:
    """`analyse --json`: the figures as one JSON object on standard output."""
    odds = try_exact(args.balance, args.goal, args.max_loss)
    fig = figures(
        args.balance,
        args.goal,
        args.max_loss,
        budget=args.budget,
        odds=odds,
        grid=args.grid,
        progress=terminal_progress(),
    )
    end_progress()
    if args.grid:
        _draw_quietly(args.out / "trade-off.png", fig)
    pct = bd.Brindle_Daroror_Percentage(
        args.base_unit, args.balance, args.goal, args.max_loss, "paper", True
    )
    print(as_json(fig, simulated(pct)))
    return 0


def _draw_quietly(path: Path, fig: Figures) -> None:
    from papertable import chart, outlook_chart

    try:
        outlook_chart.write_grid(path, fig)
    except chart.ChartUnavailable:
        pass
