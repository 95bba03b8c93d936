"""The table's view of a running session: its stake rules replayed from the rounds read.

The host never sees the strategy's stake list; to show the list's length on
the progress line the table replays the live stake rules: a stake when a bet
begins, a win or a loss when the round's result is read.  At the end its
balance should equal the strategy's own; the report says whether it does.
"""

from __future__ import annotations

import sys

from papertable.table import RoundRecord


class StakeReplay:
    def __init__(self, initial_balance, goal) -> None:
        self.goal = goal
        self.balance = round(initial_balance, 2)
        self.stakes = [round(goal / 10, 2)] * 10
        self.rounds = 0
        self.won = 0
        self.staked = 0.0
        self.pending: float | None = None  # the stake of a bet not yet settled

    def next_stake(self) -> float:
        first, last = self.stakes[0], self.stakes[-1]
        return round(2 * (first + last), 2) if len(self.stakes) >= 2 else round(2 * first, 2)

    def bet(self) -> None:
        if not self.stakes:
            return
        self.pending = self.next_stake()
        self.balance = round(self.balance - self.pending, 2)
        self.staked += self.pending

    def settle(self, won: bool) -> None:
        if self.pending is None:
            return
        bet, self.pending = self.pending, None
        self.rounds += 1
        if won:
            self.won += 1
            self.stakes = self.stakes[1:-1]
            self.balance = round(self.balance + 3 * bet / 2, 2)
        elif bet <= 4 * self.goal:
            self.stakes.append(bet)
        else:
            half = round(bet / 2, 2)
            self.stakes += [half, round(bet, 2) - half]


class ProgressLine:
    """One line per settled round, rewritten in place on a terminal."""

    def __init__(self, replay: StakeReplay, stream=None, every: int = 10) -> None:
        self.replay = replay
        self.stream = stream or sys.stdout
        self.tty = self.stream.isatty()
        self.every = every
        self.shown = False

    def bet(self, rec: RoundRecord) -> None:
        self.replay.bet()

    def __call__(self, rec: RoundRecord) -> None:
        self.replay.settle(rec.player_won)
        r = self.replay
        text = (
            f"  round {r.rounds:4d}  number {rec.winning:2d}  "
            f"balance {r.balance:10.2f}  list {len(r.stakes):3d}"
        )
        if self.tty:
            self.stream.write("\r" + text)
            self.stream.flush()
            self.shown = True
        elif r.rounds % self.every == 0:
            print(text, file=self.stream)

    def finish(self) -> None:
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()
