"""Exact odds of one simulated session, by recursion over its states.

A state is (stake list, balance) before a spin.  The simulated session's
rules decide where a won and a lost spin lead; the probability of reaching
the goal, the expected result and the expected amount staked follow from
the two successors, weighted by the chance p of a winning spin (24 covered
numbers out of 37 on a single-zero wheel).  The arithmetic on balances and
list entries is done in the interpreter's floats exactly as the session does
it, so the recursion meets the same thresholds; the weights are fractions,
so nothing but the final conversion rounds.
"""

from __future__ import annotations

from dataclasses import dataclass
from fractions import Fraction

P_WIN = Fraction(24, 37)
MAX_STATES = 250_000  # a few seconds of work
# What the search may hold, as estimated below; the process stays within a few
# hundred MB whatever the settings.
MAX_BYTES = 256 * 2**20
STATE_BYTES = 700  # a done state's dict entry, tuples, floats and four Fractions
ENTRY_BYTES = 8  # one entry of a stake list held by a state


class ExactUnavailable(ValueError):
    pass


@dataclass(frozen=True)
class Odds:
    probability: Fraction  # of reaching the goal
    result: Fraction  # expected final balance minus initial balance
    staked: Fraction  # expected total of all stakes
    spins: Fraction  # expected number of spins
    states: int  # distinct states visited


def _start(initial_balance, goal):
    return tuple([round(goal / 10, 2)] * 10), round(initial_balance, 2)


def _successors(lst, balance, goal):
    bet = 2 * (lst[0] + lst[-1])
    after = round(balance - bet, 2)
    won = (lst[1:-1] if len(lst) >= 2 else (), after + 3 * bet / 2)
    if bet <= 4 * goal:
        lost_list = lst + (bet,)
    else:
        half = round(bet / 2, 2)
        lost_list = lst + (half, round(bet, 2) - half)
    return bet, won, (lost_list, after)


def _fraction_bytes(values) -> int:
    return sum(v.numerator.bit_length() + v.denominator.bit_length() for v in values) // 8


def solve(
    initial_balance,
    goal,
    max_loss,
    p=P_WIN,
    max_states=MAX_STATES,
    max_bytes=MAX_BYTES,
    progress=None,
) -> Odds:
    """The exact odds, or ExactUnavailable when they cannot be had within the limits.

    Each state holds its whole stake list, and a long losing run makes both
    the lists and the Fractions grow with its length, so the memory is
    counted as well as the states. `progress`, when given, is called now and
    then with the number of states so far.
    """
    try:
        return _solve(initial_balance, goal, max_loss, Fraction(p), max_states, max_bytes, progress)
    except MemoryError:
        raise ExactUnavailable("the exact calculation ran out of memory") from None


def _solve(initial_balance, goal, max_loss, p, max_states, max_bytes, progress) -> Odds:
    if not 0 <= p <= 1:
        raise ValueError(f"a probability lies in [0, 1], not {p}")
    q = 1 - p
    target = initial_balance + goal
    floor = initial_balance - max_loss
    done: dict[tuple, tuple[Fraction, Fraction, Fraction, Fraction]] = {}
    open_states: set[tuple] = set()
    start = _start(initial_balance, goal)
    stack = [start]
    held = STATE_BYTES + ENTRY_BYTES * len(start[0])
    if progress is not None:
        progress(0)
    while stack:
        state = stack[-1]
        if state in done:
            stack.pop()
            continue
        lst, balance = state
        playing = bool(lst) and balance < target and balance >= floor + 2 * (lst[0] + lst[-1])
        if not playing:
            reached = not lst or balance >= target
            done[state] = (
                Fraction(int(reached)),
                Fraction(balance) - Fraction(initial_balance),
                Fraction(0),
                Fraction(0),
            )
            stack.pop()
            continue
        bet, won, lost = _successors(lst, balance, goal)
        todo = [s for s in (won, lost) if s not in done]
        if todo:
            open_states.add(state)
            if any(s in open_states for s in todo):
                # A successor still being worked out is an ancestor: the states form a cycle.
                raise ExactUnavailable(
                    "the session can come back to a state it has been in, "
                    "so it has no exact solution by recursion"
                )
            stack.extend(todo)
            held += sum(STATE_BYTES + ENTRY_BYTES * len(s[0]) for s in todo)
            if len(done) + len(open_states) > max_states:
                raise ExactUnavailable(
                    f"more than {max_states} session states; too many for the exact calculation"
                )
            if held > max_bytes:
                raise ExactUnavailable(
                    f"more than {max_bytes // 2**20} MB for the exact calculation "
                    f"(after {len(done) + len(open_states)} session states, "
                    f"on a path of {len(open_states)} spins)"
                )
            if progress is not None and len(done) % 1024 == 0:
                progress(len(done) + len(open_states))
            continue
        w, l_ = done[won], done[lost]
        done[state] = values = (
            p * w[0] + q * l_[0],
            p * w[1] + q * l_[1],
            Fraction(bet) + p * w[2] + q * l_[2],
            1 + p * w[3] + q * l_[3],
        )
        held += _fraction_bytes(values)
        open_states.discard(state)
        stack.pop()
    prob, result, staked, spins = done[start]
    return Odds(prob, result, staked, spins, len(done))
