"""Guaranteed bounds on one simulated session's figures, for any settings.

The exact search gives up beyond a few hundred thousand states.  Here the
probability mass of the session is pushed forward spin by spin instead: the
live states of one spin (equal states merged) hand their mass to the states
after a won and a lost spin, terminal states bank theirs, and mass too small
to be worth following is set aside as "unresolved".  Every figure is then an
interval that holds the true value whatever the unresolved mass would have
done.  Balances and list entries use the interpreter's floats exactly as the
simulated session does, so the thresholds fall where the session's fall.

Where the unresolved mass can still end up:

- the final balance lies between the loss floor (less a cent of rounding)
  and the start's balance plus list sum (that total stays put, in whole
  cents, through every spin but a win on a single entry, which can add a
  fifth of the way from the floor at most);
- each spin loses 1/37 of its stake on average (win pays 3/2 of the stake
  with chance 24/37), so the stakes still to come equal 37 times the loss
  still to come: at least the next stake, at most 37 x (balance - floor);
- every stake is at least four first entries, so the spins still to come
  are at most those stakes over 4 x the first entry.
"""

from __future__ import annotations

import itertools
import math
import time
from collections.abc import Callable
from dataclasses import dataclass, field

from papertable.odds import ceiling as ceilings
from papertable.odds import dominance

P_WIN = 24 / 37
P_LOSS = 13 / 37
HOUSE = 37  # a spin keeps 1/37 of its stake on average
TOLERANCE = 1e-6  # width at which the chance of the goal counts as pinned
TIME_BUDGET = 20.0  # seconds
MEMORY_BUDGET = 1 << 30  # bytes, estimated from the states held
CENT = 0.01
# Rough bytes per live state: its dict slot, key tuple, list tuple and balance.
STATE_BYTES = 520
ENTRY_BYTES = 8
CEILING_GRACE = 0.25  # seconds past the budget in which the ceiling may still make a table
FINISH = 0.1  # seconds kept for the figures at the end, whatever is held
WRAP_COST = 6e-6  # first guess of seconds per state to set it aside with its ceiling
# Beyond this many live states enumeration cannot finish: the solver keeps the heaviest
# MAIN_KEEP and hands the rest to the merged chains of `dominance`, capped at SIDE_STATES.
MAIN_STATES = 250_000
MAIN_KEEP = 10_000
SIDE_STATES = 20_000

GOAL = "goal reached"
FLOOR = "loss floor"


@dataclass(frozen=True)
class Interval:
    low: float
    high: float

    def __contains__(self, value) -> bool:
        return self.low <= value <= self.high

    @property
    def width(self) -> float:
        return self.high - self.low

    def scaled(self, factor: float) -> Interval:
        a, b = self.low * factor, self.high * factor
        return Interval(min(a, b), max(a, b))

    def as_dict(self) -> dict[str, float]:
        return {"low": float(self.low), "high": float(self.high)}


@dataclass
class Bounds:
    settings: tuple
    probability: Interval
    result: Interval
    staked: Interval
    spins: Interval
    outcomes: dict[str, Interval]
    distribution: dict[float, float]  # final result -> resolved probability
    unresolved: float
    unresolved_range: Interval  # where the unresolved mass's results can lie
    stopped: str  # "pinned", "time budget" or "memory budget"
    states: int  # live states followed, summed over the spins
    peak_states: int
    spins_followed: int
    seconds: float
    peak_bytes: int  # estimate of the largest set of states held
    goal_results: frozenset = frozenset()  # the results of sessions that reached the goal
    # The parts taken from resolved mass alone, for the house-edge identity.
    resolved_result: float = 0.0
    resolved_staked: float = 0.0
    live_offset: float = 0.0  # unresolved mass x (its balance - initial balance)
    notes: list[str] = field(default_factory=list)
    merged_states: int = 0  # states pushed on in the merged chains, summed over the spins
    # Of the unresolved mass, what is sure to end on the goal (from the ceiling and the
    # pessimistic chain), and so at a result of at least `goal_low`.
    settled_goal: float = 0.0
    goal_low: float = 0.0

    @property
    def resolved(self) -> float:
        return sum(self.distribution.values())


