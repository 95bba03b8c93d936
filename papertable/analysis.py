"""`analyse`: every figure of the settings, worked out once into one `Analysis` value.

The host's simulated session (what the module's percentage estimates) is
solved exactly where its states fit, bounded for any settings and estimated
by the engine's simulated sessions; the live session at the chosen table is
estimated the same way. Then the module's own percentage and base-unit search
run on the paper host. Nothing here prints a report or draws a chart: `report`
and `charts` do that from the value.
"""

from __future__ import annotations

import io
import math
from contextlib import contextmanager, redirect_stdout
from dataclasses import replace

from papertable import purse as purses
from papertable import spread as spreads
from papertable.figures import (
    BOUNDS,
    ESTIMATE,
    EXACT,
    SESSIONS,
    Analysis,
    Bounded,
    EngineFigures,
    Exact,
    Figure,
    FirstStake,
    GridCell,
    Headline,
    Live,
    LiveProven,
    Percentage,
    Reference,
    RunSettings,
    Search,
    Simulated,
    Spread,
    UnitEstimate,
    tightest,
)
from papertable.host.formats import money, setting
from papertable.host.paper_host import Host
from papertable.host.tables import CASINO, LIMIT_NAMES
from papertable.odds import bounds, exact, live, live_bounds, outlook
from papertable.odds.work import engine_spins
from papertable.progress import StakeReplay, StatusLine
from papertable.session import Settings
from papertable.spread import wilson  # noqa: F401  (the bounds tests take the interval from here)

RUNS = 10000  # sessions per Brindle_Daroror_Percentage call
# A known chance stands in for the true one when its interval is at most this share of one
# module estimate's scatter wide: far below that noise.
PINNED_SHARE = 0.1
# The exact search per trade-off cell, kept short: states followed, summed over the spins.
GRID_EXACT_STATES = 400_000
EXACT_WIDTH = 1e-8  # a range this narrow over a complete distribution is rounding, not doubt
GOAL, FLOOR = "goal", "loss floor"
NO_FIRST_BET = "no first bet"


def compute(settings: Settings, bd, host: Host, status: StatusLine | None, search_units=True):
    """The whole analysis of `settings`; `search_units` runs the base-unit search too."""
    run = run_settings(settings)
    sim = simulated(settings, status)
    live = live_session(settings, run, status)
    pct = percentage(bd, settings, status)
    found = search(bd, host, settings, status) if search_units else None
    ref = reference(sim, pct, found)
    grid = trade_off(settings, status) if settings.grid else []
    return Analysis(run, sim, live, pct, found, ref, grid)


def run_settings(settings: Settings) -> RunSettings:
    rules = settings.rules
    return RunSettings(
        table=rules.name,
        currency=rules.currency,
        base_unit=settings.base_unit,
        balance=settings.balance,
        goal=settings.goal,
        max_loss=settings.max_loss,
        seed=settings.seed,
        budget=settings.budget,
        sessions=settings.sessions,
        threads=settings.threads,
        grid=settings.grid,
        dozen_limit=rules.limits[LIMIT_NAMES.index("dozen")],
        round_seconds=rules.round_seconds,
    )


# -- the host's simulated session ---------------------------------------------------


def exact_odds(balance, goal, max_loss, status=None, max_states=exact.SEARCH_STATES):
    """The exact odds, or None and why not."""

    def shown(states: int) -> None:
        status.throttled(lambda: f"  exact odds: {states} session states so far", first=not states)

    try:
        odds = exact.solve(
            balance,
            goal,
            max_loss,
            max_states=max_states,
            progress=shown if status is not None else None,
        )
    except exact.ExactUnavailable as exc:
        return None, str(exc)
    return Exact(
        float(odds.probability),
        float(odds.result),
        float(odds.staked),
        float(odds.spins),
        odds.states,
    ), ""


def bounded(balance, goal, max_loss, budget: float, status, what: str) -> bounds.Bounds:
    def shown(spin: int, held: int, open_mass: float) -> None:
        status.throttled(
            lambda: f"  {what}: spin {spin}, {held} states, {open_mass:.1e} of sessions open",
            first=spin == 1,
        )

    return bounds.solve(
        balance, goal, max_loss, budget=budget, progress=shown if status is not None else None
    )


def as_figure(iv: bounds.Interval) -> Figure:
    return Figure.bounds(float(iv.low), float(iv.high))


