"""The module's own estimates on the paper host: its percentage at the base unit, its
base-unit search, and the chance they are set against."""

from __future__ import annotations

import io
from contextlib import contextmanager, redirect_stdout

from papertable.analysis.steps import shown
from papertable.figure import BOUNDS, ESTIMATE, EXACT, wilson
from papertable.figures import Percentage, Reference, Search, Simulated, UnitEstimate
from papertable.host.paper_host import Host
from papertable.host.tables import CASINO
from papertable.progress import StatusLine
from papertable.settings import Settings

RUNS = 10000  # sessions per Brindle_Daroror_Percentage call
# A known chance stands in for the true one when its interval is at most this share of one
# module estimate's scatter wide: far below that noise.
PINNED_SHARE = 0.1


@contextmanager
def counting(host: Host, status: StatusLine | None, what: str):
    """Shows on the status line the spins of the wheel while the module works."""
    if status is None:
        yield
        return
    start = host.spins

    def watch(spins: int) -> None:
        status.throttled(lambda: f"  {what}: {spins - start} spins")

    status.show(f"  {what}: 0 spins")
    host.watcher = watch
    try:
        yield
    finally:
        host.watcher = None


def percentage(bd, host: Host, settings: Settings, status: StatusLine | None = None) -> Percentage:
    pct = unit_percentage(bd, host, settings, settings.base_unit, status)
    return Percentage(pct, wilson(round(pct * RUNS / 100), RUNS))


def unit_percentage(bd, host: Host, settings: Settings, unit, status: StatusLine | None) -> float:
    """Brindle_Daroror_Percentage at `unit`, quiet, as the base-unit search calls it."""
    with shown(status), counting(host, status, f"simulating base unit {unit:g}"):
        return bd.Brindle_Daroror_Percentage(
            unit, settings.balance, settings.goal, settings.max_loss, "paper", True
        )


def search(bd, host: Host, settings: Settings, status: StatusLine | None = None) -> Search:
    rules = settings.rules
    start = host.wheel.getstate()
    # What the search prints (its one line) belongs above its table, which is
    # printed once every figure is worked out.
    said = io.StringIO()
    with shown(status), counting(host, status, "searching the base units"), redirect_stdout(said):
        best_unit, best_pct = bd.Brindle_Daroror_Optimal_Base_Unit(
            CASINO,
            rules.name,
            rules.currency,
            settings.balance,
            settings.goal,
            settings.max_loss,
            "paper",
        )
    # The search returns its best alone: each base unit's percentage again, on the very
    # spins the search drew for it, leaves the wheel where the search left it.
    host.wheel.setstate(start)
    units = []
    for unit in host.get_base_units(CASINO, rules.name, rules.currency):
        reason = settings.base_unit_skipped(unit)
        if reason:
            units.append(UnitEstimate(unit, None, f"not simulated: {reason}"))
        else:
            units.append(UnitEstimate(unit, unit_percentage(bd, host, settings, unit, status)))
    simulated_any = any(u.percent is not None for u in units)
    return Search(
        units, best_unit if simulated_any else None, best_pct, tuple(said.getvalue().splitlines())
    )


def reference(sim: Simulated, pct: Percentage, found: Search | None) -> Reference:
    """The true chance where it is known far inside the estimates' noise, else their pooled mean."""
    chance = sim.best.probability
    names = {EXACT: "exact", BOUNDS: "guaranteed range", ESTIMATE: "engine's estimate"}
    ref = Reference(chance.middle, names[chance.method], RUNS)
    if chance.method == EXACT or chance.width <= PINNED_SHARE * ref.spread:
        return ref
    pooled = [pct.percent, *(found.simulated if found else ())]
    return Reference(sum(pooled) / (100 * len(pooled)), "all estimates pooled", RUNS)
