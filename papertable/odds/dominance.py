"""Bounds on the chance of the goal from merged copies of the session's states.

When a setting's amounts all lie on the lattice of quarters (an initial entry
and balance in whole quarters, far below 2**50), every amount the session
computes is a quarter: stakes 2 x (first + last), halves of a split stake,
balances after a deduction or a win, and `round(x, 2)` returns such x as it
is.  The arithmetic is then exact, and balance + list sum stays equal to its
start, C, in every live state.  So a live state is its list L alone, with
balance C - sum(L), and P(L), the chance of the goal from there, is defined
for any list, reachable or not.

Order: A <= B ("B is no better") when A and B have the same length and every
entry of A equals B's, or is big (above 2 x goal) and no larger than B's.
Play A and B on the same spins.  Each guard test treats them alike or in B's
disfavour: the lengths are equal, so they empty together; B's balance is the
lower one; first + last is no smaller in B, and the float sum with the floor
is monotone.  So B ends on the goal only if A does, and A at the floor only if
B does.  A win drops both ends of both lists.  A loss stakes the same in both
when their ends are equal; otherwise a big end makes both stakes exceed
4 x goal, both split, and each pushes two halves f + l, big in A and no larger
than B's.  The order holds spin after spin, so P(A) >= P(B) and
P_floor(A) <= P_floor(B).

Hence two chains over the mass set aside by the forward solver: the
pessimistic one replaces groups of similar lists (the big entries at the same
places in the same buckets, all else equal) by their entry-wise maximum, no
better than any of them, so the goal mass it banks is a lower bound; the
optimistic one uses the entry-wise minimum, and the floor mass it banks
bounds the floor's share from below.  Any grouping is sound; the buckets only
decide how much is lost.  They widen when a chain holds too many states and
narrow when it holds few, lighter states get wider ones, and the heaviest
states are never merged.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field

from papertable.odds import engine
from papertable.odds import work as costs
from papertable.odds.work import Work

P_WIN = 24 / 37
P_LOSS = 13 / 37
LATTICE = 4  # amounts in whole quarters
LARGEST = 2.0**40
BASE_RATIO = math.log(1.003)  # bucket width at level 0, in log
FINEST, COARSEST = -4, 40  # levels: bucket width BASE_RATIO x 2**level
LIGHTER = 0.5  # levels coarser per halving of a state's mass
EXEMPT = 4  # the heaviest 1/EXEMPT of the cap stay as they are


def _on_lattice(x: float) -> bool:
    return math.isfinite(x) and (x * LATTICE).is_integer()


def applies(initial_balance, goal, max_loss) -> bool:
    """Whether every amount of the session is a quarter, so merged states are exact states."""
    try:
        lst, balance, _, floor, _ = engine.load().simulated_rules(initial_balance, goal, max_loss)
    except (TypeError, ValueError, OverflowError, ZeroDivisionError):
        return False
    entry = lst[0]
    total = balance + len(lst) * entry
    return (
        entry > 0
        and _on_lattice(entry)
        and _on_lattice(balance)
        and math.isfinite(floor)
        and abs(total) + abs(floor) < LARGEST
    )


@dataclass
class Rules:
    total: float  # balance + list sum, the same in every live state
    target: float  # initial balance + goal, as the session computes it
    floor: float  # initial balance - max loss
    four_goal: float
    settings: tuple = ()  # (initial balance, goal, max loss): the session's, for its spins

    @property
    def big(self) -> float:
        return self.four_goal / 2


@dataclass
class Chain:
    """One chain of merged states: `pessimistic` merges by maximum, else by minimum."""

    rules: Rules
    pessimistic: bool
    states: dict = field(default_factory=dict)  # list -> mass
    goal: float = 0.0  # mass banked on the goal
    floor: float = 0.0  # mass banked at the loss floor
    added: float = 0.0  # mass handed in
    steps: int = 0  # states pushed on, for the rounding margin
    level: int = 0

    def add(self, lst: tuple, mass: float) -> None:
        self.states[lst] = self.states.get(lst, 0.0) + mass
        self.added += mass

    def bytes(self, state_bytes: int, entry_bytes: int) -> int:
        return sum(state_bytes + entry_bytes * len(lst) for lst in self.states)

    @property
    def live(self) -> float:
        return math.fsum(self.states.values())

    def spin(self, work: Work | None = None, limit: float = math.inf) -> None:
        """One spin for every state; once `work` has reached `limit` the rest wait, as they are."""
        nxt: dict = {}
        get = nxt.get
        items = list(self.states.items())
        todo = len(items) if work is None else _affordable(work, limit, costs.PUSH, len(items))
        goal, fail = engine.load().chain_spin(
            self.rules.settings, self.rules.total, items, todo, nxt, P_WIN, P_LOSS
        )
        for rest, mass in items[todo:]:
            nxt[rest] = get(rest, 0.0) + mass
        if work is not None:
            work.spend(costs.PUSH * todo)
        self.steps += todo
        self.states = nxt
        self.goal += goal
        self.floor += fail

    def shrink(self, cap: int, work: Work | None = None, limit: float = math.inf) -> bool:
        """Merges the lighter states until at most `cap` remain (unmerged is exact, too).

        False when the work up to `limit` did not allow to begin, or to finish: the chain is
        left as it was, or part merged.
        """
        if len(self.states) <= cap:
            return True
        if work is None:
            work = Work(math.inf)
        if work.done + costs.MERGE * len(self.states) > limit:
            return False
        items = sorted(self.states.items(), key=lambda kv: kv[1], reverse=True)
        keep = cap // EXEMPT
        room = cap - keep
        heaviest = items[keep][1] if keep < len(items) else 0.0
        merged = self._merge(items[keep:], heaviest, work, limit)
        if len(merged) < room // 3 and self.level > FINEST:
            self.level -= 1
        # Lengths and small entries are never merged, so past one bucket for all there is
        # nothing more to gain.
        while len(merged) > room and self.level < COARSEST and work.done < limit:
            # Far too many: skip levels, since each pass over a large set costs much.
            over = len(merged) / room
            self.level = min(self.level + (1 if over <= 4 else 2 if over <= 16 else 3), COARSEST)
            merged = self._merge(merged, heaviest, work, limit)
        out = dict(items[:keep])
        for lst, m in merged:
            out[lst] = out.get(lst, 0.0) + m
        self.steps += len(items)
        self.states = out
        return work.done <= limit

    def _merge(
        self, items, heaviest: float, work: Work | None = None, limit: float = math.inf
    ) -> list:
        todo = len(items) if work is None else _affordable(work, limit, costs.MERGE, len(items))
        merged = engine.load().merge_lists(
            items, todo, self.level, heaviest, self.rules.big, BASE_RATIO, LIGHTER, self.pessimistic
        )
        # Out of work: the rest stay apart, which is as sound as merged.
        merged.extend(items[todo:])
        if work is not None:
            work.spend(costs.MERGE * todo)
        return merged


def _affordable(work: Work, limit: float, cost: float, count: int) -> int:
    """How many of `count` steps of `cost` fit before the work done reaches `limit`."""
    room = limit - work.done
    if room >= cost * count:
        return count
    return max(int(room // cost), 0)
