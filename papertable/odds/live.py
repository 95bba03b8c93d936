"""Exact odds of the live session at a table, by recursion over its states.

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

A winning number falls on each chosen corner with chance 4/37; where the
purse ran short the corners hold different chips, and each corner's win is a
successor of its own.  Unlike the simulated session this one can come back
to a state (a lone entry above twice the goal is lost, split into two of
itself, and won back), so the states are settled in groups that reach each
other, each group a small linear system.  The weights are fractions and the
amounts the session's own floats, so nothing but the final conversion rounds.
"""

from __future__ import annotations

from dataclasses import dataclass
from fractions import Fraction

from papertable.odds.exact import MAX_BYTES, MAX_STATES, ExactUnavailable

CORNERS = 6
P_CORNER = Fraction(4, 37)  # a winning number on one given corner
P_NONE = 1 - CORNERS * P_CORNER  # on none of the six (13/37)
PAYOUT = 8  # to 1, on the chips of the winning corner
STATE_BYTES = 1600  # a state's entries, key, spin and thirteen Fractions
ENTRY_BYTES = 8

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
    endings: dict[str, Fraction]  # ENDINGS -> chance
    outcomes: dict[str, Fraction]  # OUTCOMES -> chance
    probability: Fraction  # of the goal
    booked_result: Fraction  # expected booked balance at the end minus the initial balance
    result: Fraction  # expected purse at the end minus the initial balance
    staked: Fraction  # expected total of the booked stakes
    chips_staked: Fraction  # expected total of the chips placed
    spins: Fraction  # expected number of spins
    states: int  # distinct states visited


def to_cents(amount: float) -> int:
    return round(float(amount) * 100)


def chip_cents(amount: float, table: Table) -> list[int]:
    """The chips, largest first, that the table makes up for `amount`: the nearest amount
    the chips can make (a tie down, never less than one smallest chip for a positive one),
    in the fewest chips."""
    cents = to_cents(amount)
    smallest = table.chips_cents[0]
    if cents <= 0:
        return []
    whole, rest = divmod(cents, smallest)
    if 2 * rest > smallest:
        whole += 1
    left = max(whole, 1) * smallest
    out = []
    for chip in sorted(table.chips_cents, reverse=True):
        count, left = divmod(left, chip)
        out += [chip] * count
    return out


def place(chips: list[int], purse: int, table: Table) -> tuple[list[int], int]:
    """The chips on each corner and the purse after: value by value, corner by corner,
    each chip placed while the corner limit and the purse allow it."""
    stakes = [0] * CORNERS
    at = 0
    while at < len(chips):
        chip = chips[at]
        count = 1
        while at + count < len(chips) and chips[at + count] == chip:
            count += 1
        for corner in range(CORNERS):
            for _ in range(count):
                if stakes[corner] + chip > table.corner_limit_cents or chip > purse:
                    continue
                stakes[corner] += chip
                purse -= chip
        at += count
    return stakes, purse


def start(initial_balance, goal) -> tuple:
    return tuple([round(goal / 10, 2)] * 10), round(initial_balance, 2), to_cents(initial_balance)


def ending(state, initial_balance, goal, max_loss, table: Table) -> str | None:
    """Which guard ends the session here, in the guard's own order; None while it plays."""
    lst, booked, _ = state
    if not lst or booked >= initial_balance + goal:
        return GOAL
    first, last = lst[0], lst[-1]
    if booked < initial_balance - max_loss + 2 * (first + last):
        return FLOOR
    if first + last > table.max_dozen:
        return LIMIT
    return None


def outcome(state, initial_balance, goal, max_loss) -> str:
    """What the session reports at the end: the first rule that holds."""
    lst, booked, _ = state
    if not lst or booked >= initial_balance + goal:
        return "Won"
    rounded = round(2 * (lst[0] + lst[-1]), 2)
    if booked < initial_balance - max_loss + rounded and booked != initial_balance:
        return "Lost"
    if booked == initial_balance:
        return "Tied"
    return "Table Limit"


