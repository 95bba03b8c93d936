"""A cheap upper bound on a live state's chance of ending at the loss floor.

Only where the settings' amounts are whole quarters (see `dominance`): the
arithmetic is exact, a live state is its list L with balance total - sum(L),
and the list never decreases from front to back (every new entry, first +
last or twice that, is at least the last).  So a list is a run of small
entries (at most 2 x goal) followed by k big ones, the largest at the end.

Raising every big entry to the largest, M, and M up to a point of a
geometric grid of quarters gives a list no better in the order of
`dominance`: its chance of the floor is at least L's.  Those lists, a small
list of small entries followed by k copies of one grid value g, form a family
closed under the session's rules once more entries are raised: a won spin
drops the first entry and one g; a lost one stakes 2 x (first + g) > 4 x goal,
which splits into two entries first + g, and raising all big entries to
first + g, then to the grid, lands in the family again.  The chance of the
floor over the family is worked out once, largest g first (a loss only ever
moves to a larger g, a win to a shorter list with the same g), and is an
upper bound for every list it stands for.

The bound is loose where the big entries differ much (late in a long
session), tight where they do not.  Its tables stay within the cells they are
given (beyond that every list gets 1), some 3 million values for a balance of
100 000 against a goal of 10.
"""

from __future__ import annotations

import bisect
import math

import numpy as np

from papertable.odds import dominance, engine
from papertable.odds import work as costs
from papertable.odds.dominance import P_LOSS, P_WIN
from papertable.odds.work import Work

RATIO = 1.01  # grid points of big entries, as a ratio
# Float rounding in the recursion: each value is a weighted sum of two others, and the
# weights need not add up to exactly 1. A relative 1e-9 covers far more steps than any run.
SLACK = 1e-9
MAX_CELLS = 20_000_000  # (list, grid point, k) values held, 8 bytes each
AT_GOAL, AT_FLOOR = 1, 2  # the engine's endings of a state before its spin


class OutOfWork(Exception):
    """The work allowed to the ceiling is spent: no more tables."""


