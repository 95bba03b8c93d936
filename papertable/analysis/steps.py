"""The steps of work the analysis's parts share: the exact search, the guaranteed ranges and
the engine's estimate of a variant, each with its line on the status line; the tightest
headline of what they found."""

from __future__ import annotations

import dataclasses
import math
from contextlib import contextmanager

from papertable import spread as spreads
from papertable.endings import AHEAD, BEHIND, EVEN
from papertable.figure import tightest
from papertable.figures import SESSIONS, EngineFigures, Exact, Headline
from papertable.odds import bounds, exact
from papertable.odds.work import engine_spins
from papertable.progress import StatusLine
from papertable.settings import Settings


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


def same_named(cls, source, **given):
    """The dataclass `cls` with the fields in `given` as given and every other field
    taken from the attribute of the same name on `source`."""
    return cls(
        **{
            f.name: given[f.name] if f.name in given else getattr(source, f.name)
            for f in dataclasses.fields(cls)
        }
    )


def open_share(b: bounds.Bounds) -> dict:
    """The share of sessions the bounds did not follow to their end, where those could
    still end and what of it is sure to reach the goal."""
    return {
        "open_share": b.unresolved,
        "open_low": b.unresolved_range.low,
        "open_high": b.unresolved_range.high,
        "sure_goal": min(b.settled_goal, b.unresolved),
    }


def engine_figures(run) -> EngineFigures:
    """The engine's run, its distribution keyed by amounts."""
    return same_named(
        EngineFigures,
        run,
        result=run.expected_result,
        booked_result=run.expected_booked_result,
        staked=run.expected_staked,
        spins=run.expected_spins,
        # Too few sessions for one run of n leave its chance unknown (nan): it is left out.
        ahead_after={
            n: run.ahead_after[n]
            for n in SESSIONS
            if n in run.ahead_after and math.isfinite(run.ahead_after[n].value)
        },
        distribution=run.amounts(),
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


def best_headline(*found: Headline | None) -> Headline:
    have = [h for h in found if h is not None]
    return Headline(
        *(
            tightest(*(getattr(h, name) for h in have))
            for name in ("probability", "result", "staked", "spins")
        )
    )


def by_sign(v: float) -> str:
    return AHEAD if v > spreads.CENT else BEHIND if v < -spreads.CENT else EVEN


@contextmanager
def shown(status: StatusLine | None):
    """The step's status lines are wiped once it is over."""
    try:
        yield
    finally:
        if status is not None:
            status.end()
