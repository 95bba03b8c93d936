"""`analyse`: the odds of the settings beside the module's own estimates.

Each section is worked out by one function and printed by another (in
`report`), so that a section can be computed another way without touching
how it is shown.
"""

from __future__ import annotations

import math
import sys
from contextlib import contextmanager, redirect_stdout
from dataclasses import dataclass

from papertable import exact, report
from papertable.clock import VirtualClock
from papertable.host import Host, install
from papertable.modules import load_strategy
from papertable.progress import StatusLine
from papertable.session import Settings
from papertable.tables import CASINO

RUNS = 10000  # sessions per Brindle_Daroror_Percentage call
Z95 = 1.959963984540054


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


def reference(section: OddsSection, pct: Percentage, found: Search) -> Reference:
    if section.odds is not None:
        return Reference(float(section.odds.probability), "exact")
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
    # On a terminal a status line shows the slow steps at work; piped output stays clean.
    status = StatusLine(sys.stdout, keep=False) if sys.stdout.isatty() else None

    report.print_analysis_start(settings)
    with showing(status):
        section = odds_section(settings, status)
    report.print_odds(section, rules.currency)
    with showing(status):
        pct = percentage(bd, settings, status)
    report.print_percentage(settings, section, pct)
    with showing(status):
        found = search(bd, host, settings, status)
    report.print_search(settings, section, found, reference(section, pct, found))
    return 0
