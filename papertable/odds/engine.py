"""Whole sessions by Monte Carlo on the strategy's own rules, in C++ (`_brindle_odds`).

Two variants: "simulated" is the host's simulated session as
`Brindle_Daroror_Simulator` plays it; "live" is the live session at a paper
table, with rounded stakes, the table limit and the chips as the paper host
places and pays them. A seed and a session count give the same figures on any
number of threads: each block of sessions draws from a stream of its own and
the blocks are merged in their order.

The module is installed inside the package (`papertable._brindle_odds`,
built by papertable-dist/). Run from a checkout, whose `papertable/` folder
holds no built module, it is the installed package's; where no package is
installed (the suite under wine), the test build in `BRINDLE_PROBE_DIR`.
"""

from __future__ import annotations

import importlib
import importlib.metadata
import math
import os
import sys
from dataclasses import dataclass
from pathlib import Path

from papertable.endings import GOAL
from papertable.errors import SetupError
from papertable.figure import Z95, Figure, wilson
from papertable.host.tables import TableRules

VARIANTS = ("simulated", "live")
SEED_SPACE = 2**64  # seeds are taken modulo this
# Distinct results counted apart; past it the distribution is counted in bins
# of a power-of-two width, keyed by their lower edges.
DISTINCT_LIMIT = 2**20


@dataclass(frozen=True)
class EngineRun:
    variant: str  # "simulated" | "live"
    table: str | None  # table name for "live"
    sessions: int  # sessions actually simulated
    seed: int
    # "sessions" (the count asked) | "precision" (the stated precision reached first) |
    # "spins" (the sessions so far played the spins allowed)
    stopped: str
    endings: dict[str, Figure]  # share of sessions per ending
    probability: Figure  # of the goal
    expected_result: Figure  # the real purse's change per session (simulated: the balance's)
    expected_booked_result: Figure  # the strategy's booked balance change
    expected_staked: Figure  # total booked stakes per session
    expected_spins: Figure
    ahead_after: dict[str, Figure]  # keys "1", "10", "100", "1000"
    # The result of the real purse in whole units of 10^-decimals of the currency -> sessions:
    # every result is a whole number of them (the cent, or finer where the simulated
    # session's initial balance has more decimals), so one amount is one key.
    distribution: dict[int, int]
    distribution_complete: bool  # False if it had to fall back to a bounded histogram
    # (then the keys are the lower edges of bins of one power-of-two width, in units)
    decimals: int = 2

    def amount(self, units: int) -> float:
        """A distribution key as the amount it counts."""
        return units / 10**self.decimals

    def amounts(self) -> dict[float, int]:
        """The distribution keyed by amounts, one per distinct result."""
        return {self.amount(k): n for k, n in self.distribution.items()}


class EngineMissing(SetupError, ImportError):
    """The `_brindle_odds` module has not been built: the command line says so in one line."""


DISTRIBUTION = "brindle-papertable"


def installed_folder() -> Path | None:
    """The folder of the installed package's engine, though another `papertable` is imported."""
    try:
        files = importlib.metadata.distribution(DISTRIBUTION).files or ()
    except importlib.metadata.PackageNotFoundError:
        return None
    for file in files:
        if file.parts[:1] == ("papertable",) and file.name.startswith("_brindle_odds."):
            return Path(file.locate()).parent
    return None


def load():
    """The engine module: the package's own, else the one found beside another copy of it."""
    try:
        from papertable import _brindle_odds
    except ImportError:
        pass
    else:
        return _brindle_odds
    if "_brindle_odds" in sys.modules:
        return sys.modules["_brindle_odds"]
    folders = [installed_folder(), os.environ.get("BRINDLE_PROBE_DIR")]
    for folder in (str(f) for f in folders if f):
        sys.path.insert(0, folder)
        try:
            return importlib.import_module("_brindle_odds")
        except ImportError:
            continue
        finally:
            sys.path.remove(folder)
    raise EngineMissing(
        "papertable._brindle_odds not found: install the package (`make install` in the checkout)"
    )


