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
- a win takes two entries off the list (the last one alone) and a loss adds
  one or two, so the length plus one, over 22/37, bounds the spins still to
  come on average (see `spins_to_come`), whatever the amounts.

The work is capped, not the time (see `work`): the same settings and budget
give the same figures on any machine.
"""

from __future__ import annotations

import gc
import math
from collections.abc import Callable
from dataclasses import dataclass, field
from fractions import Fraction

from papertable.endings import FLOOR, GOAL
from papertable.figure import Figure
from papertable.odds import ceiling as ceilings
from papertable.odds import dominance, engine, memory
from papertable.odds import work as costs
from papertable.odds.work import MEMORY_BUDGET, PINNED, WORK_BUDGET, Work

P_WIN = 24 / 37
P_LOSS = 13 / 37
HOUSE = 37  # a spin keeps 1/37 of its stake on average
TOLERANCE = 1e-6  # width at which the chance of the goal counts as pinned
BUDGET = costs.DEFAULT_UNITS  # units of work (see `work`)
MEMORY = 128 << 20  # bytes, estimated from the states held
CENT = 0.01
# Rough bytes per live state: its dict slot, key tuple, list tuple and balance.
STATE_BYTES = 520
ENTRY_BYTES = 8
# Work past the budget in which the ceiling may still make a table: without one, what is
# set aside at the end would stay wholly open.
CEILING_GRACE = costs.UNIT // 4
# Beyond this many live states enumeration cannot finish: the solver keeps the heaviest
# MAIN_KEEP and hands the rest to the merged chains of `dominance`, capped at SIDE_STATES.
MAIN_STATES = 250_000
MAIN_KEEP = 10_000
SIDE_STATES = 20_000
# Expected spins still to come from a live list of n entries: at most (n + 1) x 37 / 22.
# With V(n) = n + 1 (V(0) = 0), every live state's V falls by at least 22/37 a spin on
# average: n >= 4 loses 2 with 24/37 and gains at most 2 with 13/37; n = 1, 2, 3 check out
# as equalities or better (1 -> 0 or at most 3; 2 -> 0 or at most 4; 3 -> 1 or at most 5).
SPIN_DRIFT = 22 / 37

# States pushed on by one call of the engine's spin, between the checks of work and memory.
CHUNK = 0x4000
ENDED_AT_GOAL = 1  # the engine's ending of a state at the goal (2: at the loss floor, 0: live)


@dataclass
class Bounds:
    settings: tuple
    probability: Figure
    result: Figure
    staked: Figure
    spins: Figure
    outcomes: dict[str, Figure]
    distribution: dict[float, float]  # final result -> resolved probability
    unresolved: float
    unresolved_range: Figure  # where the unresolved mass's results can lie
    stopped: str  # PINNED, WORK_BUDGET or MEMORY_BUDGET
    states: int  # live states followed, summed over the spins
    peak_states: int
    spins_followed: int
    work: float  # units of work done
    budget: float  # units of work allowed
    peak_bytes: int  # estimate of the largest set of states held (what the memory stop uses)
    peak_memory: int | None = None  # the process's peak resident memory, measured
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
    mass_error: float = 0.0  # what float sums of the masses may have lost or gained in all

    @property
    def resolved(self) -> float:
        return sum(self.distribution.values())

    @property
    def goal_always_ahead(self) -> bool:
        """Whether every session that reaches the goal ends above its start."""
        settled_ahead = self.settled_goal <= 0 or self.goal_low > 0
        return settled_ahead and all(r > 0 for r in self.goal_results)


def start_state(initial_balance, goal):
    lst0, bal0, *_ = engine.load().simulated_rules(initial_balance, goal, 0)
    return lst0, bal0


def spins_to_come(entries: int) -> float:
    """An upper bound on the expected spins from a live state with a list of `entries`."""
    return (entries + 1) / SPIN_DRIFT


def solve(
    initial_balance,
    goal,
    max_loss,
    *,
    tolerance: float = TOLERANCE,
    budget: float = BUDGET,
    memory: int = MEMORY,
    progress: Callable[[int, int, float], None] | None = None,
    main_states: int = MAIN_STATES,
    main_keep: int = MAIN_KEEP,
    side_states: int = SIDE_STATES,
) -> Bounds:
    """Pushes the session's mass forward until the chance of the goal is within `tolerance`,
    or `budget` units of work are done, or the states would outgrow `memory` bytes.

    Where the settings' amounts are exact quarters, mass set aside also goes on through
    two merged chains (see `dominance`) that bound its chance of the goal from both sides.
    """
    solver = _Solver(
        initial_balance,
        goal,
        max_loss,
        tolerance=tolerance,
        work=Work.of_units(budget),
        memory=memory,
        progress=progress,
        caps=(main_states, main_keep, side_states),
    )
    solver.run()
    figures = solver.figures(budget)
    # The solver's parts refer to each other: collected now, the states it held go back
    # before the next search needs the room, not whenever the collector next runs.
    del solver
    gc.collect()
    return figures


class _Solver:
    """The state of one run: the frontier, what was banked, and the mass set aside."""

    def __init__(self, initial_balance, goal, max_loss, *, tolerance, work, memory, progress, caps):
        self.initial_balance, self.goal, self.max_loss = initial_balance, goal, max_loss
        self.tolerance, self.work, self.memory, self.progress = tolerance, work, memory, progress
        self.main_states, self.main_keep, self.side_states = caps
        self.engine = engine.load()
        self.rules = (initial_balance, goal, max_loss)
        lst0, bal0, self.target, self.floor, self.four_goal = self.engine.simulated_rules(
            *self.rules
        )
        self.lst0, self.bal0 = lst0, bal0
        self.top = bal0 + sum(lst0)  # balance + list sum, kept in whole cents
        self.lowest = self.floor - CENT
        # A win on a single entry e pays 2e but takes only e off the list, and the guard
        # allows it only while top - e >= floor + 4e: so no session ends above
        # top + (top - floor) / 5.
        self.highest = max(self.top + max(self.top - self.floor, 0) / 5, bal0) + CENT

        self.finals: dict[float, float] = {}  # final balance -> mass
        self.goal_finals: set[float] = set()
        self.goal_mass = self.floor_mass = 0.0
        self.staked = self.spins = 0.0  # from resolved spins
        # Unresolved mass and its sums, for the bounds: balances, next stakes, and the
        # bound on the spins still to come.
        self.u_mass = self.u_balance = self.u_bet = self.u_spins = 0.0
        self.longest = len(lst0)  # the longest list met
        self.exact_arithmetic = dominance.applies(initial_balance, goal, max_loss)
        rules = dominance.Rules(self.top, self.target, self.floor, self.four_goal, self.rules)
        self.ceiling = None
        if self.exact_arithmetic:
            # The ceiling's tables take a quarter of the memory budget at most.
            self.ceiling = ceilings.Ceiling(rules, memory // 32, work=work)
            self.ceiling.limit = work.cap + CEILING_GRACE
        self.settled = 0.0  # goal mass the ceiling guarantees of set-aside states no chain took
        side_bytes = 2 * self.side_states * (STATE_BYTES + ENTRY_BYTES * 40)
        self.chains: list[dominance.Chain] = []
        if 0 < side_bytes <= memory / 4 and self.exact_arithmetic:
            self.chains = [
                dominance.Chain(rules, pessimistic=True),
                dominance.Chain(rules, pessimistic=False),
            ]
        self.chains_valid = bool(self.chains)
        self.feeding = False  # set-aside mass goes to the chains once enumeration gives up

        self.frontier: dict[tuple, float] = {(lst0, bal0): 1.0}
        self.states = self.peak = self.spin_no = 0
        self.peak_bytes = 0
        self.stopped = PINNED
        self.memory_hit = False

    # -- when work must stop --------------------------------------------------

    def stop_at(self, held: int, growth: int = 1) -> float:
        """The work done at which to stop: room left to set `held` states aside and to rate
        what the pessimistic chain holds, which its next spin can multiply by `growth`."""
        if self.chains:
            held += growth * len(self.chains[0].states)
        # Without a ceiling a state set aside is only summed up.
        return self.work.cap - (costs.RATE if self.ceiling is not None else costs.SUM) * held

    def late(self, held: int) -> bool:
        return self.work.done > self.stop_at(held)

    def give_up(self) -> None:
        """Out of work: the frontier is set aside as it is."""
        self.stopped = WORK_BUDGET
        self.set_aside(self.frontier.items())
        self.frontier = {}

    # -- banking and setting aside --------------------------------------------

    def floor_ceiling(self, lst, bal) -> float:
        """At least the chance that this live state ends at the floor (1 if nothing better)."""
        if self.ceiling is None or bal != self.top - sum(lst):
            return 1.0
        return self.ceiling.floor_chance(lst)

    def ranking(self, lst, bal) -> float:
        """The ceiling for choosing which states go first; `set_aside` checks the state."""
        return 1.0 if self.ceiling is None else self.ceiling.floor_chance(lst)

    def bank(self, bal: float, m: float, reached: bool) -> None:
        if reached:
            self.goal_mass += m
            self.goal_finals.add(bal)
        else:
            self.floor_mass += m
        self.finals[bal] = self.finals.get(bal, 0.0) + m

    def set_aside(self, items, ranks=None) -> None:
        """Banks what has ended and sets the rest aside; `ranks`: their ceilings, if known."""
        rated = self.ceiling is not None  # once the work is spent the ceiling is left out
        limit = self.work.cap + CEILING_GRACE
        ending_of, rules = self.engine.simulated_ending, self.rules
        for i, ((lst, bal), m) in enumerate(items):
            rank = ranks[i] if ranks is not None else None
            ending, bet = ending_of(rules, lst, bal)
            if ending:
                self.bank(bal, m, ending == ENDED_AT_GOAL)
                continue
            self.u_mass += m
            self.u_balance += m * bal
            self.u_bet += m * bet
            self.u_spins += m * spins_to_come(len(lst))
            self.longest = max(self.longest, len(lst))
            if self.feeding and self.chains_valid:
                if bal != self.top - sum(lst):
                    self.chains_valid = False  # not the state the chains take it for
                for chain in self.chains:
                    chain.add(lst, m)
            elif rated:
                if rank is None or bal != self.top - sum(lst):
                    if not self.work.allows(costs.RATE, limit):
                        rated = False
                        continue
                    self.work.spend(costs.RATE)
                    rank = self.floor_ceiling(lst, bal)
                self.settled += m * (1.0 - rank)

    def open_mass(self) -> float:
        """Mass set aside whose fate neither the ceiling nor the merged chains have settled."""
        if not self.chains_valid:
            return max(self.u_mass - self.settled, 0.0)
        goal, floor = self.chains[0].goal, self.chains[1].floor
        return max(self.u_mass - self.settled - goal - floor, 0.0)

    def chains_live(self) -> bool:
        return self.chains_valid and any(c.states for c in self.chains)

    # -- the steps of a run ---------------------------------------------------

    def run(self) -> None:
        while self.frontier or self.chains_live():
            size = self.spin_frontier() if self.frontier else 0
            if self.stopped != PINNED:
                return
            if self.chains_live():
                chained = self.spin_chains()
                if chained is None:
                    return
                size += chained
            self.peak_bytes = max(self.peak_bytes, size)
            pending = math.fsum(self.frontier.values())
            if self.progress is not None:
                self.progress(self.spin_no, len(self.frontier), self.open_mass() + pending)
            if self.open_mass() + pending <= self.tolerance / 2:
                self.set_aside(self.frontier.items())
                self.frontier = {}
                return
            if self.late(len(self.frontier)):
                self.give_up()
                return
            if self.frontier and not self.prune(size):
                return

    def spin_frontier(self) -> int:
        """One spin for every live state; returns the estimated bytes of the new frontier.

        Out of work or room in mid-spin, what is not yet pushed on stays unresolved.
        """
        nxt: dict[tuple, float] = {}
        items = list(self.frontier.items())
        self.frontier = {}
        held = len(items)
        width = STATE_BYTES + ENTRY_BYTES * (len(items[0][0][0]) + 2)
        spin, rules, ended = self.engine.simulated_spin, self.rules, []
        staked = spins = 0.0
        entries = longest = 0  # of the states new to `nxt`
        for i in range(0, held, CHUNK):
            if i:
                self.work.spend(costs.PUSH * CHUNK)
                size = width * (held + len(nxt))
                self.peak_bytes = max(self.peak_bytes, size)
                out_of_work = self.late(held - i + len(nxt))
                if out_of_work or size > self.memory:
                    self.stopped = WORK_BUDGET if out_of_work else MEMORY_BUDGET
                    self.set_aside(items[i:])
                    self.set_aside(nxt.items())
                    nxt = {}
                    break
                if self.progress is not None:
                    self.progress(self.spin_no + 1, held, self.open_mass())
            staked, spins, more, most = spin(
                rules, items, i, i + CHUNK, nxt, P_WIN, P_LOSS, staked, spins, ended
            )
            entries, longest = entries + more, max(longest, most)
            for bal, m, reached in ended:
                self.bank(bal, m, reached)
            ended.clear()
        else:
            self.work.spend(costs.PUSH * (held - (held - 1) // CHUNK * CHUNK))
        self.staked += staked
        self.spins += spins
        self.states += held
        self.spin_no += 1
        self.frontier = nxt
        if not nxt:
            return 0
        self.longest = max(self.longest, longest)
        self.peak = max(self.peak, len(nxt))
        return STATE_BYTES * len(nxt) + ENTRY_BYTES * entries

    def spin_chains(self) -> int | None:
        """One spin and a merge for each chain; the bytes they hold, or None when a chain's
        merge could not finish (unmerged it would only grow: the run ends there)."""
        held = len(self.frontier)
        merged_all = True
        for chain in self.chains:
            chain.spin(self.work, self.stop_at(held, 2 if chain is self.chains[0] else 1))
            merged_all = (
                chain.shrink(self.side_states, self.work, self.stop_at(held)) and merged_all
            )
        if not merged_all:
            self.give_up()
            return None
        if not self.frontier:
            self.spin_no += 1
        return sum(c.bytes(STATE_BYTES, ENTRY_BYTES) for c in self.chains)

    def prune(self, size: int) -> bool:
        """Lets the least risky states go while what they leave open stays well inside the
        tolerance (a state's risk is its mass times the ceiling on its chance of the floor),
        and down to what memory and the enumeration's cap allow. False: out of work."""
        allowance = (self.tolerance / 2 - self.open_mass()) / 8
        if size > self.memory:
            self.memory_hit = True
            keep = int(len(self.frontier) * self.memory / size * 0.7)
        else:
            keep = len(self.frontier)
        if self.chains_valid and (self.feeding or len(self.frontier) > self.main_states):
            # Too many states to enumerate: the light ones go on in the merged chains.
            self.feeding = True
            keep = min(keep, self.main_keep)
        if allowance <= 0 and keep >= len(self.frontier):
            return True
        before = len(self.frontier)
        # Ranking, then the states let go spun and merged in the chains, then their
        # ceilings at the end: about three set-asides of the whole frontier.
        if before > keep and self.late(3 * before):
            self.give_up()
            return False
        if before > keep:
            self.work.spend(costs.RANK * before)
        self.frontier = _prune(self.frontier, allowance, keep, self.set_aside, self.ranking)
        return True

    # -- the figures ----------------------------------------------------------

    def chain_goal_more(self) -> float:
        """What the pessimistic chain still holds ends on the goal at least as often as the
        ceiling says of its (no better) merged lists; rated while the work allows."""
        items = sorted(self.chains[0].states.items(), key=lambda kv: -kv[1])
        limit = self.work.cap + CEILING_GRACE
        terms = []
        for lst, m in items:
            if not self.work.allows(costs.RATE, limit):
                break  # a sum of fewer is still a bound
            self.work.spend(costs.RATE)
            terms.append(m * (1.0 - self.ceiling.floor_chance(lst)))
        return math.fsum(terms)

    def figures(self, budget: float) -> Bounds:
        initial_balance = self.initial_balance
        u_mass = self.u_mass
        resolved_result = math.fsum(m * (b - initial_balance) for b, m in self.finals.items())
        live_offset = self.u_balance - u_mass * initial_balance
        merged_steps = sum(c.steps for c in self.chains)
        # Float sums of millions of small masses: each carries at most about one rounding per
        # state, and whatever the masses lost or gained in all is what they miss of 1.
        rel = 2.0 * (self.states + merged_steps + 64) * 2.0**-53
        pm = abs(1.0 - (self.goal_mass + self.floor_mass + u_mass)) + rel
        # The chains' own mass, likewise: what they banked and hold should be what they took.
        pm += sum(abs(c.added - (c.goal + c.floor + c.live)) for c in self.chains)
        open_mass = self.open_mass()
        if open_mass > self.tolerance and self.memory_hit and self.stopped == PINNED:
            self.stopped = MEMORY_BUDGET
        elif self.feeding and self.stopped == PINNED and open_mass + 2 * pm > self.tolerance:
            # The chains ran dry, but merging left more than the tolerance open.
            self.stopped = MEMORY_BUDGET
        # What the chains settled of the set-aside mass: its goal share is at least the
        # pessimistic chain's goal mass, its floor share at least the optimistic one's.
        goal_more = self.settled
        if self.chains_valid:
            goal_more += self.chains[0].goal + self.chain_goal_more()
        floor_more = self.chains[1].floor if self.chains_valid else 0.0

        def chance(mass: float, more: float, other: float) -> Figure:
            return Figure.bounds(max(mass + more - pm, 0.0), min(mass + u_mass - other + pm, 1.0))

        spins = self.spins_interval(rel, pm)
        staked_low, staked_high, result = self.money_intervals(
            resolved_result, goal_more, rel, pm, spins.high
        )
        distribution: dict[float, float] = {}
        for b, m in self.finals.items():
            r = b - initial_balance
            distribution[r] = distribution.get(r, 0.0) + m
        return Bounds(
            settings=(initial_balance, self.goal, self.max_loss),
            probability=chance(self.goal_mass, goal_more, floor_more),
            result=result,
            staked=Figure.bounds(staked_low, staked_high),
            spins=spins,
            outcomes={
                GOAL: chance(self.goal_mass, goal_more, floor_more),
                FLOOR: chance(self.floor_mass, floor_more, goal_more),
            },
            distribution=distribution,
            unresolved=u_mass,
            unresolved_range=Figure.bounds(
                self.lowest - initial_balance, self.highest - initial_balance
            ),
            stopped=self.stopped,
            states=self.states,
            peak_states=self.peak,
            spins_followed=self.spin_no,
            work=self.work.units,
            budget=budget,
            peak_bytes=self.peak_bytes,
            peak_memory=memory.peak_bytes(),
            goal_results=frozenset(b - initial_balance for b in self.goal_finals),
            resolved_result=resolved_result,
            resolved_staked=self.staked,
            live_offset=live_offset,
            merged_states=merged_steps,
            settled_goal=goal_more,
            goal_low=min(self.top, self.target) - initial_balance,
            mass_error=pm,
        )

    def spins_interval(self, rel: float, pm: float) -> Figure:
        """Spins followed, plus the spins still to come of what was set aside: at least one
        each, at most `spins_to_come` of its length; never more than that of the start."""
        low = (self.spins + self.u_mass) * (1 - rel)
        high = (self.spins + self.u_spins) * (1 + rel) + pm * spins_to_come(self.longest)
        return Figure.bounds(low, min(high, spins_to_come(len(self.lst0))))

    def money_intervals(self, resolved_result, goal_more, rel, pm, spins_high):
        """Bounds on the expected total staked and the expected result."""
        initial_balance, lowest, top = self.initial_balance, self.lowest, self.top
        u_mass = self.u_mass
        reach = max(abs(lowest - initial_balance), abs(self.highest - initial_balance))
        # Where the set-aside mass ends, at the least: the floor (less a cent), but a session
        # that reaches the goal ends on an empty list (at `top`) or at the target, so at least
        # that much of it ends there.
        ends_low = u_mass * lowest + goal_more * max(min(top, self.target) - lowest, 0.0)
        # Stakes still to come from the unresolved states: 37 x their expected further loss.
        future_stake = max(HOUSE * (self.u_balance - ends_low), 0.0) + pm * HOUSE * (top - lowest)
        staked_low = (self.staked + self.u_bet) * (1 - rel)
        staked_high = (self.staked + self.u_bet + future_stake) * (1 + rel)
        result = Figure.bounds(
            resolved_result + ends_low - u_mass * initial_balance - pm * reach,
            resolved_result + u_mass * (self.highest - initial_balance) + pm * reach,
        )
        # Each spin keeps exactly 1/37 of its stake on average, so the expected result is what
        # the start's rounding to the cent gave or took, less the expected stakes over 37,
        # give or take what the rounding to the cent after each stake moves (nothing on the
        # lattice of quarters): each bound caps the other. Float steps are rounded outwards.
        drift = _rounding_per_spin(self) * spins_high
        slack = 1 - 8 * 2.0**-53
        start = float(Fraction(self.bal0) - Fraction(initial_balance))
        if math.isfinite(drift):
            cap = math.nextafter(start - staked_low / HOUSE * slack + drift, math.inf)
            floor = math.nextafter(start - staked_high / HOUSE / slack - drift, -math.inf)
            result = Figure.bounds(max(result.low, floor), min(result.high, cap))
            room = math.nextafter(start - result.low + drift, math.inf)
            staked_high = min(staked_high, HOUSE * room / slack)
        return staked_low, staked_high, result


def _rounding_per_spin(s: _Solver) -> float:
    """How far one spin's change of balance can lie from its exact -stake or +stake / 2.

    Nothing on the lattice of quarters. Elsewhere every amount the session computes is a
    whole number of cents but for float error: entries, halves and balances are rounded to
    the cent, and a stake 2 x (first + last) of entries at most 2 x goal (the only one kept
    unrounded as an entry) at least doubles the larger of them, so at most log2(40) of them
    build on each other, each adding one rounding. While those errors stay far below half a
    cent, every rounding to the cent lands on the cent the exact arithmetic gives, and a spin
    moves the balance by a few roundings at most; otherwise by up to half a cent and those.
    """
    if s.exact_arithmetic:
        return 0.0
    entry = s.lst0[0] if s.lst0 else 0.0
    magnitude = max(abs(s.highest), abs(s.lowest), s.highest - s.lowest, 1.0)
    ulp = magnitude * 2.0**-52
    if not math.isfinite(magnitude):
        return math.inf
    if entry < 0:
        return 0.005 + 8 * ulp  # no doubling to count on
    generations = math.log2(s.four_goal / entry) + 2 if entry > 0 else 0.0
    near = ulp * (16 * generations + 64)
    if near < 0.001:
        return near
    return 0.005 + 8 * ulp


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
