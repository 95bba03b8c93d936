"""`analyse`: every figure of the settings, worked out once into one `Analysis` value.

The host's simulated session (what the module's percentage estimates) is
solved exactly where its states fit, bounded for any settings and estimated
by the engine's simulated sessions; the live session at the chosen table is
estimated the same way. Then the module's own percentage and base-unit search
run on the paper host. Nothing here prints a report or draws a chart: `report`
and `charts` do that from the value.
"""

from __future__ import annotations

# The parts as modules: a name imported from one would hide the module of the same name.
from papertable.analysis import grid, live, module_runs, simulated
from papertable.figures import Analysis
from papertable.host.paper_host import Host
from papertable.progress import StatusLine
from papertable.settings import Settings


def compute(settings: Settings, bd, host: Host, status: StatusLine | None, search_units=True):
    """The whole analysis of `settings`; `search_units` runs the base-unit search too."""
    sim = simulated.simulated(settings, status)
    at_table = live.live_session(settings, status)
    pct = module_runs.percentage(bd, host, settings, status)
    found = module_runs.search(bd, host, settings, status) if search_units else None
    ref = module_runs.reference(sim, pct, found)
    cells = grid.trade_off(settings, status) if settings.grid else []
    return Analysis(settings, sim, at_table, pct, found, ref, cells)