def bounded_value(b: bounds.Bounds) -> Bounded:
    return Bounded(
        probability=as_figure(b.probability),
        result=as_figure(b.result),
        staked=as_figure(b.staked),
        spins=as_figure(b.spins),
        endings={
            GOAL: as_figure(b.outcomes[bounds.GOAL]),
            FLOOR: as_figure(b.outcomes[bounds.FLOOR]),
        },
        stopped=b.stopped,
        states=b.states,
        spins_followed=b.spins_followed,
        work=b.work,
        budget=b.budget,
        peak_memory=b.peak_memory,
        open_share=b.unresolved,
        open_low=b.unresolved_range.low,
        open_high=b.unresolved_range.high,
        sure_goal=min(b.settled_goal, b.unresolved),
    )


def engine_figures(run) -> EngineFigures:
    """The engine's run as plain figures."""

    def fig(f) -> Figure:
        return Figure.estimate(f.value, f.low, f.high, run.sessions)

    return EngineFigures(
        variant=run.variant,
        sessions=run.sessions,
        seed=run.seed,
        stopped=run.stopped,
        endings={name: fig(f) for name, f in run.endings.items()},
        probability=fig(run.probability),
        result=fig(run.expected_result),
        booked_result=fig(run.expected_booked_result),
        staked=fig(run.expected_staked),
        spins=fig(run.expected_spins),
        # Too few sessions for one run of n leave its chance unknown (nan): it is left out.
        ahead_after={
            n: fig(run.ahead_after[n])
            for n in SESSIONS
            if n in run.ahead_after and math.isfinite(run.ahead_after[n].value)
        },
        distribution=run.amounts(),
        distribution_complete=run.distribution_complete,
    )


def estimate(settings: Settings, variant: str, status) -> tuple[EngineFigures | None, str]:
    """The engine's estimate of one variant, or None and why there is none."""
    from papertable.odds import engine

    if status is not None:
        status.show(f"  simulating up to {settings.sessions} {variant} sessions")
    try:
        run = engine.simulate(
            settings.balance,
            settings.goal,
            settings.max_loss,
            variant=variant,
            table=settings.rules if variant == "live" else None,
            sessions=settings.sessions,
            seed=settings.seed,
            threads=settings.threads,
            spins=engine_spins(variant, settings.spins),
        )
    except engine.EngineMissing as exc:
        return None, f"the simulation engine is not built ({exc})"
    return engine_figures(run), ""


def headline(probability, result, staked, spins) -> Headline:
    return Headline(probability, result, staked, spins)


def exact_headline(odds: Exact) -> Headline:
    return headline(
        *(Figure.exact(v) for v in (odds.probability, odds.result, odds.staked, odds.spins))
    )


def best_headline(*found: Headline | None) -> Headline:
    have = [h for h in found if h is not None]
    return Headline(
        *(
            tightest(*(getattr(h, name) for h in have))
            for name in ("probability", "result", "staked", "spins")
        )
    )


def one_per_amount(b: bounds.Bounds, weights: dict) -> dict:
    """The bounds' results with one key per amount, as the engine counts them (without the
    engine, as they are)."""
    from papertable.odds import engine

    try:
        return engine.amounts_in_units(*b.settings, weights)
    except engine.EngineMissing:
        return dict(weights)


def simulated_results(b: bounds.Bounds, est: EngineFigures | None) -> spreads.Results:
    """The tightest distribution of the simulated session's result to be had."""
    if not b.unresolved:
        return spreads.Results.of(one_per_amount(b, b.distribution), EXACT)
    if est is not None and est.distribution_complete:
        return spreads.Results.of(est.distribution, ESTIMATE, sessions=est.sessions)
    return spreads.Results.of(
        one_per_amount(b, b.distribution),
        BOUNDS,
        open_share=b.unresolved,
        open_low=b.unresolved_range.low,
        open_high=b.unresolved_range.high,
        sure_goal=min(b.settled_goal, b.unresolved),
        goal_low=b.goal_low,
    )


def simulated(settings: Settings, status) -> Simulated:
    balance, goal, max_loss = settings.balance, settings.goal, settings.max_loss
    with shown(status):
        odds, why_not = exact_odds(balance, goal, max_loss, status)
        b = bounded(balance, goal, max_loss, settings.budget, status, "guaranteed ranges")
        est, _ = estimate(settings, "simulated", status)
    fence = bounded_value(b)
    proven = (
        exact_headline(odds)
        if odds is not None
        else headline(fence.probability, fence.result, fence.staked, fence.spins)
    )
    est_head = None if est is None else headline(est.probability, est.result, est.staked, est.spins)
    best = best_headline(proven, est_head)
    proven_ahead = {n: as_figure(outlook.ahead_after(b, int(n))) for n in SESSIONS}
    return Simulated(
        exact=odds,
        exact_unavailable=why_not,
        bounds=fence,
        estimate=est,
        proven=proven,
        best=best,
        ahead_after={
            n: tightest(settled(proven_ahead[n], b), est.ahead_after.get(n) if est else None)
            for n in SESSIONS
        },
        proven_ahead=proven_ahead,
        total_after={n: best.result.scaled(int(n)) for n in SESSIONS},
        spread=simulated_spread(settings, b, fence, odds, est),
    )


