"""`analyse`: the odds of the settings beside the module's own estimates.

The odds are exact where the recursion over the session's states fits, and
bounded for any settings; the bounds also give the spread of one session's
result, many sessions in a row and, on request, the goal x max-loss trade-off.

Each section is worked out by one function and printed by another (in
`report`), so that a section can be computed another way without touching
how it is shown.
"""

from __future__ import annotations

import math
import sys
from contextlib import contextmanager, redirect_stdout
from dataclasses import dataclass
from pathlib import Path

from papertable import report
from papertable.host.chart import ChartUnavailable
from papertable.host.clock import VirtualClock
from papertable.host.formats import setting
from papertable.host.paper_host import Host, install
from papertable.host.tables import CASINO
from papertable.modules import load_strategy
from papertable.odds import bounds, exact, outlook
from papertable.progress import StatusLine
from papertable.session import Settings

RUNS = 10000  # sessions per Brindle_Daroror_Percentage call
Z95 = 1.959963984540054
# The bounds on the chance of the goal stand in for the exact chance when they are
# at most this share of one estimate's standard error wide: far below the noise.
PINNED_SHARE = 0.1


@dataclass(frozen=True)
class OddsSection:
    """The true odds of the settings, or why they are not to be had."""

    odds: exact.Odds | None
    unavailable: str = ""


@dataclass(frozen=True)
class UnitEstimate:
    base_unit: float
    percent: float | None  # None: not simulated
    why_not: str = ""


@dataclass(frozen=True)
class Percentage:
    """Brindle_Daroror_Percentage at the chosen base unit, with its 95 % interval."""

    percent: float
    low: float
    high: float  # the interval's ends, as fractions
    runs: int = RUNS


@dataclass(frozen=True)
class Search:
    """Brindle_Daroror_Optimal_Base_Unit over the table's base units."""

    units: list[UnitEstimate]
    best_unit: float | None  # None when no base unit was eligible
    best_percent: float

    @property
    def simulated(self) -> list[float]:
        return [u.percent for u in self.units if u.percent is not None]


@dataclass(frozen=True)
class Reference:
    """The chance the estimates are set against: the exact one, else their pooled mean."""

    probability: float
    name: str  # "exact" or "pooled"
    runs: int = RUNS  # sessions per estimate

    @property
    def se(self) -> float:
        """The standard error of one estimate of RUNS sessions, as a fraction."""
        p = self.probability
        return math.sqrt(p * (1 - p) / self.runs)

    @property
    def band(self) -> float:
        """Half the width of the band that holds 95 % of the estimates."""
        return Z95 * self.se


def wilson(successes: int, n: int, z: float = Z95) -> tuple[float, float]:
    p = successes / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    return centre - half, centre + half


def ineligible_reason(base_unit, settings: Settings) -> str | None:
    # The same tests, in the same order, as the optimal-base-unit search.
    for limit, name in (
        (settings.goal, "goal"),
        (settings.balance, "balance"),
        (settings.max_loss, "max loss"),
    ):
        if not base_unit <= limit:
            return f"above the {name}"
    return None


def odds_section(settings: Settings, status: StatusLine | None = None) -> OddsSection:
    def shown(states: int) -> None:
        status.throttled(lambda: f"  exact odds: {states} session states so far", first=not states)

    try:
        odds = exact.solve(
            settings.balance,
            settings.goal,
            settings.max_loss,
            progress=shown if status is not None else None,
        )
    except exact.ExactUnavailable as exc:
        return OddsSection(None, str(exc))
    return OddsSection(odds)


def solver_progress(status: StatusLine | None, what: str):
    """The bounded solver's progress callback, drawing on the status line; None without one."""
    if status is None:
        return None

    def shown(spin: int, held: int, open_mass: float) -> None:
        status.throttled(
            lambda: f"  {what}: spin {spin}, {held} states, {open_mass:.1e} of the mass open",
            first=spin == 1,
        )

    return shown


