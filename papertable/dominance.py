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
pessimistic one replaces groups of similar lists by their entry-wise maximum
(the big entries at the same places in the same buckets of ratio rho, all
else equal), which is no better than any of them, so the goal mass it banks
is a lower bound; the optimistic one uses the entry-wise minimum, and the
floor mass it banks bounds the floor's share from below.  rho widens when a
chain holds too many states and narrows when it holds few; the heaviest
states are never merged.
"""

from __future__ import annotations

import math
import time
from dataclasses import dataclass, field

P_WIN = 24 / 37
P_LOSS = 13 / 37
LATTICE = 4  # amounts in whole quarters
LARGEST = 2.0**40
START_RATIO = math.log(1.01)
WIDEN, NARROW = 1.5, 1.2
WIDEST = math.log(LARGEST)
EXEMPT = 4  # the heaviest 1/EXEMPT of the cap stay as they are


def _on_lattice(x: float) -> bool:
    return math.isfinite(x) and (x * LATTICE).is_integer()


def applies(initial_balance, goal, max_loss) -> bool:
    """Whether every amount of the session is a quarter, so merged states are exact states."""
    try:
        entry, balance = round(goal / 10, 2), round(initial_balance, 2)
        floor = initial_balance - max_loss
        total = balance + 10 * entry
    except (TypeError, ValueError, OverflowError, ZeroDivisionError):
        return False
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
    log_ratio: float = START_RATIO

    def add(self, lst: tuple, mass: float) -> None:
        self.states[lst] = self.states.get(lst, 0.0) + mass
        self.added += mass

    def bytes(self, state_bytes: int, entry_bytes: int) -> int:
        return sum(state_bytes + entry_bytes * len(lst) for lst in self.states)

    @property
    def live(self) -> float:
        return math.fsum(self.states.values())

    def spin(self) -> None:
        r = self.rules
        total, target, floor, four_goal = r.total, r.target, r.floor, r.four_goal
        nxt: dict = {}
        get = nxt.get
        goal = fail = 0.0
        for lst, m in self.states.items():
            balance = total - sum(lst)
            if not lst or balance >= target:
                goal += m
                continue
            first, last = lst[0], lst[-1]
            if balance < floor + 2 * (first + last):
                fail += m
                continue
            bet = 2 * (first + last)
            won = lst[1:-1] if len(lst) >= 2 else ()
            if bet <= four_goal:
                lost = lst + (bet,)
            else:
                half = round(bet / 2, 2)
                lost = lst + (half, round(bet, 2) - half)
            nxt[won] = get(won, 0.0) + m * P_WIN
            nxt[lost] = get(lost, 0.0) + m * P_LOSS
        self.steps += len(self.states)
        self.states = nxt
        self.goal += goal
        self.floor += fail

    def shrink(self, cap: int, deadline: float = math.inf) -> None:
        """Merges the lighter states until at most `cap` remain (unmerged is exact, too)."""
        if len(self.states) <= cap:
            return
        items = sorted(self.states.items(), key=lambda kv: kv[1], reverse=True)
        keep = cap // EXEMPT
        room = cap - keep
        merged = self._merge(items[keep:])
        if len(merged) < room // 3:
            self.log_ratio = max(self.log_ratio / NARROW, START_RATIO / 4)
        # Lengths and small entries are never merged, so past one bucket for all there is
        # nothing more to gain.
        while len(merged) > room and self.log_ratio < WIDEST and time.perf_counter() < deadline:
            self.log_ratio *= WIDEN if len(merged) < 4 * room else WIDEN**3
            merged = self._merge(merged)
        out = dict(items[:keep])
        for lst, m in merged:
            out[lst] = out.get(lst, 0.0) + m
        self.steps += len(items)
        self.states = out

    def _merge(self, items) -> list:
        big, scale = self.rules.big, self.log_ratio
        pick = max if self.pessimistic else min

        class Buckets(dict):
            def __missing__(self, y):
                # Small entries stay exact; big ones go by their bucket (negative ints).
                b = self[y] = y if y <= big else -1 - int(math.log(y) / scale)
                return b

        bucket = Buckets().__getitem__
        groups: dict = {}
        get = groups.get
        for lst, m in items:
            key = tuple(map(bucket, lst))
            g = get(key)
            if g is None:
                groups[key] = [[lst], m]
            else:
                g[0].append(lst)
                g[1] += m
        return [
            (members[0] if len(members) == 1 else tuple(map(pick, *members)), m)
            for members, m in groups.values()
        ]
