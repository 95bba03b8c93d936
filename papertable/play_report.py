"""What `play` prints: the session's report, apart from the work behind it."""

from __future__ import annotations

import math
from pathlib import Path

from papertable.host.formats import amount, count, money
from papertable.host.storage import RECORD_FIELDS
from papertable.host.tables import CASINO
from papertable.session import PlayedSession
from papertable.settings import Settings

LABELS = {
    "first_corner_stake": "first corner stake",
    "initial_balance": "initial balance",
    "final_balance": "final balance",
    "total_time": "total time",
}


def settings_line(settings: Settings) -> str:
    cur = settings.rules.currency
    return (
        f"base unit {money(settings.base_unit, cur)}, balance {money(settings.balance, cur)}, "
        f"goal {money(settings.goal, cur)}, max loss {money(settings.max_loss, cur)}"
    )


# -- play -------------------------------------------------------------------------


def print_registration(page: Path, inserted: list[str]) -> None:
    print(f"Registered the strategy in {page}:")
    for line in inserted:
        print(f"  + {line}")


def print_start(settings: Settings, limits: str) -> None:
    rules = settings.rules
    clock = "real" if settings.realtime else "virtual"
    print(
        f"Playing on {CASINO} / {rules.name} ({rules.currency}, {limits}), "
        f"seed {settings.seed}, {clock} clock"
    )
    print(f"  {settings_line(settings)}")


def purse_words(purse: float, balance: float, cur: str) -> str:
    """The purse against the balance the session began with: ahead, behind or even."""
    change = round(purse - balance, 2)
    if change > 0:
        return f"{money(change, cur)} ahead"
    if change < 0:
        return f"{money(-change, cur)} behind"
    return "even"


def print_play(played: PlayedSession) -> None:
    report, tally = played.report, played.tally
    cur = report.currency
    start = played.settings.balance
    books = report.balance
    print(
        f"Session over after {count(tally.rounds, 'round')} "
        f"({played.table_seconds / 60:.1f} min at the table, {played.real_seconds:.1f} s real): "
        f"the purse holds {money(tally.purse, cur)}, {purse_words(tally.purse, start, cur)}"
    )
    print(f"  why it ended: {played.reason}")
    print(
        f"  the strategy reports it as {report.outcome} (its own books: {money(books, cur)}, "
        f"{books - start:+.2f})"
    )
    # The note explains a Lost session that still holds more than the floor; only there.
    if played.note and report.outcome == "Lost":
        print(f"  note: {played.note}")
    print(f"Session record #{played.record_id}: the strategy's record, as the host stores it")
    for name in RECORD_FIELDS:
        value = played.record[name]
        shown = amount(value) if isinstance(value, float) else value
        print(f"  {LABELS.get(name, name):<20}{shown}")

    books, purse = report.balance, tally.purse
    print("Balances:")
    print(f"  {'strategy books':<20}{money(books, cur)}")
    print(
        f"  {'table purse':<20}{money(purse, cur)}  ({purse - books:+.2f}: the strategy booked "
        f"stakes of {amount(tally.replay_staked)}, the table took {amount(tally.chips_staked)} "
        f"in whole chips and paid back {amount(tally.chips_paid)})"
    )
    agree = "agrees" if math.isclose(tally.replay_balance, books, abs_tol=0.005) else "DIFFERS"
    print(
        f"  {'replayed rules':<20}{money(tally.replay_balance, cur)}  ({agree} with the books; "
        f"{count(tally.won, 'round')} won, {tally.rounds - tally.won} lost)"
    )
    if tally.unsettled:
        print(f"  {'still on the table':<20}{amount(tally.unsettled)} in chips, unsettled")
    rejected = ", ".join(f"{n} {why}" for why, n in tally.rejected.items()) or "none"
    print(f"  {'rejected clicks':<20}{rejected}")
    print_written(played.written)
    print(f"Seed {played.settings.seed}: replay with `{played.replay}`")


def print_written(written: list[tuple[str, Path]], not_drawn: str = "") -> None:
    if not written and not not_drawn:
        return
    print("Written:")
    for label, path in written:
        print(f"  {label:<20}{path}")
    if not_drawn:
        print(f"  {'charts':<20}not drawn: {not_drawn}")