def bounded(balance, goal, max_loss, budget: float, status, what: str) -> bounds.Bounds:
    return bounds.solve(
        balance, goal, max_loss, budget=budget, progress=solver_progress(status, what)
    )


def bounds_section(
    settings: Settings, section: OddsSection, status: StatusLine | None = None
) -> outlook.Figures:
    """Bounds for any settings, the spread of a session's result and many sessions in a row."""
    b = bounded(
        settings.balance, settings.goal, settings.max_loss, settings.budget, status, "bounded odds"
    )
    return outlook.figures(b, section.odds, trade_off(settings, status) if settings.grid else ())


def trade_off(settings: Settings, status: StatusLine | None = None) -> list:
    """Bounds over goal x max loss around the settings, each cell with a share of the budget."""
    goals, losses = outlook.grid_settings(settings.balance, settings.goal, settings.max_loss)
    share = settings.budget / (len(goals) * len(losses))
    cells = []
    for loss in losses:
        for goal in goals:
            what = f"trade-off at goal {setting(goal)}, max loss {setting(loss)}"
            cells.append((goal, loss, bounded(settings.balance, goal, loss, share, status, what)))
    return cells


def charts_folder(settings: Settings) -> Path:
    """The folder of the analysis's charts, made before any work so that it fails first."""
    folder = settings.out / "charts"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def draw_charts(
    settings: Settings, fig: outlook.Figures, spread: bool = True
) -> tuple[list[tuple[str, Path]], str]:
    """The charts written, as (label, path), and why none were, if so.

    They are named after the settings, as a session's chart is after its record.
    """
    from papertable import outlook_chart

    key = "-".join(setting(v) for v in (settings.balance, settings.goal, settings.max_loss))
    todo = []
    if spread and fig.bounds.distribution:  # nothing to draw while no session has ended
        todo.append(("spread chart", "spread", outlook_chart.write_spread))
    if fig.grid:
        todo.append(("trade-off chart", "trade-off", outlook_chart.write_grid))
    written = []
    try:
        for label, name, write in todo:
            path = charts_folder(settings) / f"{key}-{name}.png"
            written.append((label, write(path, fig, settings.rules.currency)))
    except ChartUnavailable as exc:
        return written, str(exc)
    return written, ""


class RunCounter:
    """Shows on the status line how far the simulations of one estimate have come."""

    def __init__(self, bd, status: StatusLine | None) -> None:
        self.bd, self.status = bd, status
        self.what, self.runs = "", 0

    def start(self, base_unit) -> None:
        self.what, self.runs = f"simulating base unit {base_unit:g}", 0

    @contextmanager
    def counting(self):
        if self.status is None:
            yield
            return
        original = self.bd.Brindle_Daroror_Simulator

        # The percentage looks its simulator up by name at every run.
        def simulator(*args):
            self.runs += 1
            self.status.throttled(
                lambda: f"  {self.what}: {self.runs} of {RUNS} sessions", first=self.runs == 1
            )
            return original(*args)

        self.bd.Brindle_Daroror_Simulator = simulator
        try:
            yield
        finally:
            self.bd.Brindle_Daroror_Simulator = original


def percentage(bd, settings: Settings, status: StatusLine | None = None) -> Percentage:
    counter = RunCounter(bd, status)
    counter.start(settings.base_unit)
    with counter.counting():
        pct = bd.Brindle_Daroror_Percentage(
            settings.base_unit, settings.balance, settings.goal, settings.max_loss, "paper", True
        )
    return Percentage(pct, *wilson(round(pct * RUNS / 100), RUNS))