def settled(fig: Figure, b: bounds.Bounds) -> Figure:
    """A range of every session followed to its end, no wider than the arithmetic's last
    digits, is the exact figure: one label for the same number wherever it is shown."""
    if not b.unresolved and fig.width < EXACT_WIDTH:
        return Figure.exact(fig.middle)
    return fig


def simulated_spread(settings: Settings, b, fence: Bounded, odds, est) -> Spread:
    """The spread of the simulated session's result, each ending at its tightest."""
    endings = {
        name: tightest(
            Figure.exact(fig.low) if odds is not None and fig.width < 1e-12 else fig,
            est.endings.get(name) if est else None,
        )
        for name, fig in fence.endings.items()
    }
    res = simulated_results(b, est)
    goal_results = set(one_per_amount(b, dict.fromkeys(b.goal_results, 0.0)))

    def ending_of(v: float) -> str:
        if res.source != ESTIMATE:
            return GOAL if v in goal_results else FLOOR
        # The engine counts results, not endings: its bars say where a session ends.
        return by_sign(v)

    return spreads.spread(res, endings, settings.max_loss, ending_of)


def by_sign(v: float) -> str:
    return "ahead" if v > spreads.CENT else "behind" if v < -spreads.CENT else "even"


# -- the live session at the table --------------------------------------------------


def first_round(settings: Settings, dozen_limit: float) -> tuple[float, str]:
    """The first stake, and why the live session cannot place it, if it cannot.

    The reasons are tested in the order of the strategy's guard: the loss floor, then the
    table limit.
    """
    replay = StakeReplay(settings.balance, settings.goal)
    cur = settings.rules.currency
    stake = replay.next_stake()
    if replay.guard_holds(settings.balance, settings.max_loss, dozen_limit):
        return stake, ""
    first = f"its first stake, {money(stake, cur)},"
    floor = settings.balance - settings.max_loss
    if settings.balance < floor + stake:
        if stake > settings.balance:
            return stake, f"{first} is more than the purse holds ({money(settings.balance, cur)})"
        return stake, (
            f"{first} would take the purse below the loss floor {money(floor, cur)} "
            f"(the balance less the max loss)"
        )
    ends = replay.stakes[0] + replay.stakes[-1]
    return stake, (
        f"{first} is over the table limit: the strategy bets only while the two ends of its "
        f"stake list, {money(ends, cur)} here, stay within {money(dozen_limit, cur)}"
    )


def first_stake(settings: Settings) -> FirstStake:
    """The first stake as booked and as the table's whole chips make it up."""
    booked, placed = live.first_stake(
        settings.balance, settings.goal, settings.max_loss, live_table(settings)
    )
    chips = placed / 100
    return FirstStake(booked, chips, round(chips / live.CORNERS, 2))


def live_table(settings: Settings) -> live.Table:
    rules = settings.rules
    return live.Table(
        rules.chips_cents, rules.limits[LIMIT_NAMES.index("dozen")], rules.corner_limit_cents
    )


def live_exact(settings: Settings, status=None) -> tuple[LiveProven | None, str]:
    """The live session's exact figures at the table, or None and why not."""

    def shown(states: int) -> None:
        status.throttled(
            lambda: f"  exact odds at table {settings.rules.name}: {states} session states so far",
            first=not states,
        )

    try:
        odds = live.solve(
            settings.balance,
            settings.goal,
            settings.max_loss,
            live_table(settings),
            progress=shown if status is not None else None,
        )
    except exact.ExactUnavailable as exc:
        return None, str(exc)

    def ex(v) -> Figure:
        return Figure.exact(float(v))

    return LiveProven(
        endings={name: ex(p) for name, p in odds.endings.items()},
        headline=headline(ex(odds.probability), ex(odds.result), ex(odds.staked), ex(odds.spins)),
        booked_result=ex(odds.booked_result),
    ), ""


