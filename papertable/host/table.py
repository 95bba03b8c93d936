"""One simulated single-zero table: its phases on a clock, its layout, wheel and purse.

A round is: bets open for `open_seconds`, then closed while the wheel spins
for `spin_seconds`, then the result is shown for `result_seconds`, and the
next round opens.  Nothing runs in the background: every operation first
brings the table up to the clock's present, so the table follows a virtual
clock as faithfully as a real one.

What the host's automation reports:

* `can_I_bet` is true while bets are open and the player has not yet begun a
  bet in this round, so a strategy polling once a second bets once per round.
* `bet_time_closed` is true from the close of a round the player bet on until
  that round's result has been read with `result_check`.  It therefore stays
  true into the next round's open betting time, which is where a strategy
  sees "closed, then open again" and settles.
* A chip clicked while bets are closed, beyond the corner limit, or without
  the balance to cover it is not placed; it is counted in `rejected`.
"""

from __future__ import annotations

import operator
import random
from collections import Counter
from dataclasses import dataclass, field

from papertable.host.tables import LIMIT_NAMES, TableRules, to_cents

OPEN, CLOSED, RESULT = "open", "closed", "result"

CORNER_PAYOUT = 8  # to 1


def corner_numbers(a: int, b: int) -> tuple[int, int, int, int]:
    """The four numbers of the corner named by the couple (a, b)."""
    if not (isinstance(a, int) and isinstance(b, int)):
        raise TypeError(f"a corner is named by two integers, not ({a!r}, {b!r})")
    if b != a + 4 or a % 3 == 0 or not 1 <= a <= 32:
        raise ValueError(f"({a}, {b}) names no corner of the layout")
    return a, a + 1, b - 1, b


@dataclass
class RoundRecord:
    number: int  # the round's index at the table, from 1
    winning: int | None = None  # None until the wheel has stopped
    stakes: dict[tuple[int, int], int] = field(default_factory=dict)  # corner -> cents placed
    clicked: list[tuple[int, int]] = field(default_factory=list)  # every corner click
    paid: int = 0  # cents paid back, stakes included

    @property
    def staked(self) -> int:
        return sum(self.stakes.values())

    @property
    def player_won(self) -> bool:
        """Whether the winning number lies on a corner the player clicked."""
        return any(self.winning in corner_numbers(a, b) for a, b in self.clicked)


class PaperTable:
    def __init__(
        self, rules: TableRules, clock, seed: str, balance: float, light_seconds: float = 0.0
    ) -> None:
        self.rules = rules
        self.clock = clock
        self.wheel = random.Random(seed)
        self.balance_cents = to_cents(balance)
        self.opened_at = clock.time()
        self.light_until = self.opened_at + light_seconds
        self.phase = OPEN
        self.phase_end = self.opened_at + rules.open_seconds
        self.current = RoundRecord(1)
        self.history: list[RoundRecord] = []
        self.selected_chip: float | None = None
        self.bet_round: int | None = None  # round in which the player began a bet
        self.awaiting_read: RoundRecord | None = None
        self.last_number: int | None = None
        self.rejected: Counter[str] = Counter()
        self.on_bet: list = []  # callbacks taking the round bet on
        self.on_result_read: list = []  # callbacks taking the RoundRecord read

    # -- the table's own course ---------------------------------------------

    def advance(self) -> None:
        now = self.clock.time()
        while now >= self.phase_end:
            if self.phase == OPEN:
                self.phase = CLOSED
                self.phase_end += self.rules.spin_seconds
                if self.bet_round == self.current.number:
                    self.awaiting_read = self.current
            elif self.phase == CLOSED:
                self._spin()
                self.phase = RESULT
                self.phase_end += self.rules.result_seconds
            else:
                self.phase = OPEN
                self.phase_end += self.rules.open_seconds
                self.current = RoundRecord(self.current.number + 1)

    def _spin(self) -> None:
        number = self.wheel.randrange(37)
        rec = self.current
        rec.winning = number
        for corner, cents in rec.stakes.items():
            if number in corner_numbers(*corner):
                rec.paid += cents * (CORNER_PAYOUT + 1)
        self.balance_cents += rec.paid
        self.last_number = number
        self.history.append(rec)

    def _begin_bet(self) -> None:
        if self.phase == OPEN and self.bet_round != self.current.number:
            self.bet_round = self.current.number
            for callback in self.on_bet:
                callback(self.current)

    def _check_currency(self, currency) -> None:
        if currency != self.rules.currency:
            raise ValueError(
                f"table {self.rules.name} plays in {self.rules.currency}, not {currency!r}"
            )

    # -- what the host reports and does -------------------------------------

    @property
    def balance(self) -> float:
        return self.balance_cents / 100

    def max_bets(self) -> tuple[float, ...]:
        return tuple(self.rules.limits)

    def is_light(self) -> bool:
        return self.clock.time() < self.light_until

    def can_I_bet(self) -> bool:
        self.advance()
        return self.phase == OPEN and self.bet_round != self.current.number

    def bet_time_closed(self) -> bool:
        self.advance()
        return self.awaiting_read is not None

    def result_check(self, count) -> int | list | None:
        """The last winning number for a count of 1; else the last `count`, newest first."""
        count = operator.index(count)
        if count < 1:
            raise ValueError(f"result_check needs a count of at least 1, not {count}")
        self.advance()
        read = self.awaiting_read
        if read is not None and read.winning is not None:
            self.awaiting_read = None
            for callback in self.on_result_read:
                callback(read)
        if count == 1:
            return self.last_number
        return [rec.winning for rec in reversed(self.history[-count:])]

    def find_best_combination(self, currency, amount, version) -> dict[float, int]:
        self._check_currency(currency)
        self.advance()
        self._begin_bet()
        return self.rules.combination(amount)

    def click_at_base_unit(self, currency, chip, balance, initial_balance, version) -> None:
        self._check_currency(currency)
        found = self.rules.chip_for(chip)
        if found is None:
            raise ValueError(f"table {self.rules.name} has no chip of {chip!r}")
        self.advance()
        self._begin_bet()
        self.selected_chip = found

    def click_on_square(self, a, b) -> None:
        corner_numbers(a, b)
        if self.selected_chip is None:
            raise RuntimeError("a chip must be selected before clicking a corner")
        self.advance()
        chip = to_cents(self.selected_chip)
        rec = self.current
        rec.clicked.append((a, b))
        if self.phase != OPEN:
            self.rejected["bets closed"] += 1
        elif rec.stakes.get((a, b), 0) + chip > self.rules.corner_limit_cents:
            self.rejected["over the corner limit"] += 1
        elif chip > self.balance_cents:
            self.rejected["balance too low"] += 1
        else:
            self._begin_bet()
            rec.stakes[(a, b)] = rec.stakes.get((a, b), 0) + chip
            self.balance_cents -= chip

    def limits_text(self) -> str:
        return ", ".join(f"{n} {v:g}" for n, v in zip(LIMIT_NAMES, self.rules.limits, strict=True))
