"""The host's simulated session, what the module's percentage estimates: exact where its
states fit, guaranteed ranges for any settings, the engine's estimate, each figure at its
tightest."""

from __future__ import annotations

from papertable import spread as spreads
from papertable.analysis.steps import (
    best_headline,
    bounded,
    by_sign,
    estimate,
    exact_odds,
    open_share,
    same_named,
    shown,
)
from papertable.endings import FLOOR, GOAL
from papertable.figure import BOUNDS, ESTIMATE, EXACT, Figure, tightest
from papertable.figures import SESSIONS, Bounded, EngineFigures, Exact, Headline, Simulated, Spread
from papertable.odds import bounds, outlook
from papertable.settings import Settings

EXACT_WIDTH = 1e-8  # a range this narrow over a complete distribution is rounding, not doubt


def bounded_value(b: bounds.Bounds) -> Bounded:
    return same_named(Bounded, b, endings=dict(b.outcomes), **open_share(b))


def exact_headline(odds: Exact) -> Headline:
    return Headline(
        *(Figure.exact(v) for v in (odds.probability, odds.result, odds.staked, odds.spins))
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
        **open_share(b),
        goal_low=b.goal_low,
    )


def simulated(settings: Settings, status) -> Simulated:
    balance, goal, max_loss = settings.balance, settings.goal, settings.max_loss
    with shown(status):
        odds, why_not = exact_odds(balance, goal, max_loss, status)
        b = bounded(balance, goal, max_loss, settings.budget, status, "guaranteed ranges")
        est, _ = estimate(settings, "simulated", status)
    fence = bounded_value(b)
    proven = exact_headline(odds) if odds is not None else Headline.of(fence)
    est_head = None if est is None else Headline.of(est)
    best = best_headline(proven, est_head)
    proven_ahead = {n: outlook.ahead_after(b, int(n)) for n in SESSIONS}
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
