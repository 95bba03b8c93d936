"""Guaranteed bounds on the live session's figures at a table, for any settings.

The live session's mass is pushed forward spin by spin over its states (stake
list, booked balance, purse in cents), as `bounds` does for the simulated
session, with the live rules and the table's chips of `live`: each spin of the
whole frontier is the engine's (`_brindle_odds.live_frontier`).  Light states,
and what is held when the work or the room runs out, are set aside; every
figure is then an interval that holds whatever the set-aside mass would still
have done.  The merged chains and the ceiling of the simulated session do not
follow these rules (see `NOTE`), so the intervals are the plain remainder's.

Where the set-aside mass can still end up, on average:

- the booked balance plus the list's sum stays put through every spin but
  for the rounding to the cent (a lone entry stakes twice itself and gains
  itself), so a session ends at most there, give or take that rounding per
  spin to come; and at least a cent below the loss floor;
- each spin keeps 1/37 of its booked stake on average (win 3/2 of the stake
  with chance 24/37) and exactly 1/37 of the chips placed (each corner pays
  9 times its chips with chance 4/37), so the purse's expected result is the
  start's rounding to the cent less the expected chips over 37;
- the chips of a spin are at most its booked stake plus six of the smallest
  chip and the cents of rounding each corner;
- the spins still to come are at most `bounds.spins_to_come` of the length.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from fractions import Fraction

from papertable.endings import ENDINGS, GOAL
from papertable.figure import Figure
from papertable.odds import engine, live, memory
from papertable.odds import work as costs
from papertable.odds.bounds import CENT, HOUSE, TOLERANCE, spins_to_come
from papertable.odds.work import MEMORY_BUDGET, PINNED, WORK_BUDGET, Work

BUDGET = costs.DEFAULT_UNITS
MEMORY = 128 << 20  # bytes, estimated from the states held
STATE_BYTES = 600  # a live state's dict slot, key tuple, list tuple, balance and purse
ENTRY_BYTES = 8
PUSH = 12.0  # work per state: the chips made up and clicked onto six corners, then seven moves
MAX_HELD = 400_000  # live states kept at most; past that the lightest are set aside
# Why a range cut short is wider than the simulated session's at the same budget.
NOTE = (
    "the merged chains and the ceiling that narrow the simulated session's range do not "
    "follow the live rules (stakes rounded to the cent, a lone entry staked twice, the dozen "
    "limit, the table's chips): what was left open could still end anywhere it can"
)


@dataclass
class LiveBounds:
    settings: tuple
    endings: dict[str, Figure]  # ENDINGS -> chance
    outcomes: dict[str, Figure]  # live.OUTCOMES -> chance
    probability: Figure  # of the goal
    booked_result: Figure
    result: Figure  # the purse's change
    staked: Figure  # booked stakes
    chips_staked: Figure
    spins: Figure
    unresolved: float
    stopped: str  # PINNED, WORK_BUDGET or MEMORY_BUDGET
    states: int  # live states followed, summed over the spins
    spins_followed: int
    work: float  # units of work done
    budget: float
    peak_bytes: int  # estimate of the largest set of states held
    peak_memory: int | None = None  # the process's peak resident memory, measured
    mass_error: float = 0.0
    note: str = ""  # NOTE when the range was cut short by a budget, else empty


def solve(
    initial_balance,
    goal,
    max_loss,
    table: live.Table,
    *,
    tolerance: float = TOLERANCE,
    budget: float = BUDGET,
    memory_budget: int = MEMORY,
    max_held: int = MAX_HELD,
    progress=None,
) -> LiveBounds:
    """Pushes the live session's mass forward until the chance of the goal is within
    `tolerance`, `budget` units of work are done, or the states would outgrow `memory_budget`
    bytes (or `max_held` states: the lightest go). `progress(spin, states held, open mass)`,
    if given, is called after every spin."""
    work = Work.of_units(budget)
    run = _Run(initial_balance, goal, max_loss, table)
    frontier = {live.start(initial_balance, goal): 1.0}
    stopped = PINNED
    while frontier:
        if not work.allows(PUSH * len(frontier)):
            stopped = WORK_BUDGET
            break
        size = sum(STATE_BYTES + ENTRY_BYTES * len(s[0]) for s in frontier)
        run.peak_bytes = max(run.peak_bytes, size)
        if size > memory_budget:
            stopped = MEMORY_BUDGET
            break
        work.spend(PUSH * len(frontier))
        frontier = run.spin(frontier)
        pending = math.fsum(frontier.values())
        if progress is not None:
            progress(run.spin_no, len(frontier), run.u_mass + pending)
        if run.u_mass + pending <= tolerance / 2:
            break
        frontier = run.prune(frontier, (tolerance / 2 - run.u_mass) / 8, max_held)
    run.set_aside(frontier.items())
    if stopped == PINNED and run.squeezed and run.u_mass > tolerance:
        stopped = MEMORY_BUDGET  # the lightest states let go to stay within `max_held`
    return run.figures(budget, work, stopped)


class _Run:
    def __init__(self, initial_balance, goal, max_loss, table: live.Table):
        self.initial_balance, self.goal, self.max_loss, self.table = (
            initial_balance,
            goal,
            max_loss,
            table,
        )
        self.ended = dict.fromkeys(ENDINGS, 0.0)
        self.said = dict.fromkeys(live.OUTCOMES, 0.0)
        self.booked_sum = self.purse_sum = 0.0  # banked mass x its final booked balance, purse
        self.staked = self.chips = self.spins = 0.0  # from the spins followed
        self.u_mass = self.u_top = self.u_bet = self.u_chips = self.u_spins = 0.0
        self.u_booked = 0.0
        self.states = self.spin_no = self.peak_bytes = 0
        self.longest = 10
        self.squeezed = False  # states let go for room
        self.magnitude = 1.0  # the largest amount met, for the float roundings

    def bank(self, sums: dict) -> None:
        """Banks the mass of the states that ended, as the engine summed it."""
        for end, m in sums["ended"].items():
            self.ended[end] += m
        for said, m in sums["said"].items():
            self.said[said] += m
        self.booked_sum += sums["booked"]
        self.purse_sum += sums["purse"]
        self.magnitude = max(self.magnitude, sums["magnitude"])

    def push(self, frontier: dict, aside: bool) -> tuple[dict, dict]:
        rules = live.rules(self.initial_balance, self.goal, self.max_loss, self.table)
        nxt, sums = engine.load().live_frontier(*rules, frontier, aside)
        self.bank(sums)
        return nxt, sums

    def spin(self, frontier: dict) -> dict:
        nxt, sums = self.push(frontier, False)
        self.staked += sums["staked"]
        self.chips += sums["chips"]
        self.spins += sums["spins"]
        self.longest = max(self.longest, sums["longest"])
        self.states += len(frontier)
        self.spin_no += 1
        return nxt

    def set_aside(self, items) -> None:
        _, sums = self.push(dict(items), True)
        self.u_mass += sums["mass"]
        self.u_booked += sums["open_booked"]
        self.u_top += sums["top"]
        self.u_bet += sums["staked"]
        self.u_chips += sums["chips"]
        self.u_spins += math.fsum(m * spins_to_come(n) for n, m in sums["lengths"].items())

    def prune(self, frontier: dict, allowance: float, max_held: int) -> dict:
        if len(frontier) > max_held:
            self.squeezed = True
            ranked = sorted(frontier.items(), key=lambda kv: kv[1], reverse=True)
            self.set_aside(ranked[max_held // 2 :])
            frontier = dict(ranked[: max_held // 2])
        if allowance > 0 and frontier:
            share = allowance / len(frontier)
            light = [kv for kv in frontier.items() if kv[1] < share]
            if light:
                self.set_aside(light)
                frontier = {k: m for k, m in frontier.items() if m >= share}
        return frontier

    def figures(self, budget: float, work: Work, stopped: str) -> LiveBounds:
        initial = self.initial_balance
        u = self.u_mass
        banked = math.fsum(self.ended.values())
        rel = 2.0 * (self.states + 64) * 2.0**-53
        pm = abs(1.0 - (banked + u)) + rel

        def chance(mass: float) -> Figure:
            return Figure.bounds(max(mass - pm, 0.0), min(mass + u + pm, 1.0))

        lowest = self.initial_balance - self.max_loss - 2 * CENT
        ulp = max(self.magnitude, abs(lowest)) * 2.0**-52
        # Amounts are whole cents but for float error, each rounded to the cent on the way
        # (entries, stakes, balances): a spin moves the booked balance plus the list by a
        # few roundings; else by up to two half cents and the stake's own rounding.
        per_spin = 80 * ulp if 80 * ulp < 0.001 else 0.02 + 8 * ulp
        # Every stake above 0 covers the six corners with a chip at least (every entry is
        # at least the first, and a first of a cent or more makes a corner of a cent), so a
        # spin keeps 1/37 of its booked stake; with entries of 0 every stake is 0.
        opening_entries, opening_booked, opening_purse = live.start(initial, self.goal)
        first = opening_entries[0]
        fair = first >= 0.01 or first == 0
        spins = Figure.bounds(
            (self.spins + u) * (1 - rel),
            min(
                (self.spins + self.u_spins) * (1 + rel) + pm * spins_to_come(self.longest),
                spins_to_come(10),
            ),
        )
        drift = per_spin * spins.high
        reach = max(abs(lowest - initial), abs(self.magnitude - initial)) + 1.0
        booked = Figure.bounds(
            self.booked_sum + u * lowest - (banked + u) * initial - pm * reach,
            self.booked_sum + self.u_top + drift - (banked + u) * initial + pm * reach,
        )
        future = max(HOUSE * (self.u_booked - u * lowest + drift), 0.0) + pm * HOUSE * reach
        staked_low = (self.staked + self.u_bet) * (1 - rel)
        staked_high = (self.staked + future) * (1 + rel)
        slack = 1 - 8 * 2.0**-53
        start = float(Fraction(opening_booked) - Fraction(initial))
        if fair and math.isfinite(drift):
            booked = Figure.bounds(
                max(booked.low, start - staked_high / HOUSE / slack - drift),
                min(booked.high, start - staked_low / HOUSE * slack + drift),
            )
            staked_high = min(staked_high, HOUSE * (start - booked.low + drift) / slack)
        # A spin's chips are at most its stake plus a smallest chip and a cent a corner.
        extra = live.CORNERS * (self.table.chips_cents[0] / 100 + CENT)
        chips_low = (self.chips + self.u_chips) * (1 - rel)
        chips_high = (
            self.chips + (staked_high - self.staked) + extra * max(spins.high - self.spins, 0.0)
        ) * (1 + rel) + pm * reach
        purse_start = float(Fraction(opening_purse, 100) - Fraction(initial))
        result = Figure.bounds(
            math.nextafter(purse_start - chips_high / HOUSE / slack, -math.inf),
            math.nextafter(purse_start - chips_low / HOUSE * slack, math.inf),
        )
        return LiveBounds(
            settings=(initial, self.goal, self.max_loss),
            endings={e: chance(m) for e, m in self.ended.items()},
            outcomes={o: chance(m) for o, m in self.said.items()},
            probability=chance(self.ended[GOAL]),
            booked_result=booked,
            result=result,
            staked=Figure.bounds(staked_low, staked_high),
            chips_staked=Figure.bounds(chips_low, chips_high),
            spins=spins,
            unresolved=u,
            stopped=stopped,
            states=self.states,
            spins_followed=self.spin_no,
            work=work.units,
            budget=budget,
            peak_bytes=self.peak_bytes,
            peak_memory=memory.peak_bytes(),
            mass_error=pm,
            note=NOTE if stopped != PINNED else "",
        )
