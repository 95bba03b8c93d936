"""Work budgets: the odds stop after a fixed amount of work, never after a time.

Every step that follows states says what it costs in units of work (one unit
is about one state pushed on by a spin), so the same settings and the same
budget give the same figures on any machine and under any load.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

# Work per unit of `--budget`: about one second of this machine's work on the bounds at
# large settings (where the budget binds), measured once and fixed here.
UNIT = 400_000
DEFAULT_UNITS = 2.0

# The cost of each kind of step, per state (or per table cell), in work.
PUSH = 1.0  # one state through a spin, in the enumeration or a merged chain
RATE = 2.0  # one state set aside and rated by the ceiling
SUM = 0.5  # one state set aside where there is no ceiling: its sums alone
RANK = 3.0  # one state ranked for the pruning (its ceiling, then a sort)
MERGE = 3.0  # one state sorted and grouped by a chain's merge
CELL = 0.05  # one value of the ceiling's tables (made in bulk by numpy)

# The engine's simulated sessions per estimate stop, by default, once they have played this
# many spins of the simulated session (a whole block of sessions at a time, so the count
# depends on the seed and the settings alone); a spin of the live session, with its chips
# and table limit, costs LIVE_SPIN of them. Each estimate takes about a second of four cores.
ENGINE_SPINS = 200_000_000
LIVE_SPIN = 4

PINNED = "pinned"
WORK_BUDGET = "work budget"
MEMORY_BUDGET = "memory budget"


def engine_spins(variant: str, spins: int | None) -> int | None:
    """The variant's own spins for a budget of `spins` simulated spins (None: no cap)."""
    if spins is None:
        return None
    return max(spins // LIVE_SPIN, 1) if variant == "live" else spins


@dataclass
class Work:
    """Work done against a cap; `cap` math.inf for no cap."""

    cap: float
    done: float = 0.0

    @classmethod
    def of_units(cls, units: float) -> Work:
        if not units >= 0:
            raise ValueError(f"a work budget is at least 0 units, not {units!r}")
        return cls(units * UNIT if math.isfinite(units) else math.inf)

    def spend(self, amount: float) -> None:
        self.done += amount

    def allows(self, amount: float, limit: float | None = None) -> bool:
        """Whether `amount` more work stays within the cap, or within `limit` when given."""
        return self.done + amount <= (self.cap if limit is None else limit)

    @property
    def units(self) -> float:
        return self.done / UNIT
