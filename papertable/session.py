"""What `play` saw of its session."""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

from papertable.host.records import SessionReport
from papertable.settings import Settings


@dataclass(frozen=True)
class Tally:
    """What the table saw of a session: rounds, chips and the replayed stake rules."""

    rounds: int
    won: int
    purse: float
    chips_staked: float
    chips_paid: float
    replay_balance: float
    replay_staked: float
    rejected: dict[str, int]
    unsettled: float = 0.0  # chips still down when the session ended


@dataclass(frozen=True)
class PlayedSession:
    """Everything the printed report of `play` tells, gathered once the session is over."""

    settings: Settings
    report: SessionReport
    record_id: int
    record: dict
    reason: str  # why the session ended
    note: str  # why a Lost session still holds more than the loss floor, if it does
    tally: Tally
    table_seconds: float
    real_seconds: float
    written: list[tuple[str, Path]] = field(default_factory=list)
    replay: str = ""  # the command line that plays the same session again
