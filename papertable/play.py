"""`play`: one live session of the strategy at a paper table, then its report."""

from __future__ import annotations

import random
import time
from contextlib import redirect_stdout
from pathlib import Path

from papertable import report
from papertable.errors import SetupError
from papertable.host import chart
from papertable.host.clock import RealClock, VirtualClock
from papertable.host.paper_host import Host, install
from papertable.host.storage import Storage, StorageUnusable
from papertable.host.table import PaperTable
from papertable.host.tables import CASINO, LIMIT_NAMES
from papertable.invocation import replay_words, shell_line
from papertable.modules import load_strategy, register
from papertable.progress import ProgressLine, StakeReplay
from papertable.session import PlayedSession, Settings, Tally

VERSION = "papertable"


def prepare_output(out: Path) -> None:
    """Creates the output folder and checks what the session will write, before it starts."""
    for folder in (out, out / "outbox", out / "charts"):
        try:
            folder.mkdir(parents=True, exist_ok=True)
        except OSError as exc:
            raise SetupError(f"cannot create the folder {folder}: {exc.strerror or exc}") from None
    storage = Storage(out / "papertable.sqlite")
    try:
        storage.check()
    except StorageUnusable as exc:
        raise SetupError(f"cannot use the database {storage.path}: {exc}") from None


def run(settings: Settings) -> int:
    rules = settings.rules
    if settings.chart:
        try:
            chart.require_matplotlib()
        except chart.ChartUnavailable as exc:
            raise SetupError(str(exc)) from None
    prepare_output(settings.out)

    page, inserted = register(settings.out)
    report.print_registration(page, inserted)

    bd = load_strategy()
    clock = RealClock() if settings.realtime else VirtualClock()
    replay = StakeReplay(settings.balance, settings.goal)
    progress = ProgressLine(replay, every=1 if settings.realtime else 10)
    host = Host(clock, settings.seed, settings.out)
    install(host)
    table = host.open_table(rules, settings.balance, settings.light)
    host.chart_lines = {
        "currency": rules.currency,
        "goal": settings.target,
        "floor": settings.floor,
    }
    table.on_bet.append(progress.bet)
    table.on_result_read.append(progress)
    bd.time = clock
    bd.random = random.Random(f"{settings.seed}/corners")

    report.print_start(settings, table.limits_text())
    real_start = time.perf_counter()
    table_start = clock.time()
    # Host messages go through the progress line, which ends before them.
    with redirect_stdout(progress.stream):
        try:
            bd.Brindle_Daroror_Strategy(
                CASINO,
                rules.name,
                rules.currency,
                settings.base_unit,
                settings.balance,
                settings.goal,
                settings.max_loss,
                0,
                settings.to_addr,
                VERSION,
                settings.chart,
            )
        finally:
            progress.finish()
    real_seconds = time.perf_counter() - real_start
    table_seconds = clock.time() - table_start

    if not host.record_ids or not host.reports:
        raise SetupError("the session ended without storing a record and sending its report")
    record_id = host.record_ids[-1]
    written = [("e-mail", path) for path in host.emails]
    written.append(("database", host.storage.path))
    written += [("chart", graph.written) for graph in host.graphs if graph.written]
    played = PlayedSession(
        settings=settings,
        report=host.reports[-1],
        record_id=record_id,
        record=host.storage.record(record_id),
        reason=replay.stop_reason(
            settings.balance,
            settings.max_loss,
            rules.limits[LIMIT_NAMES.index("dozen")],
            rules.currency,
        ),
        tally=tally(table, replay),
        table_seconds=table_seconds,
        real_seconds=real_seconds,
        written=written,
        replay=shell_line(replay_words(settings)),
    )
    report.print_play(played)
    return 0


def tally(table: PaperTable, replay: StakeReplay) -> Tally:
    bets = [rec for rec in table.history if rec.clicked]
    return Tally(
        rounds=len(bets),
        won=sum(rec.player_won for rec in bets),
        purse=table.balance,
        chips_staked=sum(rec.staked for rec in table.history) / 100,
        chips_paid=sum(rec.paid for rec in table.history) / 100,
        replay_balance=replay.balance,
        replay_staked=replay.staked,
        rejected=dict(table.rejected),
        # The strategy waits for the result of its last bet; chips still down
        # would be a fault of the strategy.
        unsettled=(
            table.current.staked / 100
            if table.current.stakes and table.current.winning is None
            else 0.0
        ),
    )
