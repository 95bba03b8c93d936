"""One `analyse` run as a value: every figure it found, in plain dataclasses.

`analysis` fills it in, `report` prints it as text or JSON and `charts` draws
from it; nothing here works anything out beyond picking the tightest of
figures already found.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from papertable.settings import Settings

from papertable.figure import BOUNDS, EXACT, Figure

SESSIONS = ("1", "10", "100", "1000")  # the runs of sessions in a row, as JSON keys


@dataclass(frozen=True)
class Bar:
    """The chance of one result of a session, or of a range of results it could still end in."""

    low: float  # result, or the lowest of the range
    high: float
    chance: Figure
    ending: str  # "goal", "loss floor", ... or "open" for mass the bounds did not follow


@dataclass(frozen=True)
class LossLine:
    """How often a session loses at least `amount`, and why that amount matters."""

    amount: float
    what: str
    chance: Figure


@dataclass(frozen=True)
class Quantile:
    """The worst `share` of sessions all end at `result` or lower."""

    share: float
    result: Figure
    chance_at_or_below: Figure  # P(result <= that), at least `share`


@dataclass(frozen=True)
class Spread:
    """How one session's result is spread, from the tightest distribution to be had."""

    source: str  # EXACT, BOUNDS or ESTIMATE
    sessions: int  # of the estimate
    distinct: int
    bars: list[Bar]
    endings: dict[str, Figure]
    losses: list[LossLine]
    quantiles: list[Quantile]
    median: Figure
    open_share: float = 0.0  # mass the bounds did not follow (BOUNDS only)
    # Every distinct result with its chance, where the bars group some of them.
    results: list[tuple[float, Figure]] = field(default_factory=list)


@dataclass(frozen=True)
class Exact:
    probability: float
    result: float
    staked: float
    spins: float
    states: int


@dataclass(frozen=True)
class Bounded:
    """The guaranteed ranges and how far the work behind them went."""

    probability: Figure
    result: Figure
    staked: Figure
    spins: Figure
    endings: dict[str, Figure]
    stopped: str
    states: int
    spins_followed: int
    work: float  # units of work done
    budget: float  # units of work allowed
    peak_memory: int | None  # the process's peak resident memory, measured
    open_share: float  # the share of sessions not followed to their end
    open_low: float  # where those could still end
    open_high: float
    sure_goal: float  # of that share, what is sure to reach the goal


@dataclass(frozen=True)
class EngineFigures:
    """The engine's estimate of one variant of the session."""

    variant: str
    sessions: int
    seed: int
    stopped: str
    endings: dict[str, Figure]
    probability: Figure
    result: Figure  # the real purse's change
    booked_result: Figure
    staked: Figure
    spins: Figure
    ahead_after: dict[str, Figure]
    distribution: dict[float, int]
    distribution_complete: bool


@dataclass(frozen=True)
class Headline:
    probability: Figure
    result: Figure
    staked: Figure
    spins: Figure

    @staticmethod
    def of(found) -> Headline:
        """The four figures of what has them under these names (bounds, an estimate)."""
        return Headline(found.probability, found.result, found.staked, found.spins)


@dataclass(frozen=True)
class Simulated:
    """The host's simulated session: what the module's own percentage estimates."""

    exact: Exact | None
    exact_unavailable: str
    bounds: Bounded
    estimate: EngineFigures | None
    proven: Headline  # exact, else the bounds: today's JSON keys
    best: Headline  # the tightest of exact, bounds and estimate
    ahead_after: dict[str, Figure]  # the tightest of the bounds and the estimate
    proven_ahead: dict[str, Figure]
    total_after: dict[str, Figure]
    spread: Spread

    @property
    def method(self) -> str:
        return EXACT if self.exact is not None else BOUNDS


@dataclass(frozen=True)
class LiveProven:
    """The live session's exact figures or guaranteed ranges."""

    endings: dict[str, Figure]
    headline: Headline
    booked_result: Figure
    stopped: str = ""  # bounds: why the work stopped
    note: str = ""  # bounds: why a range cut short is as wide as it is


@dataclass(frozen=True)
class Purse:
    """What one live session does to the player's money: the purse's change, not the books."""

    ahead: Figure  # the chance to end with more than the balance
    ahead_typical: Figure | None  # the median result of those sessions
    behind: Figure  # the chance to end with less
    behind_typical: Figure | None
    worst: Figure  # the lowest result: exact, or the lowest the simulated sessions saw
    past_max_loss: Figure  # the chance to end below the loss floor


@dataclass(frozen=True)
class FirstStake:
    """The live session's first stake as the strategy books it and as the table takes it."""

    booked: float
    chips: float  # the whole chips placed on the six corners
    corner: float  # of them, on each corner


@dataclass(frozen=True)
class Live:
    """A live session at the chosen table: rounded stakes, whole chips, the table limit."""

    table: str
    dozen_limit: float
    at_once: str  # why it ends before its first round, else ""
    first_stake: float
    estimate: EngineFigures | None
    unavailable: str = ""  # why there is no estimate
    exact: LiveProven | None = None
    exact_unavailable: str = ""
    bounds: LiveProven | None = None
    best: Headline | None = None
    endings: dict[str, Figure] = field(default_factory=dict)  # the tightest of each
    booked_result: Figure | None = None  # the tightest
    spread: Spread | None = None
    purse: Purse | None = None
    first: FirstStake | None = None


@dataclass(frozen=True)
class Percentage:
    """Brindle_Daroror_Percentage at the chosen base unit, as the module returns it, and the
    chance it counts with its 95 % interval (fractions)."""

    percent: float
    chance: Figure  # an estimate from the module's runs of sessions


@dataclass(frozen=True)
class UnitEstimate:
    base_unit: float
    percent: float | None  # None: not simulated
    why_not: str = ""


@dataclass(frozen=True)
class Search:
    """Brindle_Daroror_Optimal_Base_Unit over the table's base units."""

    units: list[UnitEstimate]
    best_unit: float | None  # None when no base unit was eligible
    best_percent: float
    said: tuple[str, ...] = ()  # the lines the search printed while it ran

    @property
    def simulated(self) -> list[float]:
        return [u.percent for u in self.units if u.percent is not None]


@dataclass(frozen=True)
class Reference:
    """The chance the module's estimates are set against."""

    probability: float
    name: str  # "exact", "guaranteed range" or "all estimates pooled"
    runs: int  # sessions per estimate

    @property
    def spread(self) -> float:
        """The standard deviation of one estimate of `runs` sessions, as a fraction."""
        p = self.probability
        return math.sqrt(p * (1 - p) / self.runs)


@dataclass(frozen=True)
class GridCell:
    goal: float
    max_loss: float
    probability: Figure
    result: Figure
    unsure: bool = False  # its interval overlaps a neighbour's: their order is not known


@dataclass
class Analysis:
    settings: Settings
    simulated: Simulated
    live: Live
    percentage: Percentage
    search: Search | None
    reference: Reference
    grid: list[GridCell] = field(default_factory=list)
    written: list[tuple[str, str]] = field(default_factory=list)  # (what, path)
    not_drawn: str = ""