def available_cores() -> int:
    if hasattr(os, "process_cpu_count"):
        return os.process_cpu_count() or 1
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0)) or 1
    return os.cpu_count() or 1


def mean(spread: tuple[float, float, float], sessions: int) -> Figure:
    """A mean with the normal interval of its sample variance (n, mean, sum of squares)."""
    n, value, m2 = spread
    if n < 2:
        return Figure.estimate(value if n else math.nan, -math.inf, math.inf, sessions)
    half = Z95 * math.sqrt(m2 / (n - 1) / n)
    return Figure.estimate(value, value - half, value + half, sessions)


def table_arguments(variant: str, table: TableRules | None) -> tuple[tuple[int, ...], int, float]:
    if variant == "simulated":
        return (), 0, 0.0
    if not isinstance(table, TableRules):
        raise TypeError("the live variant needs the table's TableRules")
    return table.chips_cents, table.corner_limit_cents, table.dozen_limit


def simulate(
    balance,
    goal,
    max_loss,
    *,
    variant: str,
    table=None,
    sessions: int,
    seed: int,
    threads: int | None = None,
    precision: float | None = None,
    spins: int | None = None,
) -> EngineRun:
    """`sessions` whole sessions of the variant, or fewer once the goal's 95 % interval
    is no wider than `precision` either side (asked every 100 000 sessions), or once the
    sessions so far have played `spins` spins (asked after every block of sessions, so the
    count depends on the seed and the settings alone)."""
    if variant not in VARIANTS:
        raise ValueError(f"variant must be one of {VARIANTS}, not {variant!r}")
    if sessions < 1:
        raise ValueError(f"at least one session, not {sessions}")
    if precision is not None and not precision > 0:
        raise ValueError(f"the precision must be positive, not {precision}")
    if spins is not None and spins < 1:
        raise ValueError(f"at least one spin, not {spins}")
    threads = available_cores() if threads is None else threads
    if threads < 1:
        raise ValueError(f"at least one thread, not {threads}")
    chips, corner_limit, max_dozen = table_arguments(variant, table)
    try:
        raw = load().simulate(
            variant,
            balance,
            goal,
            max_loss,
            chips,
            corner_limit,
            max_dozen,
            sessions,
            seed % SEED_SPACE,
            threads,
            precision or 0.0,
            DISTINCT_LIMIT,
            spins or 0,
        )
    except OSError as exc:  # the system refused every thread; fewer than asked do the same work
        raise SetupError(str(exc)) from None
    done = raw["sessions"]
    ahead = {
        str(k): wilson(ahead, runs, sessions=done)
        for k, runs, ahead in zip(raw["run_lengths"], raw["runs"], raw["runs_ahead"], strict=True)
    }
    endings = {name: wilson(count, done) for name, count in raw["endings"].items()}
    return EngineRun(
        variant=variant,
        table=table.name if variant == "live" else None,
        sessions=done,
        seed=seed,
        stopped=stop_reason(raw),
        endings=endings,
        probability=endings[GOAL],
        expected_result=mean(raw["result"], done),
        expected_booked_result=mean(raw["booked"], done),
        expected_staked=mean(raw["staked"], done),
        expected_spins=mean(raw["spins"], done),
        ahead_after=ahead,
        distribution=dict(sorted(raw["distribution"].items())),
        distribution_complete=raw["bin_width"] == 0,
        decimals=raw["decimals"],
    )


def stop_reason(raw: dict) -> str:
    if raw["stopped_at_precision"]:
        return "precision"
    return "spins" if raw["stopped_at_spins"] else "sessions"


def amounts_in_units(balance, goal, max_loss, weights: dict[float, float]) -> dict[float, float]:
    """Simulated results worked out in floats (the bounds', the exact search's), one key per
    amount: results that the floats' rounding split (77.8 and 77.80000000000001) merged
    into the amount of their whole unit, as the engine counts them."""
    decimals, keys = load().units(balance, goal, max_loss, list(weights))
    merged: dict[float, float] = {}
    for key, w in zip(keys, weights.values(), strict=True):
        amount = key / 10**decimals
        merged[amount] = merged.get(amount, 0.0) + w
    return merged