def live_ranges(settings: Settings, status=None) -> LiveProven:
    """The live session's guaranteed ranges at the table, within the run's budget of work."""

    def shown(spin: int, held: int, open_mass: float) -> None:
        status.throttled(
            lambda: (
                f"  guaranteed ranges at table {settings.rules.name}: spin {spin}, "
                f"{held} states, {open_mass:.1e} of sessions open"
            ),
            first=spin == 1,
        )

    b = live_bounds.solve(
        settings.balance,
        settings.goal,
        settings.max_loss,
        live_table(settings),
        budget=settings.budget,
        progress=shown if status is not None else None,
    )
    return LiveProven(
        endings={name: as_figure(iv) for name, iv in b.endings.items()},
        headline=headline(*(as_figure(iv) for iv in (b.probability, b.result, b.staked, b.spins))),
        booked_result=as_figure(b.booked_result),
        stopped=b.stopped,
        note=b.note,
    )


def live_session(settings: Settings, run: RunSettings, status) -> Live:
    stake, at_once = first_round(settings, run.dozen_limit)
    with shown(status):
        if status is not None:
            status.show(f"  exact odds and guaranteed ranges at table {run.table}")
        proven, why_not = live_exact(settings, status)
        ranges = live_ranges(settings, status) if proven is None else None
        est, no_estimate = estimate(settings, "live", status)
    est_head = None if est is None else headline(est.probability, est.result, est.staked, est.spins)
    found = [p for p in (proven, ranges) if p is not None]
    best = best_headline(*(p.headline for p in found), est_head)
    names = list(
        dict.fromkeys([n for p in found for n in p.endings] + list(est.endings if est else ()))
    )
    endings = {
        n: tightest(*(p.endings.get(n) for p in found), est.endings.get(n) if est else None)
        for n in names
    }
    booked = tightest(*(p.booked_result for p in found), est.booked_result if est else None)
    if at_once:
        # Every session ends before its first bet, for the one reason the guard gives.
        endings = {NO_FIRST_BET: Figure.exact(1.0)}
    spread = purse = None
    if est is not None and est.distribution_complete and est.distribution:
        res = spreads.Results.of(est.distribution, ESTIMATE, sessions=est.sessions)
        spread = spreads.spread(res, endings, settings.max_loss, by_sign)
        purse = purses.purse(res, settings.max_loss)
    return Live(
        table=run.table,
        dozen_limit=run.dozen_limit,
        at_once=at_once,
        first_stake=stake,
        estimate=est,
        unavailable=no_estimate,
        exact=proven,
        exact_unavailable=why_not,
        bounds=ranges,
        best=best,
        endings=endings,
        booked_result=booked,
        spread=spread,
        purse=purse,
        first=first_stake(settings),
    )


# -- the module's own estimates -----------------------------------------------------


class RunCounter:
    """Shows on the status line how far the simulations of one estimate have come."""

    def __init__(self, bd, status: StatusLine | None) -> None:
        self.bd, self.status = bd, status
        self.what, self.runs = "", 0

    def start(self, base_unit) -> None:
        self.what, self.runs = f"simulating base unit {base_unit:g}", 0

    @contextmanager
    def counting(self):
        if self.status is None:
            yield
            return
        original = self.bd.Brindle_Daroror_Simulator

        # The percentage looks its simulator up by name at every run.
        def simulator(*args):
            self.runs += 1
            self.status.throttled(
                lambda: f"  {self.what}: {self.runs} of {RUNS} sessions", first=self.runs == 1
            )
            return original(*args)

        self.bd.Brindle_Daroror_Simulator = simulator
        try:
            yield
        finally:
            self.bd.Brindle_Daroror_Simulator = original


def percentage(bd, settings: Settings, status: StatusLine | None = None) -> Percentage:
    counter = RunCounter(bd, status)
    counter.start(settings.base_unit)
    with shown(status), counter.counting():
        pct = bd.Brindle_Daroror_Percentage(
            settings.base_unit, settings.balance, settings.goal, settings.max_loss, "paper", True
        )
    return Percentage(pct, *spreads.wilson(round(pct * RUNS / 100), RUNS), runs=RUNS)


