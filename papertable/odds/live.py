"""Exact odds of the live session at a table, by the engine's recursion over its states.

The live session differs from the simulated one: its stakes are rounded to
the cent, a lone entry is staked twice (not four times), the balance is
rounded after a win, and the table's dozen limit ends the session once the
list's two ends pass it.  It also plays real chips: each of the six corners
gets the amount (first + last) / 3 to the cent made up in the table's chips
(nearest amount the chips make, fewest chips, largest first), a chip is
placed only while the corner limit and the purse allow, and a win pays 8 to 1
on the chips of the winning corner.  So the strategy's booked balance, which
drives its decisions, and the purse, what the player ends with, drift apart;
a state is (stake list, booked balance, purse in cents).

The rules, the chips and the search run in the engine (`_brindle_odds.live_exact`,
on the strategy's own progression): the states are settled in groups that reach
each other, each group a small linear system, in double-doubles with a proven
bound on their error.  A figure is given only where that bound proves it is the
float nearest the exact value (docs/odds.md), so every figure is the exact one,
rounded once.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from fractions import Fraction

from papertable.odds import engine
from papertable.odds.exact import ExactUnavailable

CORNERS = 6
MAX_STATES = 2_000_000  # about two seconds of the engine's search
MAX_BYTES = 160 * 2**20  # what the search's own tables may take

# How a session ends: the guard that failed.
GOAL = "goal"  # the list emptied or the booked balance reached the target
FLOOR = "loss floor"  # the next stake would take the booked balance below the floor
LIMIT = "table limit"  # the list's two ends above the dozen limit
ENDINGS = (GOAL, FLOOR, LIMIT)
# What the session reports of itself at the end.
OUTCOMES = ("Won", "Lost", "Tied", "Table Limit")


@dataclass(frozen=True)
class Table:
    """What of a table the live session's odds depend on."""

    chips_cents: tuple[int, ...]  # ascending, each a multiple of the smallest
    max_dozen: float  # the limit the session's guard reads (`max_bets` at index 5)
    corner_limit_cents: int


@dataclass(frozen=True)
class LiveOdds:
    """Every figure the float nearest its exact value."""

    endings: dict[str, float]  # ENDINGS -> chance
    outcomes: dict[str, float]  # OUTCOMES -> chance
    probability: float  # of the goal
    booked_result: float  # expected booked balance at the end minus the initial balance
    result: float  # expected purse at the end minus the initial balance
    staked: float  # expected total of the booked stakes
    chips_staked: float  # expected total of the chips placed
    spins: float  # expected number of spins
    states: int  # distinct states visited
    # Each figure's name (an ending, an outcome or a field above) -> (low, high): the
    # exact value lies within, as the search proved.
    enclosures: dict[str, tuple[Fraction, Fraction]] = field(default_factory=dict, compare=False)
    peak_bytes: int = 0  # the search's own tables at their largest


# The engine's names of the figures that are not an ending or an outcome.
_FIELDS = {
    "booked": "booked_result",
    "purse": "result",
    "staked": "staked",
    "chips": "chips_staked",
    "spins": "spins",
}


def rules(initial_balance, goal, max_loss, table: Table) -> tuple:
    """The engine's arguments of the live session at `table`."""
    return (
        initial_balance,
        goal,
        max_loss,
        table.chips_cents,
        table.corner_limit_cents,
        table.max_dozen,
    )


def chip_cents(amount: float, table: Table) -> list[int]:
    """The chips, largest first, that the table makes up for one corner's `amount`."""
    return engine.load().live_chips(table.chips_cents, amount)


def start(initial_balance, goal) -> tuple:
    """The state a session starts in: (entries, booked balance, purse in cents)."""
    return engine.load().live_start(initial_balance, goal, 0)


def first_stake(initial_balance, goal, max_loss, table: Table) -> tuple[float, int]:
    """The first stake as the strategy books it, and the chips in cents the table takes for
    it; where the session places no first bet, the chips the table would make it up in."""
    e = engine.load()
    state = e.live_start(initial_balance, goal, max_loss)
    bet = e.live_bet(initial_balance, goal, max_loss, table.max_dozen, state[0], state[1])
    _, sums = e.live_frontier(*rules(initial_balance, goal, max_loss, table), {state: 1.0}, False)
    if sums["spins"]:
        return bet["stake"], round(sums["chips"] * 100)
    return bet["stake"], CORNERS * sum(chip_cents(bet["per_corner"], table))


def solve(
    initial_balance,
    goal,
    max_loss,
    table: Table,
    max_states: int = MAX_STATES,
    max_bytes: int = MAX_BYTES,
    progress=None,
) -> LiveOdds:
    """The live session's exact odds, or ExactUnavailable when they cannot be had within
    the limits (the states expanded, the bytes of the search's tables) or not proven to
    every digit of a float."""
    run = engine.load().live_exact(
        *rules(initial_balance, goal, max_loss, table), max_states, max_bytes, progress
    )
    stopped, states = run["stopped"], run["states"]
    if stopped == "states":
        raise ExactUnavailable(
            f"more than {max_states} session states; too many for the exact calculation"
        )
    if stopped == "bytes":
        raise ExactUnavailable(
            f"more than {max_bytes // 2**20} MB for the exact calculation "
            f"(after {states} session states)"
        )
    if stopped == "group":
        raise ExactUnavailable(
            f"{run['largest_group']} session states that lead back to each other; too many to "
            f"solve together for the exact calculation"
        )
    figures = run["figures"]
    unproven = [name for name, (nearest, *_) in figures.items() if nearest is None]
    if unproven:
        raise ExactUnavailable(
            f"the exact {unproven[0]} lies too near a rounding boundary to be told to every digit"
        )
    enclosures = {}
    for name, (_, hi, lo, error) in figures.items():
        middle = Fraction(hi) + Fraction(lo)
        enclosures[name] = (middle - Fraction(error), middle + Fraction(error))
    value = {name: nearest for name, (nearest, *_) in figures.items()}
    value["Won"] = value[GOAL]
    enclosures["Won"] = enclosures["probability"] = enclosures[GOAL]
    named = {attr: value[name] for name, attr in _FIELDS.items()}
    return LiveOdds(
        endings={e: value[e] for e in ENDINGS},
        outcomes={o: value[o] for o in OUTCOMES},
        probability=value[GOAL],
        states=states,
        enclosures=enclosures | {attr: enclosures[name] for name, attr in _FIELDS.items()},
        peak_bytes=run["peak_bytes"],
        **named,
    )