class Ceiling:
    """`floor_chance(lst)` >= the chance that the session from `lst` ends at the floor."""

    def __init__(
        self,
        rules: dominance.Rules,
        max_cells: int = MAX_CELLS,
        ratio: float = RATIO,
        work: Work | None = None,
    ):
        self.total, self.target, self.floor = rules.total, rules.target, rules.floor
        self.settings = rules.settings
        self.engine = engine.load()
        self.small = rules.big  # 2 x goal: above it an entry is big
        self.four_goal = rules.four_goal
        self.grid = _grid(self.small, self.total - self.floor, ratio)
        self._tables: dict[tuple, np.ndarray] = {}
        self._small: dict[tuple, float] = {}
        self.cells = 0
        self.max_cells = max_cells
        self.full = False  # the tables reached `max_cells`: no more of them
        # The work its tables cost is spent on `work`; once that has reached `limit`, no
        # table is made (a large one is much work).
        self.work = work if work is not None else Work(math.inf)
        self.limit = math.inf

    def floor_chance(self, lst: tuple) -> float:
        if not lst:
            return 0.0
        if self.full:
            return 1.0
        try:
            return self._floor_chance(lst)
        except MemoryError:
            self.full = True
            return 1.0
        except OutOfWork:
            return 1.0  # what is tabled stays, and is still used

    def _floor_chance(self, lst: tuple) -> float:
        # Lists here never decrease (merged ones neither: an entry-wise maximum or minimum of
        # such lists is one), so the small entries come first.
        n = bisect.bisect_right(lst, self.small)
        if n == len(lst):
            u = self._of_small(lst)
        else:
            u = self._of_family(lst[:n], len(lst) - n, self._up(lst[-1]))
        return min(1.0, u * (1 + SLACK))

    # A state of the family: `prefix` (small entries) + k x grid[gi], k >= 1.
    def _of_family(self, prefix: tuple, k: int, gi: int) -> float:
        if gi >= len(self.grid):
            return 1.0
        t = self._table(prefix, gi)
        return float(t[k]) if k < len(t) else 1.0

    def _up(self, x: float) -> int:
        return bisect.bisect_left(self.grid, x)

    def _table(self, prefix: tuple, gi: int) -> np.ndarray:
        """Chances for k = 0, 1, ... (index 0 unused); past the end the floor is certain."""
        key = (prefix, gi)
        t = self._tables.get(key)
        if t is not None:
            return t
        # A lost spin moves to a larger grid point: work those out first, from the top.
        pending = [gi]
        while True:
            g = self.grid[pending[-1]]
            first = prefix[0] if prefix else g
            nxt = self._up(first + g)
            if nxt >= len(self.grid) or (prefix, nxt) in self._tables:
                break
            pending.append(nxt)
        for i in reversed(pending):
            self._tables[(prefix, i)] = self._build(prefix, i)
        return self._tables[key]

    def _build(self, prefix: tuple, gi: int) -> np.ndarray:
        g = self.grid[gi]
        first = prefix[0] if prefix else g
        base = math.fsum(prefix)
        # The balance falls as k grows, so the floor takes every k from some point on.
        room = self.total - base - self.floor - 2 * (first + g)
        kmax = max(int(room // g) + 2, 1) if room < g * self.max_cells else self.max_cells + 1
        if self.work.done + costs.CELL * kmax > self.limit:
            raise OutOfWork("the floor ceiling's work is spent")
        # Counted before the tables are made, so no budget is overrun even once.
        self.work.spend(costs.CELL * kmax)
        self.cells += kmax
        if self.cells > self.max_cells:
            raise MemoryError("the floor ceiling's tables outgrew their budget")
        # Where the list of k copies of g after the prefix ends before its next spin.
        endings = np.frombuffer(
            self.engine.family_endings(self.settings, self.total, base, first, g, kmax),
            dtype=np.uint8,
        )
        at_goal, at_floor = endings == AT_GOAL, endings == AT_FLOOR
        nxt = self._up(first + g)
        lost = np.ones(kmax)
        if nxt < len(self.grid):
            t = self._table(prefix, nxt)
            take = min(kmax, len(t) - 2)
            if take > 0:
                lost[:take] = t[2 : take + 2]
        if prefix:
            # A win drops the first small entry and one g; with k = 1 only small ones stay.
            won = np.ones(kmax)
            if kmax > 1:
                won[1] = self._of_small(prefix[1:])
            if kmax > 2:
                w = self._table(prefix[1:], gi)
                take = min(kmax - 2, len(w) - 1)
                won[2 : take + 2] = w[1 : take + 1]
            vals = np.where(at_goal, 0.0, np.where(at_floor, 1.0, P_WIN * won + P_LOSS * lost))
        else:
            # Only copies of g: a win drops two of them (the last one alone: the list empties).
            vals = np.where(at_goal, 0.0, np.where(at_floor, 1.0, 0.0))
            # The goal takes the smallest k, the floor the largest; in between, the values
            # follow vals[k] = p vals[k - 2] + q lost[k], one run for each parity.
            playing = np.flatnonzero(~(at_goal | at_floor)[1:]) + 1
            if len(playing):
                lo, hi = int(playing[0]), int(playing[-1]) + 1
                for k0 in (lo, lo + 1):
                    before = vals[k0 - 2] if k0 >= 3 else 0.0
                    vals[k0:hi:2] = _first_order(P_LOSS * lost[k0:hi:2], before, P_WIN)
        vals[0] = 0.0
        return vals

    def _of_small(self, lst: tuple) -> float:
        """Lists of small entries only, by plain recursion (they are few and short)."""
        if not lst:
            return 0.0
        u = self._small.get(lst)
        if u is not None:
            return u
        balance = self.total - math.fsum(lst)
        after = self.engine.simulated_successors(self.settings, lst, balance)
        if after is None:
            ending, _ = self.engine.simulated_ending(self.settings, lst, balance)
            u = 0.0 if ending == AT_GOAL else 1.0
        else:
            # A list met again on its own path would be a cycle: 1 stands in, which is sound.
            self._small[lst] = 1.0
            bet, (won, _), (lost_list, _) = after
            added = lost_list[len(lst) :]
            if len(added) == 1 and bet <= self.small:
                lost = self._of_small(lost_list)
            elif len(added) == 1:
                lost = self._of_family(lst, 1, self._up(bet))
            else:
                # A split stake: two halves of first + last, big ones.
                lost = self._of_family(lst, 2, self._up(max(added)))
            u = P_WIN * self._of_small(won) + P_LOSS * lost
        self._small[lst] = u
        return u


def _first_order(c: np.ndarray, before: float, p: float) -> np.ndarray:
    """u[j] = p u[j - 1] + c[j] with u[-1] = `before`, in blocks short enough that p**-n stays
    finite (all terms are positive, so nothing cancels)."""
    out = np.empty_like(c)
    block = 256
    powers = p ** np.arange(block)
    inverse = 1.0 / powers
    for b0 in range(0, len(c), block):
        part = c[b0 : b0 + block]
        n = len(part)
        out[b0 : b0 + n] = powers[:n] * (p * before + np.cumsum(part * inverse[:n]))
        before = float(out[b0 + n - 1])
    return out


def _grid(small: float, reach: float, ratio: float) -> list[float]:
    """Quarters above `small`, about `ratio` apart, up to beyond `reach`."""
    v = math.floor(small * 4) / 4 + 0.25
    grid = [v]
    while v <= reach:
        v = max(v + 0.25, math.ceil(v * ratio * 4) / 4)
        grid.append(v)
    return grid
