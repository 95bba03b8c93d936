"""The table's view of a running session: its stake rules replayed from the rounds read.

The host never sees the strategy's stake list; to show the list's length on
the progress line the table replays the live stake rules: a stake when a bet
begins, a win or a loss when the round's result is read.  At the end its
balance should equal the strategy's own; the report says whether it does.
"""

from __future__ import annotations

import math
import sys
import time

from papertable.endings import FLOOR, GOAL, LIMIT
from papertable.host.formats import money
from papertable.host.table import RoundRecord
from papertable.odds import engine


class StakeReplay:
    """The strategy's list and balance as the table replays them; every rule (the start, the
    stake, the settlement, the guard) is the engine's, on the strategy's own progression."""

    def __init__(self, initial_balance, goal) -> None:
        self.initial_balance = initial_balance
        self.goal = goal
        entries, self.balance, _ = engine.load().live_start(initial_balance, goal, 0)
        self.stakes = list(entries)
        self.rounds = 0
        self.won = 0
        self.staked = 0.0
        self.pending: float | None = None  # the stake of a bet not yet settled
        self._settled: tuple | None = None  # the list and balance after its win, its loss

    def _step(self, max_loss=0, max_dozen=math.inf) -> dict:
        return engine.load().live_bet(
            self.initial_balance, self.goal, max_loss, max_dozen, self.stakes, self.balance
        )

    def next_stake(self) -> float | None:
        return self._step().get("stake")

    def guard_holds(self, initial_balance, max_loss, max_dozen) -> bool:
        """The live session's loop guard on the replayed list and balance."""
        return self._step(max_loss, max_dozen)["ending"] is None

    def stop_reason(self, initial_balance, max_loss, max_dozen, currency: str) -> str:
        """Why the live session's guard failed, as the engine's guard tells it."""
        step = self._step(max_loss, max_dozen)
        ending = step["ending"]
        if ending == GOAL:
            if not self.stakes:
                return "the stake list was emptied"
            return f"the goal was reached ({money(step['target'], currency)})"
        if ending == FLOOR:
            floor, need = step["floor"], step["doubled_ends"]
            if not self.staked:
                return (
                    f"the first stake, {money(need, currency)}, is already too large: the "
                    f"balance {money(self.balance, currency)} is less than the loss floor "
                    f"{money(floor, currency)} plus that stake"
                )
            # With one entry left the guard counts it four times, the stake only twice.
            return (
                f"the next stake would pass the loss floor: the balance "
                f"{money(self.balance, currency)} is less than the floor {money(floor, currency)} "
                f"plus {money(need, currency)}, twice the stake list's two ends"
            )
        if ending == LIMIT:
            which = "the next stake reached" if self.staked else "the first stake is already over"
            return (
                f"{which} the table limit: the stake list's two ends make "
                f"{money(step['ends'], currency)}, above the table limit {money(max_dozen, currency)}"
            )
        return "the strategy's guard failed where the table's replay of it holds"

    def above_floor_note(self, initial_balance, max_loss, currency: str) -> str:
        """Why a session stopped by the loss floor still holds more than the floor, if it does."""
        step = self._step(max_loss)
        if step["ending"] != FLOOR or self.balance <= step["floor"]:
            return ""
        return (
            f"it counts as Lost with {money(self.balance - step['floor'], currency)} still above "
            f"the loss floor: the next stake needs {money(step['doubled_ends'], currency)} clear "
            f"of the floor, so it was not affordable"
        )

    def bet(self) -> None:
        if not self.stakes:
            return
        step = self._step()
        self.pending = step["stake"]
        self.balance = step["booked_after"]
        self.staked += self.pending
        self._settled = step["won"], step["lost"]

    def settle(self, won: bool) -> None:
        if self.pending is None or self._settled is None:
            return
        self.pending = None
        self.rounds += 1
        if won:
            self.won += 1
        entries, self.balance = self._settled[0 if won else 1]
        self.stakes = list(entries)
        self._settled = None


class StatusLine:
    """A line rewritten in place on a terminal, which nothing else runs into.

    Stands in for the stream while a step runs: whatever else is written
    first ends the status line (`keep`) or wipes it, then goes out as usual.
    """

    def __init__(self, stream, keep: bool = True, every: float = 0.1) -> None:
        self.stream = stream
        self.keep = keep
        self.every = every  # seconds between two redraws of `throttled`
        self.width = 0
        self.drawn_at = -every

    def show(self, text: str) -> None:
        pad = " " * max(self.width - len(text), 0)
        self.stream.write("\r" + text + pad)
        self.stream.flush()
        self.width = len(text)

    def throttled(self, text_of, first: bool = False) -> None:
        """Redraws with `text_of()` at most every `every` seconds, and at a step's `first` call."""
        now = time.monotonic()
        if first or now - self.drawn_at >= self.every:
            self.drawn_at = now
            self.show(text_of())

    def end(self) -> None:
        if self.width:
            self.stream.write("\n" if self.keep else "\r" + " " * self.width + "\r")
            self.stream.flush()
            self.width = 0

    # -- the stream's side ----------------------------------------------------

    def write(self, text: str) -> int:
        if text:
            self.end()
        return self.stream.write(text)

    def flush(self) -> None:
        self.stream.flush()

    def isatty(self) -> bool:
        return self.stream.isatty()

    def __getattr__(self, name):
        return getattr(self.stream, name)


class ProgressLine:
    """One line per settled round: rewritten in place on a terminal, every tenth when piped."""

    def __init__(self, replay: StakeReplay, stream=None, every: int = 10) -> None:
        self.replay = replay
        stream = stream or sys.stdout
        self.status = StatusLine(stream) if stream.isatty() else None
        self.stream = self.status or stream
        self.every = every

    def bet(self, rec: RoundRecord) -> None:
        self.replay.bet()

    def __call__(self, rec: RoundRecord) -> None:
        self.replay.settle(rec.player_won)
        r = self.replay
        text = (
            f"  round {r.rounds:4d}  number {rec.winning:2d}  "
            f"balance {r.balance:10.2f}  list {len(r.stakes):3d}"
        )
        if self.status is not None:
            self.status.show(text)
        elif r.rounds % self.every == 0:
            print(text, file=self.stream)

    def finish(self) -> None:
        if self.status is not None:
            self.status.end()
