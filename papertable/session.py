"""What a paper table run is about: the settings asked for, and what `play` saw of its session."""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

from papertable.host.records import SessionReport
from papertable.host.tables import TableRules
from papertable.odds.bounds import BUDGET


@dataclass(frozen=True)
class Settings:
    """The checked settings of one `play` or `analyse` run."""

    rules: TableRules
    base_unit: int | float
    balance: int | float
    goal: int | float
    max_loss: int | float
    seed: int
    out: Path = Path("papertable-out")  # where the page, database, outbox and charts go
    # `play` only
    to_addr: str = "player@paper-table.invalid"  # one address, as the parser formats it
    realtime: bool = False
    chart: bool = True
    light: float = 0.0
    # `analyse` only
    budget: float = BUDGET  # units of work for the bounded odds
    grid: bool = False  # also the goal x max-loss trade-off
    as_json: bool = False  # one JSON object of the figures instead of the report

    @property
    def floor(self) -> float:
        return self.balance - self.max_loss

    @property
    def target(self) -> float:
        return self.balance + self.goal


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
    tally: Tally
    table_seconds: float
    real_seconds: float
    written: list[tuple[str, Path]] = field(default_factory=list)
    replay: str = ""  # the command line that plays the same session again
