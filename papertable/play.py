"""`play`: one live session of the strategy at a paper table, then its report."""

from __future__ import annotations

import random
import sys
import time
from contextlib import redirect_stdout
from pathlib import Path

from papertable import output
from papertable import play_report as report
from papertable.errors import InputError, SetupError
from papertable.host import chart
from papertable.host.clock import RealClock, VirtualClock
from papertable.host.paper_host import Host, install
from papertable.host.storage import Storage, StorageUnusable, StorageUnwritable
from papertable.host.table import PaperTable
from papertable.host.tables import CASINO
from papertable.invocation import replay_words, shell_line
from papertable.modules import load_strategy, register
from papertable.progress import ProgressLine, StakeReplay
from papertable.session import PlayedSession, Tally
from papertable.settings import Settings

VERSION = "papertable"


def prepare_output(out: Path, charts: bool = True) -> None:
    """Claims the output folder and checks that all the session will write can be written.

    All before the session: a record or an e-mail that could not be stored
    would be lost once it has been played.
    """
    output.claim(out)
    for folder in (out / "outbox", *([out / "charts"] if charts else [])):
        try:
            folder.mkdir(exist_ok=True)
        except OSError as exc:
            raise SetupError(f"cannot create the folder {folder}: {exc.strerror or exc}") from None
        output.check_writable(folder)
    storage = Storage(out / "papertable.sqlite")
    try:
        storage.check()
    except StorageUnwritable as exc:
        raise InputError(f"cannot write the database {storage.path}: {exc}") from None
    except StorageUnusable as exc:
        raise SetupError(f"cannot use the database {storage.path}: {exc}") from None


def run(settings: Settings) -> int:
    rules = settings.rules
    if settings.chart:
        try:
            chart.require_matplotlib()
        except chart.ChartUnavailable as exc:
            raise SetupError(str(exc)) from None
    prepare_output(settings.out, settings.chart)

    page, inserted = register(settings.out)
    report.print_registration(page, inserted)

    bd = load_strategy()
    clock = RealClock() if settings.realtime else VirtualClock()
    replay = StakeReplay(settings.balance, settings.goal)
    progress = ProgressLine(replay, every=1 if settings.realtime else 10)
    host = Host(clock, settings.seed, settings.out)
    install(host)
    table = host.open_table(rules, settings.balance, settings.light)
    max_dozen = rules.dozen_limit

    def ending() -> str:
        # Why the session ended, once it has: the chart says it too.
        why = replay.stop_reason(settings.balance, settings.max_loss, max_dozen, rules.currency)
        note = replay.above_floor_note(settings.balance, settings.max_loss, rules.currency)
        return f"{why}; {note}" if note else why

    host.chart_lines = {
        "currency": rules.currency,
        "goal": settings.target,
        "floor": settings.floor,
        "note": ending,
    }
    table.on_bet.append(progress.bet)
    table.on_result_read.append(progress)
    bd.time = clock
    bd.random = random.Random(f"{settings.seed}/corners")

    skipped = settings.base_unit_skipped()
    if skipped:
        print(
            f"papertable: note: base unit {settings.base_unit:g} is {skipped}, so the "
            f"optimal-base-unit search would never pick it; in a live session the base unit "
            f"changes nothing but the report e-mail",
            file=sys.stderr,
        )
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
    for graph in host.graphs:
        if graph.written:
            written += [
                ("chart", graph.written),
                ("chart data", graph.written.with_suffix(".json")),
            ]
    played = PlayedSession(
        settings=settings,
        report=host.reports[-1],
        record_id=record_id,
        record=host.storage.record(record_id),
        reason=replay.stop_reason(settings.balance, settings.max_loss, max_dozen, rules.currency),
        note=replay.above_floor_note(settings.balance, settings.max_loss, rules.currency),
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