def start_state(initial_balance, goal):
    return tuple([round(goal / 10, 2)] * 10), round(initial_balance, 2)


def solve(
    initial_balance,
    goal,
    max_loss,
    *,
    tolerance: float = TOLERANCE,
    budget: float = TIME_BUDGET,
    memory: int = MEMORY_BUDGET,
    progress: Callable[[int, int, float], None] | None = None,
    main_states: int = MAIN_STATES,
    main_keep: int = MAIN_KEEP,
    side_states: int = SIDE_STATES,
) -> Bounds:
    """Pushes the session's mass forward until the chance of the goal is within `tolerance`.

    Where the settings' amounts are exact quarters, mass set aside also goes on through
    two merged chains (see `dominance`) that bound its chance of the goal from both sides.
    """
    clock = time.perf_counter
    began = clock()
    deadline = began + budget
    # Seconds per state to rank it and set it aside; measured on the way, so that the work
    # stops early enough for what it holds to be set aside inside the budget.
    per_state = WRAP_COST

    def stop_by(held: int, growth: int = 1) -> float:
        """When work must stop: room left to set `held` states aside and to rate what the
        pessimistic chain holds, which its next spin can multiply by `growth`."""
        if chains:
            held += growth * len(chains[0].states)
        return deadline - FINISH - per_state * held

    def late(held: int) -> bool:
        return clock() > stop_by(held)

    def give_up() -> None:
        """Out of time: the frontier is set aside as it is."""
        nonlocal frontier, stopped
        stopped = "time budget"
        set_aside(frontier.items())
        frontier = {}

    target = initial_balance + goal
    floor = initial_balance - max_loss
    lst0, bal0 = start_state(initial_balance, goal)
    first_entry = lst0[0]
    top = bal0 + sum(lst0)  # balance + list sum, kept in whole cents
    lowest = floor - CENT
    # A win on a single entry e pays 2e but takes only e off the list, and the guard allows
    # it only while top - e >= floor + 4e: so no session ends above top + (top - floor) / 5.
    highest = max(top + max(top - floor, 0) / 5, bal0) + CENT
    four_goal = 4 * goal

    finals: dict[float, float] = {}  # final balance -> mass
    goal_finals: set[float] = set()
    goal_mass = floor_mass = 0.0
    staked = spins = 0.0  # from resolved spins
    # Unresolved mass and its sums, for the bounds.
    u_mass = u_balance = u_bet = 0.0
    exact_arithmetic = dominance.applies(initial_balance, goal, max_loss)
    chains: list[dominance.Chain] = []
    side_bytes = 2 * side_states * (STATE_BYTES + ENTRY_BYTES * 40)
    rules = dominance.Rules(top, target, floor, four_goal)
    # The ceiling's tables take a quarter of the memory budget at most.
    ceiling = ceilings.Ceiling(rules, memory // 32) if exact_arithmetic else None
    if ceiling is not None:
        # A large table takes seconds; past the budget the lists it would rate stay open.
        ceiling.deadline = deadline + CEILING_GRACE
    settled = 0.0  # goal mass the ceiling guarantees of the set-aside states no chain took
    if 0 < side_bytes <= memory / 4 and exact_arithmetic:
        chains = [
            dominance.Chain(rules, pessimistic=True),
            dominance.Chain(rules, pessimistic=False),
        ]
    chains_valid = bool(chains)
    feeding = False  # set-aside mass goes to the chains once enumeration gives up

    def floor_ceiling(lst, bal) -> float:
        """At least the chance that this live state ends at the floor (1 if nothing better)."""
        if ceiling is None or bal != top - sum(lst):
            return 1.0
        return ceiling.floor_chance(lst)

    def ranking(lst, bal) -> float:
        """The ceiling for choosing which states go first; `set_aside` checks the state."""
        return 1.0 if ceiling is None else ceiling.floor_chance(lst)

    def set_aside(items, ceilings=None):
        """Banks what has ended and sets the rest aside; `ceilings`: theirs, if worked out."""
        nonlocal u_mass, u_balance, u_bet, goal_mass, floor_mass, chains_valid, feeding, settled
        ranks = ceilings if ceilings is not None else itertools.repeat(None)
        rated = ceiling is not None  # past the budget the ceiling is left out: 1 is sound
        for i, (((lst, bal), m), rank) in enumerate(zip(items, ranks)):
            if rated and not i & 0x3FF and i and clock() > deadline:
                rated = False
            # States that end here are banked, not set aside.
            if not lst or bal >= target:
                goal_mass += m
                goal_finals.add(bal)
            elif bal < floor + 2 * (lst[0] + lst[-1]):
                floor_mass += m
            else:
                u_mass += m
                u_balance += m * bal
                u_bet += m * 2 * (lst[0] + lst[-1])
                if feeding and chains_valid:
                    if bal != top - sum(lst):
                        chains_valid = False  # not the state the chains take it for
                    for chain in chains:
                        chain.add(lst, m)
                elif rated:
                    if rank is None or bal != top - sum(lst):
                        rank = floor_ceiling(lst, bal)
                    settled += m * (1.0 - rank)
                continue
            finals[bal] = finals.get(bal, 0.0) + m

    frontier: dict[tuple, float] = {(lst0, bal0): 1.0}
    states = peak = spin_no = 0
    peak_bytes = 0
    stopped = "pinned"
    memory_hit = False

    def open_mass() -> float:
        """Mass set aside whose fate neither the ceiling nor the merged chains have settled."""
        if not chains_valid:
            return max(u_mass - settled, 0.0)
        return max(u_mass - settled - chains[0].goal - chains[1].floor, 0.0)

    def chains_live() -> bool:
        return chains_valid and any(c.states for c in chains)

    while frontier or chains_live():
        size = 0
        if frontier:
            nxt: dict[tuple, float] = {}
            get = nxt.get
            items = list(frontier.items())
            frontier = {}
            held = len(items)
            width = STATE_BYTES + ENTRY_BYTES * (len(items[0][0][0]) + 2)
            for i, (key, m) in enumerate(items):
                if not i & 0x3FFF and i:
                    size = width * (held + len(nxt))
                    peak_bytes = max(peak_bytes, size)
                    out_of_time = late(held - i + len(nxt))
                    if out_of_time or size > memory:
                        # Out of time or room in mid-spin: what is not yet pushed on stays
                        # unresolved.
                        stopped = "time budget" if out_of_time else "memory budget"
                        set_aside(items[i:])
                        set_aside(nxt.items())
                        nxt = {}
                        break
                lst, bal = key
                if not lst or bal >= target:
                    goal_mass += m
                    goal_finals.add(bal)
                    finals[bal] = finals.get(bal, 0.0) + m
                    continue
                first, last = lst[0], lst[-1]
                if bal < floor + 2 * (first + last):
                    floor_mass += m
                    finals[bal] = finals.get(bal, 0.0) + m
                    continue
                bet = 2 * (first + last)
                after = round(bal - bet, 2)
                staked += m * bet
                spins += m
                won = (lst[1:-1] if len(lst) >= 2 else (), after + 3 * bet / 2)
                if bet <= four_goal:
                    lost = (lst + (bet,), after)
                else:
                    half = round(bet / 2, 2)
                    lost = (lst + (half, round(bet, 2) - half), after)
                mw, ml = m * P_WIN, m * P_LOSS
                nxt[won] = get(won, 0.0) + mw
                nxt[lost] = get(lost, 0.0) + ml
            states += held
            spin_no += 1
            frontier = nxt
            if frontier:
                entries = sum(len(k[0]) for k in frontier)
                size = STATE_BYTES * len(frontier) + ENTRY_BYTES * entries
                peak = max(peak, len(frontier))
        if stopped != "pinned":
            break
        if chains_live():
            held = len(frontier)
            merged_all = True
            for chain in chains:
                chain.spin(stop_by(held, 2 if chain is chains[0] else 1))
                merged_all = chain.shrink(side_states, stop_by(held)) and merged_all
            if not merged_all:
                # A chain cut short is left unmerged and would only grow: this is the end.
                give_up()
                break
            size += sum(c.bytes(STATE_BYTES, ENTRY_BYTES) for c in chains)
            if not frontier:
                spin_no += 1
        peak_bytes = max(peak_bytes, size)
        pending = math.fsum(frontier.values())
        if progress is not None:
            progress(spin_no, len(frontier), open_mass() + pending)
        if open_mass() + pending <= tolerance / 2:
            set_aside(frontier.items())
            frontier = {}
            break
        if late(len(frontier)):
            give_up()
            break
        if not frontier:
            continue
        # Let the least risky states go while what they leave open stays well inside the
        # tolerance: a state's risk is its mass times the ceiling on its chance of the floor.
        allowance = (tolerance / 2 - open_mass()) / 8
        if size > memory:
            memory_hit = True
            keep = int(len(frontier) * memory / size * 0.7)
        else:
            keep = len(frontier)
        if chains_valid and (feeding or len(frontier) > main_states):
            # Too many states to enumerate: the light ones go on in the merged chains.
            feeding = True
            keep = min(keep, main_keep)
        if allowance > 0 or keep < len(frontier):
            pruning, before = clock(), len(frontier)
            # Ranking, then the states let go spun and merged in the chains, then their
            # ceilings at the end: about three set-asides of the whole frontier.
            if before > keep and late(3 * before):
                give_up()
                break
            frontier = _prune(frontier, allowance, keep, set_aside, ranking)
            if before > keep:  # ranked: a measure of what setting states aside costs
                per_state = max(WRAP_COST, (clock() - pruning) / before)

    resolved_result = math.fsum(m * (b - initial_balance) for b, m in finals.items())
    live_offset = u_balance - u_mass * initial_balance
    merged_steps = sum(c.steps for c in chains)
    # Float sums of millions of small masses: each carries at most about one rounding per
    # state, and whatever the masses lost or gained in all is what they miss of 1.
    rel = 2.0 * (states + merged_steps + 64) * 2.0**-53
    pm = abs(1.0 - (goal_mass + floor_mass + u_mass)) + rel
    # The chains' own mass, likewise: what they banked and hold should be what they took.
    pm += sum(abs(c.added - (c.goal + c.floor + c.live)) for c in chains)
    if open_mass() > tolerance and memory_hit and stopped == "pinned":
        stopped = "memory budget"
    elif feeding and stopped == "pinned" and open_mass() + 2 * pm > tolerance:
        # The chains ran dry, but merging left more than the tolerance open.
        stopped = "memory budget"
    reach = max(abs(lowest - initial_balance), abs(highest - initial_balance))
    # What the chains settled of the set-aside mass: its goal share is at least the
    # pessimistic chain's goal mass, its floor share at least the optimistic one's floor mass.
    goal_more = settled
    if chains_valid:
        # What the pessimistic chain still holds ends on the goal at least as often as the
        # ceiling says of its (no better) merged lists.
        live_goal = math.fsum(
            _until(
                deadline + CEILING_GRACE,
                clock,
                (
                    m * (1.0 - ceiling.floor_chance(lst))
                    for lst, m in sorted(chains[0].states.items(), key=lambda kv: -kv[1])
                ),
            )
        )
        goal_more += chains[0].goal + live_goal
    floor_more = chains[1].floor if chains_valid else 0.0
    # Where the set-aside mass ends, at the least: the floor (less a cent), but a session that
    # reaches the goal ends on an empty list (at `top`) or at the target, so at least that
    # much of it ends there.
    ends_low = u_mass * lowest + goal_more * max(min(top, target) - lowest, 0.0)
    # Stakes still to come from the unresolved states: 37 x their expected further loss.
    future_stake = max(HOUSE * (u_balance - ends_low), 0.0) + pm * HOUSE * (top - lowest)
    staked_low = (staked + u_bet) * (1 - rel)
    staked_high = (staked + u_bet + future_stake) * (1 + rel)
    if first_entry > 0:
        spins_high = (spins + u_mass + future_stake / (4 * first_entry)) * (1 + rel)
    else:
        spins_high = spins * (1 + rel) if u_mass == 0 else math.inf
    result = Interval(
        resolved_result + ends_low - u_mass * initial_balance - pm * reach,
        resolved_result + u_mass * (highest - initial_balance) + pm * reach,
    )
    if exact_arithmetic:
        # No rounding on the way, so each spin keeps exactly 1/37 of its stake on average and
        # the expected result is exactly what the start's rounding to the cent gave or took
        # (bal0 - initial_balance, exact: the two lie within a cent) less the expected stakes
        # over 37: each bound caps the other. The float steps are rounded outwards.
        slack = 1 - 8 * 2.0**-53
        start = bal0 - initial_balance
        cap = math.nextafter(start - staked_low / HOUSE * slack, math.inf)
        result = Interval(result.low, min(result.high, cap))
        room = math.nextafter(start - result.low, math.inf)
        staked_high = min(staked_high, HOUSE * room / slack)

    def chance(mass: float, more: float, other: float) -> Interval:
        return Interval(max(mass + more - pm, 0.0), min(mass + u_mass - other + pm, 1.0))

    distribution: dict[float, float] = {}
    for b, m in finals.items():
        r = b - initial_balance
        distribution[r] = distribution.get(r, 0.0) + m
    return Bounds(
        settings=(initial_balance, goal, max_loss),
        probability=chance(goal_mass, goal_more, floor_more),
        result=result,
        staked=Interval(staked_low, staked_high),
        spins=Interval((spins + u_mass) * (1 - rel), spins_high),
        outcomes={
            GOAL: chance(goal_mass, goal_more, floor_more),
            FLOOR: chance(floor_mass, floor_more, goal_more),
        },
        distribution=distribution,
        unresolved=u_mass,
        unresolved_range=Interval(lowest - initial_balance, highest - initial_balance),
        stopped=stopped,
        states=states,
        peak_states=peak,
        spins_followed=spin_no,
        seconds=clock() - began,
        peak_bytes=peak_bytes,
        goal_results=frozenset(b - initial_balance for b in goal_finals),
        resolved_result=resolved_result,
        resolved_staked=staked,
        live_offset=live_offset,
        merged_states=merged_steps,
        settled_goal=goal_more,
        goal_low=min(top, target) - initial_balance,
    )


def _until(deadline: float, clock, terms):
    """The terms up to the deadline (checked now and then); a sum of fewer is still a bound."""
    for i, term in enumerate(terms):
        if not i & 0x3FF and i and clock() > deadline:
            return
        yield term


def _prune(frontier: dict, allowance: float, keep: int, set_aside, ranking) -> dict:
    """Drops the least risky states while their risk adds up to `allowance`, then down to `keep`.

    A state's risk is what it can leave open: its mass times the ceiling on its chance of
    the floor (its mass where there is no ceiling).
    """
    if len(frontier) <= keep:
        # Nothing must go: the light states go, by the cheap rule (a risk is at most a mass).
        share = allowance / len(frontier) if allowance > 0 else 0.0
        light = [kv for kv in frontier.items() if kv[1] < share]
        if not light:
            return frontier
        set_aside(light)
        return {k: m for k, m in frontier.items() if m >= share}
    items = sorted(
        ((m * c, key, m, c) for key, m in frontier.items() for c in (ranking(*key),)),
        key=lambda t: t[0],
    )
    cut = 0
    spent = 0.0
    while cut < len(items) and spent + items[cut][0] <= allowance:
        spent += items[cut][0]
        cut += 1
    cut = max(cut, len(items) - keep)
    if cut == 0:
        return frontier
    gone = items[:cut]
    set_aside([(key, m) for _, key, m, _ in gone], [c for *_, c in gone])
    return {key: m for _, key, m, _ in items[cut:]}
