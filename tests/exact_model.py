"""The simulated session's exact odds in plain Python, by recursion over its states with
Fractions: the oracle the engine's exact search is checked against.

A state is (stake list, balance) before a spin; the balances and entries are the
interpreter's floats as the session computes them, the weights Fractions, so nothing
rounds but the final conversion. Small settings only: it holds every state.
"""

from dataclasses import dataclass
from fractions import Fraction

P_WIN = Fraction(24, 37)


class Cycle(ValueError):
    """The session can come back to a state it has been in."""


@dataclass(frozen=True)
class Odds:
    probability: Fraction
    result: Fraction
    staked: Fraction
    spins: Fraction
    states: int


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


def solve(initial_balance, goal, max_loss, p=P_WIN) -> Odds:
    q = 1 - p
    target = initial_balance + goal
    floor = initial_balance - max_loss
    done: dict = {}
    open_states: set = set()
    start = (tuple([round(goal / 10, 2)] * 10), round(initial_balance, 2))
    stack = [start]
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
                raise Cycle(state)
            stack.extend(todo)
            continue
        w, l_ = done[won], done[lost]
        done[state] = (
            p * w[0] + q * l_[0],
            p * w[1] + q * l_[1],
            Fraction(bet) + p * w[2] + q * l_[2],
            1 + p * w[3] + q * l_[3],
        )
        open_states.discard(state)
        stack.pop()
    prob, result, staked, spins = done[start]
    return Odds(prob, result, staked, spins, len(done))
