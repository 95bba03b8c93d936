"""The `analyse` command: works out the `Analysis`, draws its charts, prints its report."""

from __future__ import annotations

import contextlib
import sys
from contextlib import redirect_stdout
from pathlib import Path

from papertable import analysis, charts, output, report
from papertable.figures import Analysis
from papertable.host.chart import ChartUnavailable, require_matplotlib
from papertable.host.clock import VirtualClock
from papertable.host.formats import setting
from papertable.host.paper_host import Host, install
from papertable.modules import load_strategy
from papertable.progress import StatusLine
from papertable.settings import Settings


def charts_folder(settings: Settings) -> Path:
    """The folder of the analysis's charts, made before any work so that it fails first."""
    output.mark_if_new(settings.out)  # so that a later `play` may use it too
    folder = settings.out / "charts"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def draw(settings: Settings, a: Analysis, spread: bool = True) -> None:
    """Draws the charts and notes in `a` what was written, or why a chart was not.

    They are named after the settings, as a session's chart is after its record.
    """
    key = "-".join(setting(v) for v in (settings.balance, settings.goal, settings.max_loss))
    todo = []
    if spread and a.live.spread is not None and a.live.spread.bars:
        todo.append(("live spread chart", f"{a.live.table}-live-spread", charts.write_live_spread))
    if spread and a.simulated.spread.bars:  # nothing to draw while no session has ended
        todo.append(("spread chart", "spread", charts.write_spread))
    if a.grid:
        todo.append(("trade-off chart", "trade-off", charts.write_grid))
    try:
        for label, name, write in todo:
            path = write(charts_folder(settings) / f"{key}-{name}.png", a)
            a.written.append((label, str(path)))
            a.written.append((f"{label} data", str(charts.data_path(path))))
    except ChartUnavailable as exc:
        a.not_drawn = str(exc)


def run(settings: Settings) -> int:
    bd = load_strategy()
    host = Host(VirtualClock(), settings.seed)
    install(host)
    host.open_table(settings.rules, settings.balance)
    charts_folder(settings)
    # Loaded before the work: the engine's threads may take the address space it needs.
    with contextlib.suppress(ChartUnavailable):  # the report says why no chart is drawn
        require_matplotlib()
    if settings.as_json:
        return run_json(settings, bd, host)
    # On a terminal a status line shows the slow steps at work; piped output stays clean.
    status = StatusLine(sys.stdout, keep=False) if sys.stdout.isatty() else None
    # Whatever the module prints while it works goes through the status line.
    with redirect_stdout(status or sys.stdout):
        a = analysis.compute(settings, bd, host, status)
    draw(settings, a)
    report.print_text(a, details=settings.details)
    return 0


def run_json(settings: Settings, bd, host: Host) -> int:
    """The figures as one JSON object, alone on standard output: every figure the text shows,
    and the same charts written."""
    stdout = sys.stdout
    status = StatusLine(sys.stderr, keep=False) if sys.stderr.isatty() else None
    # Whatever a step prints goes to standard error.
    with redirect_stdout(status or sys.stderr):
        a = analysis.compute(settings, bd, host, status)
        draw(settings, a)
        if a.not_drawn:
            print(f"papertable: charts not drawn: {a.not_drawn}")
    report.print_json(a, stdout)
    return 0
