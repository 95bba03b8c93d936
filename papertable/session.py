"""What a paper table run is about: the settings asked for, and what `play` saw of its session."""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

from papertable.host.records import SessionReport
from papertable.host.tables import TableRules
from papertable.odds.bounds import BUDGET
from papertable.odds.work import ENGINE_SPINS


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
    details: bool = False  # the report in full, not only its front page
    sessions: int = 10**8  # simulated sessions per estimate of the engine, at most
    # and the spins they may play (see `work.ENGINE_SPINS`); None: all `sessions`
    spins: int | None = ENGINE_SPINS
    threads: int | None = None  # the engine's threads; None: every core

    def base_unit_skipped(self, base_unit=None) -> str | None:
        """Why the optimal-base-unit search would skip the base unit, if it would."""
        unit = self.base_unit if base_unit is None else base_unit
        # The same tests, in the same order, as the search.
        for limit, name in (
            (self.goal, "goal"),
            (self.balance, "balance"),
            (self.max_loss, "max loss"),
        ):
            if not unit <= limit:
                return f"above the {name}"
        return None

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
    note: str  # why a Lost session still holds more than the loss floor, if it does
    tally: Tally
    table_seconds: float
    real_seconds: float
    written: list[tuple[str, Path]] = field(default_factory=list)
    replay: str = ""  # the command line that plays the same session again
