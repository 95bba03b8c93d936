"""The live session at the chosen table: rounded stakes, whole chips, the table limit;
exact where its states fit, else guaranteed ranges, and the engine's estimate."""

from __future__ import annotations

from papertable import purse as purses
from papertable import spread as spreads
from papertable.analysis.steps import best_headline, by_sign, estimate, shown
from papertable.endings import NO_FIRST_BET
from papertable.figure import ESTIMATE, Figure, tightest
from papertable.figures import FirstStake, Headline, Live, LiveProven
from papertable.host.formats import money
from papertable.odds import exact, live, live_bounds
from papertable.progress import StakeReplay
from papertable.settings import Settings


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
        settings.balance, settings.goal, settings.max_loss, live.Table.of(settings.rules)
    )
    chips = placed / 100
    return FirstStake(booked, chips, round(chips / live.CORNERS, 2))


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
            live.Table.of(settings.rules),
            progress=shown if status is not None else None,
        )
    except exact.ExactUnavailable as exc:
        return None, str(exc)

    def ex(v) -> Figure:
        return Figure.exact(float(v))

    return LiveProven(
        endings={name: ex(p) for name, p in odds.endings.items()},
        headline=Headline(ex(odds.probability), ex(odds.result), ex(odds.staked), ex(odds.spins)),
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
        live.Table.of(settings.rules),
        budget=settings.budget,
        progress=shown if status is not None else None,
    )
    return LiveProven(
        endings=b.endings,
        headline=Headline.of(b),
        booked_result=b.booked_result,
        stopped=b.stopped,
        note=b.note,
    )


def live_session(settings: Settings, status) -> Live:
    stake, at_once = first_round(settings, settings.dozen_limit)
    with shown(status):
        if status is not None:
            status.show(f"  exact odds and guaranteed ranges at table {settings.table}")
        proven, why_not = live_exact(settings, status)
        ranges = live_ranges(settings, status) if proven is None else None
        est, no_estimate = estimate(settings, "live", status)
    est_head = None if est is None else Headline.of(est)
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
        table=settings.table,
        dozen_limit=settings.dozen_limit,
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