def search(bd, host: Host, settings: Settings, status: StatusLine | None = None) -> Search:
    rules = settings.rules
    counter = RunCounter(bd, status)
    original = bd.Brindle_Daroror_Percentage
    found: list[float] = []

    def recording(base_unit, initial_balance, goal, max_loss, username, quiet):
        counter.start(base_unit)
        result = original(base_unit, initial_balance, goal, max_loss, username, quiet)
        found.append(result)
        return result

    # The search looks its percentage function up by name at each call.
    bd.Brindle_Daroror_Percentage = recording
    try:
        # What the search prints (its one line) belongs above its table, which is
        # printed once every figure is worked out.
        said = io.StringIO()
        with shown(status), counter.counting(), redirect_stdout(said):
            best_unit, best_pct = bd.Brindle_Daroror_Optimal_Base_Unit(
                CASINO,
                rules.name,
                rules.currency,
                settings.balance,
                settings.goal,
                settings.max_loss,
                "paper",
            )
    finally:
        bd.Brindle_Daroror_Percentage = original

    simulated_ = iter(found)
    units = []
    for unit in host.get_base_units(CASINO, rules.name, rules.currency):
        reason = settings.base_unit_skipped(unit)
        if reason:
            units.append(UnitEstimate(unit, None, f"not simulated: {reason}"))
        else:
            units.append(UnitEstimate(unit, next(simulated_)))
    return Search(
        units, best_unit if found else None, best_pct, tuple(said.getvalue().splitlines())
    )


def reference(sim: Simulated, pct: Percentage, found: Search | None) -> Reference:
    """The true chance where it is known far inside the estimates' noise, else their pooled mean."""
    chance = sim.best.probability
    names = {EXACT: "exact", BOUNDS: "guaranteed range", ESTIMATE: "engine's estimate"}
    ref = Reference(chance.middle, names[chance.method], RUNS)
    if chance.method == EXACT or chance.width <= PINNED_SHARE * ref.spread:
        return ref
    pooled = [pct.percent, *(found.simulated if found else ())]
    return Reference(sum(pooled) / (100 * len(pooled)), "all estimates pooled", RUNS)


# -- the goal x max-loss trade-off --------------------------------------------------


def trade_off(settings: Settings, status: StatusLine | None = None) -> list[GridCell]:
    """Each cell's tightest figures, with a share of the budget, then which order is unsure."""
    goals, losses = outlook.grid_settings(settings.balance, settings.goal, settings.max_loss)
    share = settings.budget / (len(goals) * len(losses))
    cells = []
    with shown(status):
        for loss in losses:
            for goal in goals:
                cells.append(grid_cell(settings, goal, loss, share, status))
    return mark_unsure(cells)


def grid_cell(settings: Settings, goal, loss, share: float, status) -> GridCell:
    what = f"trade-off at goal {setting(goal)}, max loss {setting(loss)}"
    odds, _ = exact_odds(settings.balance, goal, loss, max_states=GRID_EXACT_STATES)
    if odds is not None:
        return GridCell(goal, loss, Figure.exact(odds.probability), Figure.exact(odds.result))
    b = bounded(settings.balance, goal, loss, share, status, what)
    chance, result = as_figure(b.probability), as_figure(b.result)
    sessions = max(settings.sessions // 16, 1)
    spins = None if settings.spins is None else max(settings.spins // 16, 1)
    cell = replace(settings, goal=goal, max_loss=loss, sessions=sessions, spins=spins)
    est, _ = estimate(cell, "simulated", status)
    if est is not None:
        chance, result = tightest(chance, est.probability), tightest(result, est.result)
    return GridCell(goal, loss, chance, result)


def mark_unsure(cells: list[GridCell]) -> list[GridCell]:
    """Marks the cells whose interval overlaps a neighbour's: the order of the two is not known."""
    at = {(c.goal, c.max_loss): c for c in cells}
    goals = list(dict.fromkeys(c.goal for c in cells))
    losses = list(dict.fromkeys(c.max_loss for c in cells))

    def overlap(a: Figure, b: Figure) -> bool:
        return a.low <= b.high and b.low <= a.high and (a.width > 0 or b.width > 0)

    marked = []
    for c in cells:
        gi, li = goals.index(c.goal), losses.index(c.max_loss)
        near = [
            at.get((goals[g], losses[m]))
            for g, m in ((gi - 1, li), (gi + 1, li), (gi, li - 1), (gi, li + 1))
            if 0 <= g < len(goals) and 0 <= m < len(losses)
        ]
        unsure = any(
            n is not None and (overlap(c.probability, n.probability) or overlap(c.result, n.result))
            for n in near
        )
        marked.append(GridCell(c.goal, c.max_loss, c.probability, c.result, unsure))
    return marked


@contextmanager
def shown(status: StatusLine | None):
    """The step's status lines are wiped once it is over."""
    try:
        yield
    finally:
        if status is not None:
            status.end()
