"""The paper casino's tables and the chip arithmetic behind `find_best_combination`."""

from __future__ import annotations

from dataclasses import dataclass
from functools import reduce
from math import gcd

CASINO = "Paper Casino"

# Order of the limits that `max_bets` reports; the session reads index 5.
LIMIT_NAMES = ("straight", "split", "street", "corner", "six line", "dozen")


def to_cents(amount: float) -> int:
    return round(float(amount) * 100)


def is_canonical(chips_cents: tuple[int, ...]) -> bool:
    """Whether taking the largest chip first always gives the fewest chips.

    A chip set that is not canonical has its smallest counter-example below
    the sum of its two largest chips, so checking up to there is enough.
    """
    unit = reduce(gcd, chips_cents)
    units = sorted(c // unit for c in chips_cents)
    bound = units[-1] + (units[-2] if len(units) > 1 else 0)
    fewest = [0] + [0] * bound
    for n in range(1, bound + 1):
        fewest[n] = min(fewest[n - c] + 1 for c in units if c <= n)
    return all(sum(greedy_counts(n, units)) == fewest[n] for n in range(1, bound + 1))


def greedy_counts(amount: int, chips: list[int] | tuple[int, ...]) -> list[int]:
    """Counts of each chip, largest chip first, taking as many of each as fit."""
    counts = []
    for chip in sorted(chips, reverse=True):
        count, amount = divmod(amount, chip)
        counts.append(count)
    return counts


@dataclass(frozen=True)
class TableRules:
    name: str
    currency: str
    chips: tuple[float, ...]  # ascending; also the table's base units
    limits: tuple[float, ...]  # per LIMIT_NAMES
    open_seconds: float = 15.0
    spin_seconds: float = 10.0
    result_seconds: float = 5.0

    def __post_init__(self) -> None:
        cents = self.chips_cents
        if list(cents) != sorted(set(cents)) or cents[0] <= 0:
            raise ValueError(f"table {self.name}: chips must be positive and ascending")
        # Rounding to the nearest multiple of the smallest chip relies on these two.
        if reduce(gcd, cents) != cents[0]:
            raise ValueError(f"table {self.name}: every chip must be a multiple of the smallest")
        if not is_canonical(cents):
            raise ValueError(
                f"table {self.name}: largest-chip-first does not give the fewest chips"
            )
        if len(self.limits) != len(LIMIT_NAMES):
            raise ValueError(f"table {self.name}: needs {len(LIMIT_NAMES)} limits")

    @property
    def chips_cents(self) -> tuple[int, ...]:
        return tuple(to_cents(c) for c in self.chips)

    @property
    def corner_limit_cents(self) -> int:
        return to_cents(self.limits[LIMIT_NAMES.index("corner")])

    @property
    def dozen_limit(self) -> float:
        """The limit the strategy's guard reads (`max_bets` at index 5)."""
        return self.limits[LIMIT_NAMES.index("dozen")]

    @property
    def round_seconds(self) -> float:
        return self.open_seconds + self.spin_seconds + self.result_seconds

    def chip_for(self, value: float) -> float | None:
        """The table's chip of this value, or None when the table has none."""
        try:
            cents = float(value) * 100
        except (TypeError, ValueError, OverflowError):  # an int past the float range is no chip
            return None
        for chip, chip_cents in zip(self.chips, self.chips_cents, strict=True):
            if abs(cents - chip_cents) < 1e-6:
                return chip
        return None

    def rounded_cents(self, amount: float) -> int:
        """The amount the chips can make that is nearest to `amount`.

        A tie goes down, so the table never stakes more than asked on a tie;
        a positive amount below half the smallest chip still gets that chip,
        so that a bet the strategy books is never an empty corner.
        """
        cents = to_cents(amount)
        smallest = self.chips_cents[0]
        if cents <= 0:
            return 0
        whole, rest = divmod(cents, smallest)
        if 2 * rest > smallest:
            whole += 1
        return max(whole, 1) * smallest

    def combination(self, amount: float) -> dict[float, int]:
        """Chip value -> count making up `amount` rounded, fewest chips, largest first."""
        counts = greedy_counts(self.rounded_cents(amount), self.chips_cents)
        by_value = zip(sorted(self.chips, reverse=True), counts, strict=True)
        return {chip: count for chip, count in by_value if count}


TABLES: dict[str, TableRules] = {
    rules.name: rules
    for rules in (
        TableRules("paper", "EUR", (0.1, 0.5, 1, 5, 25, 100, 500), (100, 200, 300, 400, 600, 1200)),
        TableRules("mini", "USD", (0.5, 1, 5, 25), (20, 40, 60, 80, 120, 150)),
        TableRules(
            "highroller",
            "EUR",
            (1, 5, 25, 100, 500, 1000, 5000),
            (2500, 5000, 7500, 10000, 15000, 25000),
        ),
    )
}