def search(bd, host: Host, settings: Settings, status: StatusLine | None = None) -> Search:
    rules = settings.rules
    counter = RunCounter(bd, status)
    original = bd.Brindle_Daroror_Percentage
    found: list[float] = []

    def recording(base_unit, initial_balance, goal, max_loss, username, quiet):
        counter.start(base_unit)
        result = original(base_unit, initial_balance, goal, max_loss, username, quiet)
        found.append(result)
        return result

    # The search looks its percentage function up by name at each call.
    bd.Brindle_Daroror_Percentage = recording
    try:
        with counter.counting():
            best_unit, best_pct = bd.Brindle_Daroror_Optimal_Base_Unit(
                CASINO,
                rules.name,
                rules.currency,
                settings.balance,
                settings.goal,
                settings.max_loss,
                "paper",
            )
    finally:
        bd.Brindle_Daroror_Percentage = original

    simulated = iter(found)
    units = []
    for unit in host.get_base_units(CASINO, rules.name, rules.currency):
        reason = ineligible_reason(unit, settings)
        if reason:
            units.append(UnitEstimate(unit, None, f"not simulated: {reason}"))
        else:
            units.append(UnitEstimate(unit, next(simulated)))
    return Search(units, best_unit if found else None, best_pct)


def known_chance(section: OddsSection, fig: outlook.Figures) -> Reference | None:
    """The true chance of the goal: exact, or bounds pinned far inside the noise; else None."""
    if section.odds is not None:
        return Reference(float(section.odds.probability), "exact")
    chance = fig.bounds.probability
    ref = Reference((chance.low + chance.high) / 2, "bounded")
    return ref if chance.width <= PINNED_SHARE * ref.se else None


def reference(known: Reference | None, pct: Percentage, found: Search) -> Reference:
    """The chance the estimates are set against: the known one, else their pooled mean."""
    if known is not None:
        return known
    pooled = [pct.percent, *found.simulated]
    return Reference(sum(pooled) / (100 * len(pooled)), "pooled")


@contextmanager
def showing(status: StatusLine | None):
    """Output of the step goes through the status line, which is wiped at the end."""
    if status is None:
        yield
        return
    with redirect_stdout(status):
        try:
            yield
        finally:
            status.end()


def run(settings: Settings) -> int:
    rules = settings.rules
    bd = load_strategy()
    host = Host(VirtualClock(), settings.seed)
    install(host)
    host.open_table(rules, settings.balance)
    if settings.grid or not settings.as_json:  # the output that draws charts
        charts_folder(settings)
    if settings.as_json:
        return run_json(settings, bd)
    # On a terminal a status line shows the slow steps at work; piped output stays clean.
    status = StatusLine(sys.stdout, keep=False) if sys.stdout.isatty() else None

    report.print_analysis_start(settings)
    with showing(status):
        section = odds_section(settings, status)
    report.print_odds(section, rules.currency)
    with showing(status):
        fig = bounds_section(settings, section, status)
    report.print_bounds(fig, rules.currency)
    written, not_drawn = draw_charts(settings, fig)
    known = known_chance(section, fig)
    with showing(status):
        pct = percentage(bd, settings, status)
    report.print_percentage(settings, known, pct)
    with showing(status):
        found = search(bd, host, settings, status)
    report.print_search(settings, fig, found, reference(known, pct, found))
    report.print_written(written, not_drawn)
    return 0


def run_json(settings: Settings, bd) -> int:
    """The figures as one JSON object, alone on standard output; no base-unit search."""
    stdout = sys.stdout
    status = StatusLine(sys.stderr, keep=False) if sys.stderr.isatty() else None
    # Whatever a step prints goes to standard error.
    with redirect_stdout(sys.stderr):
        with showing(status):
            section = odds_section(settings, status)
            fig = bounds_section(settings, section, status)
            pct = percentage(bd, settings, status)
        if fig.grid:
            _, not_drawn = draw_charts(settings, fig, spread=False)
            if not_drawn:
                print(f"papertable: trade-off chart not drawn: {not_drawn}")
    report.print_json(settings, fig, pct, stdout)
    return 0
