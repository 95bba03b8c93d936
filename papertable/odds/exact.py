"""Exact odds of one simulated session, from the engine's exact search (`_brindle_odds`).

The engine pushes the session's whole probability mass forward spin by spin over merged
states (stake list, balance) on the strategy's own progression, so the balances and
entries are the interpreter's floats and every threshold falls where the session's falls.
The masses and sums are double-double weights with a rigorous bound on their error; each
figure is the float nearest the true value (what `float(Fraction)` of the exact rational
gives), and where a bound could not tell that float apart the figures are unavailable.
See docs/odds.md.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from fractions import Fraction

from papertable.odds import engine

P_WIN = Fraction(24, 37)  # a spin's chance of a win: 24 covered numbers of 37

# The live variant's own search counts its states and estimated bytes against these.
MAX_STATES = 250_000
MAX_BYTES = 256 * 2**20
# The engine's search: states followed, summed over the spins (a state met after
# different numbers of spins counts once for each), and the bytes its two frontiers hold.
SEARCH_STATES = 8_000_000
SEARCH_BYTES = 128 * 2**20
SEARCH_SPINS = 100_000  # a session longer than this is not followed to its end


class ExactUnavailable(ValueError):
    pass


def over_limits(stopped: str, max_states: int, max_bytes: int, after: str) -> None:
    """Raises ExactUnavailable when a search stopped at its limit of states or of bytes."""
    if stopped == "states":
        raise ExactUnavailable(
            f"more than {max_states} session states; too many for the exact calculation"
        )
    if stopped == "bytes":
        raise ExactUnavailable(
            f"more than {max_bytes // 2**20} MB for the exact calculation (after {after})"
        )


@dataclass(frozen=True)
class Odds:
    probability: float  # of reaching the goal
    result: float  # expected final balance minus initial balance
    staked: float  # expected total of all stakes
    spins: float  # expected number of spins
    states: int  # states followed, summed over the spins
    spins_followed: int = 0  # the longest session, in spins
    peak_bytes: int = 0  # what the search's frontiers held at most
    # The bound on each figure's error before its rounding to the nearest float.
    errors: dict = field(default_factory=dict, compare=False)


def solve(
    initial_balance,
    goal,
    max_loss,
    max_states=SEARCH_STATES,
    max_bytes=SEARCH_BYTES,
    progress=None,
    max_spins=SEARCH_SPINS,
    p=P_WIN,
) -> Odds:
    """The exact odds, or ExactUnavailable when they cannot be had within the limits.

    `progress`, when given, is called now and then with the number of states so far;
    `p` is a spin's chance of a win, a fraction whose terms are below 2**53.
    """
    p = Fraction(p)
    if not 0 <= p <= 1:
        raise ValueError(f"a probability lies in [0, 1], not {p}")
    raw = engine.load().exact(
        initial_balance,
        goal,
        max_loss,
        p.numerator,
        p.denominator,
        max_states,
        max_bytes,
        max_spins,
        progress,
    )
    stopped = raw["stopped"]
    if stopped == "cycle":
        raise ExactUnavailable(
            "the session can come back to a state it has been in, "
            "so it has no exact solution by recursion"
        )
    over_limits(
        stopped,
        max_states,
        max_bytes,
        f"{raw['states']} session states, on a path of {raw['spins_followed']} spins",
    )
    if stopped == "spins":
        raise ExactUnavailable(f"sessions of more than {max_spins} spins")
    figures = [raw[k] for k in ("probability", "result", "staked", "spins")]
    if None in figures:
        raise ExactUnavailable(
            "a figure is no finite number, or lies too near the rounding of its last digit"
        )
    return Odds(
        *figures,
        states=raw["states"],
        spins_followed=raw["spins_followed"],
        peak_bytes=raw["peak_bytes"],
        errors=raw["errors"],
    )