def spin(state, goal, table: Table):
    """The spin from a live state: (booked stake, chips placed, [(weight, next state)])."""
    lst, booked, purse = state
    if len(lst) >= 2:
        ends = lst[0] + lst[-1]
        corner = round(ends / 3, 2)
        bet = round(2 * ends, 2)
        won_list = lst[1:-1]
    else:
        corner = round(lst[0] / 3, 2)
        bet = round(2 * lst[0], 2)
        won_list = ()
    chips = chip_cents(corner, table)
    stakes, purse_after = place(chips, purse, table)
    placed = purse - purse_after
    after = round(booked - bet, 2)
    if bet <= 4 * goal:
        lost_list = lst + (bet,)
    else:
        half = round(bet / 2, 2)
        lost_list = lst + (half, round(bet, 2) - half)
    booked_won = round(after + 3 * bet / 2, 2)
    successors: dict[tuple, Fraction] = {}
    lost = (lost_list, after, purse_after)
    if chips:  # every corner was clicked: its numbers count as bet, chips placed or not
        for corner_stake in stakes:
            won = (won_list, booked_won, purse_after + corner_stake * (PAYOUT + 1))
            successors[won] = successors.get(won, 0) + P_CORNER
        successors[lost] = successors.get(lost, 0) + P_NONE
    else:  # nothing clicked, nothing covered: every number loses
        successors[lost] = Fraction(1)
    return bet, placed, [(weight, nxt) for nxt, weight in successors.items()]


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
    the limits (the states counted, the memory estimated from them, as `exact.solve`)."""
    try:
        return _solve(initial_balance, goal, max_loss, table, max_states, max_bytes, progress)
    except MemoryError:
        raise ExactUnavailable("the exact calculation ran out of memory") from None


# Each state's figures, in this order.
_FIELDS = (*ENDINGS, *OUTCOMES, "booked", "purse", "staked", "chips", "spins")


def _terminal(state, initial_balance, goal, max_loss, table) -> tuple:
    lst, booked, purse = state
    end = ending(state, initial_balance, goal, max_loss, table)
    said = outcome(state, initial_balance, goal, max_loss)
    start_amount = Fraction(initial_balance)
    return (
        *(Fraction(int(e == end)) for e in ENDINGS),
        *(Fraction(int(o == said)) for o in OUTCOMES),
        Fraction(booked) - start_amount,
        Fraction(purse, 100) - start_amount,
        Fraction(0),
        Fraction(0),
        Fraction(0),
    )


def _solve(initial_balance, goal, max_loss, table, max_states, max_bytes, progress) -> LiveOdds:
    root = start(initial_balance, goal)
    steps = _graph(root, initial_balance, goal, max_loss, table, max_states, max_bytes, progress)
    done: dict[tuple, tuple] = {}
    for component in _components(root, steps):
        _settle(component, steps, done, initial_balance, goal, max_loss, table)
    figures = dict(zip(_FIELDS, done[root], strict=True))
    return LiveOdds(
        endings={e: figures[e] for e in ENDINGS},
        outcomes={o: figures[o] for o in OUTCOMES},
        probability=figures[GOAL],
        booked_result=figures["booked"],
        result=figures["purse"],
        staked=figures["staked"],
        chips_staked=figures["chips"],
        spins=figures["spins"],
        states=len(steps),
    )


def _graph(root, initial_balance, goal, max_loss, table, max_states, max_bytes, progress):
    """Every state the session can reach -> its spin, None where the session ends."""
    steps: dict[tuple, tuple | None] = {}
    stack = [root]
    held = 0
    if progress is not None:
        progress(0)
    while stack:
        state = stack.pop()
        if state in steps:
            continue
        if ending(state, initial_balance, goal, max_loss, table) is not None:
            steps[state] = None
            continue
        steps[state] = step = spin(state, goal, table)
        held += STATE_BYTES + ENTRY_BYTES * len(state[0])
        stack.extend(nxt for _, nxt in step[2] if nxt not in steps)
        if len(steps) > max_states:
            raise ExactUnavailable(
                f"more than {max_states} session states; too many for the exact calculation"
            )
        if held > max_bytes:
            raise ExactUnavailable(
                f"more than {max_bytes // 2**20} MB for the exact calculation "
                f"(after {len(steps)} session states)"
            )
        if progress is not None and len(steps) % 1024 == 0:
            progress(len(steps))
    return steps


def _components(root, steps) -> list[list[tuple]]:
    """The states in groups that can reach each other, each group after all it leads to."""
    order: dict[tuple, int] = {}
    low: dict[tuple, int] = {}
    on_path: set[tuple] = set()
    path: list[tuple] = []
    found: list[list[tuple]] = []

    def successors(state):
        step = steps[state]
        return iter(()) if step is None else iter([nxt for _, nxt in step[2]])

    order[root] = low[root] = 0
    path.append(root)
    on_path.add(root)
    work = [(root, successors(root))]
    while work:
        state, todo = work[-1]
        for nxt in todo:
            if nxt not in order:
                order[nxt] = low[nxt] = len(order)
                path.append(nxt)
                on_path.add(nxt)
                work.append((nxt, successors(nxt)))
                break
            if nxt in on_path:
                low[state] = min(low[state], order[nxt])
        else:
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[state])
            if low[state] == order[state]:
                group = []
                while True:
                    member = path.pop()
                    on_path.discard(member)
                    group.append(member)
                    if member == state:
                        break
                found.append(group)
    return found


def _settle(group, steps, done, initial_balance, goal, max_loss, table) -> None:
    """The figures of one group of states, from those of the states it leads out to.

    A state alone is a weighted sum of its successors; states that can come back to each
    other (a lone entry above twice the goal, lost and then won) are a small linear system,
    solved exactly."""
    if len(group) == 1:
        state = group[0]
        step = steps[state]
        if step is None:
            done[state] = _terminal(state, initial_balance, goal, max_loss, table)
            return
        if all(nxt != state for _, nxt in step[2]):
            done[state] = _combined(step, done, {})
            return
    index = {state: i for i, state in enumerate(group)}
    n, width = len(group), len(_FIELDS)
    # (I - W) x = own figures + what the states outside the group give
    rows = []
    for state in group:
        row = [Fraction(0)] * n
        row[index[state]] = Fraction(1)
        inside: dict[int, Fraction] = {}
        rhs = list(_combined(steps[state], done, index, inside))
        for j, w in inside.items():
            row[j] -= w
        rows.append(row + rhs)
    for col in range(n):
        pivot = next(r for r in range(col, n) if rows[r][col] != 0)
        rows[col], rows[pivot] = rows[pivot], rows[col]
        lead = rows[col][col]
        rows[col] = [v / lead for v in rows[col]]
        for r in range(n):
            if r != col and rows[r][col] != 0:
                factor = rows[r][col]
                rows[r] = [a - factor * b for a, b in zip(rows[r], rows[col], strict=True)]
    for state in group:
        done[state] = tuple(rows[index[state]][n : n + width])


def _combined(step, done, index, inside=None) -> tuple:
    """A state's own figures (its stake, chips and spin) plus its successors' weighted;
    successors in `index` are left out, their weights gathered in `inside`."""
    bet, placed, successors = step
    values = [Fraction(0)] * len(_FIELDS)
    for weight, nxt in successors:
        if nxt in index:
            inside[index[nxt]] = inside.get(index[nxt], 0) + weight
            continue
        for i, v in enumerate(done[nxt]):
            values[i] += weight * v
    values[-3] += Fraction(bet)
    values[-2] += Fraction(placed, 100)
    values[-1] += 1
    return tuple(values)
