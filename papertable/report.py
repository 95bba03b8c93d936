"""What `play` and `analyse` print: the reports, apart from the work behind them."""

from __future__ import annotations

import json
import math
import sys
from pathlib import Path
from typing import TYPE_CHECKING

from papertable.host.formats import amount, count, money, setting
from papertable.host.storage import RECORD_FIELDS
from papertable.host.tables import CASINO
from papertable.odds import bounds
from papertable.session import PlayedSession, Settings

if TYPE_CHECKING:
    from papertable.analysis import OddsSection, Percentage, Reference, Search
    from papertable.odds.bounds import Bounds, Interval
    from papertable.odds.outlook import Figures

LABELS = {
    "first_corner_stake": "first corner stake",
    "initial_balance": "initial balance",
    "final_balance": "final balance",
    "total_time": "total time",
}


def settings_line(settings: Settings) -> str:
    cur = settings.rules.currency
    return (
        f"base unit {money(settings.base_unit, cur)}, balance {money(settings.balance, cur)}, "
        f"goal {money(settings.goal, cur)}, max loss {money(settings.max_loss, cur)}"
    )


# -- play -------------------------------------------------------------------------


def print_registration(page: Path, inserted: list[str]) -> None:
    print(f"Registered the strategy in {page}:")
    for line in inserted:
        print(f"  + {line}")


def print_start(settings: Settings, limits: str) -> None:
    rules = settings.rules
    clock = "real" if settings.realtime else "virtual"
    print(
        f"Playing on {CASINO} / {rules.name} ({rules.currency}, {limits}), "
        f"seed {settings.seed}, {clock} clock"
    )
    print(f"  {settings_line(settings)}")


def print_play(played: PlayedSession) -> None:
    report, tally = played.report, played.tally
    cur = report.currency
    print(
        f"Session over: {report.outcome} after {count(tally.rounds, 'round')} "
        f"({played.table_seconds / 60:.1f} min at the table, {played.real_seconds:.1f} s real)"
    )
    print(f"  why: {played.reason}")
    print(f"Session record #{played.record_id}:")
    for name in RECORD_FIELDS:
        value = played.record[name]
        shown = amount(value) if isinstance(value, float) else value
        print(f"  {LABELS.get(name, name):<20}{shown}")

    books, purse = report.balance, tally.purse
    print("Balances:")
    print(f"  {'strategy books':<20}{money(books, cur)}")
    print(
        f"  {'table purse':<20}{money(purse, cur)}  ({purse - books:+.2f}: the strategy booked "
        f"stakes of {amount(tally.replay_staked)}, the table took {amount(tally.chips_staked)} "
        f"in whole chips and paid back {amount(tally.chips_paid)})"
    )
    agree = "agrees" if math.isclose(tally.replay_balance, books, abs_tol=0.005) else "DIFFERS"
    print(
        f"  {'replayed rules':<20}{money(tally.replay_balance, cur)}  ({agree} with the books; "
        f"{count(tally.won, 'round')} won, {tally.rounds - tally.won} lost)"
    )
    if tally.unsettled:
        print(f"  {'still on the table':<20}{amount(tally.unsettled)} in chips, unsettled")
    rejected = ", ".join(f"{n} {why}" for why, n in tally.rejected.items()) or "none"
    print(f"  {'rejected clicks':<20}{rejected}")
    print_written(played.written)
    print(f"Seed {played.settings.seed}: replay with `{played.replay}`")


def print_written(written: list[tuple[str, Path]], not_drawn: str = "") -> None:
    if not written and not not_drawn:
        return
    print("Written:")
    for label, path in written:
        print(f"  {label:<20}{path}")
    if not_drawn:
        print(f"  {'charts':<20}not drawn: {not_drawn}")


# -- analyse ----------------------------------------------------------------------


def print_analysis_start(settings: Settings) -> None:
    rules = settings.rules
    print(
        f"Analysis on {CASINO} / {rules.name} ({rules.currency}): {settings_line(settings)}, "
        f"wheel seed {settings.seed}"
    )


def print_odds(section: OddsSection, currency: str) -> None:
    odds = section.odds
    if odds is None:
        print(f"Exact odds: not available: {section.unavailable}.")
        print("  The bounded odds below stand in for them.")
        return
    staked = float(odds.staked)
    print(f"Exact, by recursion over {odds.states} session states with p = 24/37 per spin:")
    print(f"  {'chance of the goal':<28}{100 * float(odds.probability):.2f} %")
    print(f"  {'expected result':<28}{float(odds.result):+.2f} {currency} per session")
    print(
        f"  {'expected total staked':<28}{money(staked, currency)} per session "
        f"(the house keeps 1/37 of it: {amount(staked / 37)})"
    )
    print(f"  {'expected spins':<28}{float(odds.spins):.2f}")


def print_percentage(settings: Settings, known: Reference | None, pct: Percentage) -> None:
    print(
        f"Brindle_Daroror_Percentage, {pct.runs} simulated sessions at base unit "
        f"{money(settings.base_unit, settings.rules.currency)}:"
    )
    where = ""
    if known is not None:
        inside = pct.low <= known.probability <= pct.high
        where = f" (the {known.name} {100 * known.probability:.2f} % lies "
        where += "inside)" if inside else "OUTSIDE)"
    print(
        f"  {pct.percent:.2f} %, 95 % interval {100 * pct.low:.2f} to {100 * pct.high:.2f} %{where}"
    )


def print_search(settings: Settings, fig: Figures, found: Search, ref: Reference) -> None:
    rules, cur = settings.rules, settings.rules.currency
    se = ref.se
    print(f"Brindle_Daroror_Optimal_Base_Unit over the base units of table {rules.name}:")
    print(f"  {'base unit':>9}  {'success %':>9}  {'vs ' + ref.name:>10}  note")
    for unit in found.units:
        if unit.percent is None:
            print(f"  {unit.base_unit:>9g}  {0.0:9.2f}  {'':>10}  {unit.why_not}")
            continue
        z = f"{(unit.percent / 100 - ref.probability) / se:+.1f} se" if se else "-"
        best = unit.base_unit == found.best_unit and unit.percent == found.best_percent
        mark = "  <- recommended" if best else ""
        print(f"  {unit.base_unit:>9g}  {unit.percent:9.2f}  {z:>10}{mark}")
    if found.best_unit is None:
        print(f"  recommended: none (no base unit of table {rules.name} is eligible)")
    else:
        print(f"  recommended: base unit {found.best_unit:g} at {found.best_percent:.2f} %")
    if se and found.simulated:
        print(
            f"  se: the standard error of one estimate of {ref.runs} sessions, "
            f"{100 * se:.2f} percentage points; 'vs {ref.name}' is how many of them"
        )
        print(f"  an estimate lies from the {ref.name} {100 * ref.probability:.2f} %.")
    if ref.name == "pooled":
        print(
            f"  The bounds, {percent(fig.bounds.probability)}, are too wide beside that "
            f"standard error: the pooled estimate of all the simulated sessions stands in."
        )

    prob, band = ref.probability, 100 * ref.band
    print("What this shows:")
    print(
        f"  The simulated session never uses the base unit, so every eligible base unit has the "
        f"same true chance, {100 * prob:.2f} % ({ref.name})."
    )
    simulated = found.simulated
    if simulated:
        print(
            f"  With {ref.runs} sessions per estimate, 95 % of estimates fall within "
            f"{100 * prob:.2f} +/- {band:.2f} "
            f"({100 * prob - band:.2f} to {100 * prob + band:.2f} %);"
        )
        if len(simulated) == 1:
            print(
                f"  the one estimate here, {simulated[0]:.2f} %, is a single draw of that noise: "
                f"the recommendation rests on nothing else."
            )
        else:
            print(
                f"  the {len(simulated)} estimates here spread from {min(simulated):.2f} to "
                f"{max(simulated):.2f} %: that is sampling noise (one estimate in twenty falls"
            )
            print(
                "  outside the band), and the recommended base unit is the luckiest draw, "
                "not a better choice."
            )
    # Each spin keeps 1/37 of its stake on average: the figure is the same as above.
    result = fig.headline()["expected_result"]
    print(
        f"  Each session is expected to end {amounts(result, signed=True)} {cur}, "
        f"whatever the chance of the goal: the house keeps 1/37 of every stake."
    )


def percent(iv: Interval, digits: int = 2) -> str:
    a, b = f"{100 * iv.low:.{digits}f}", f"{100 * iv.high:.{digits}f}"
    return f"{a} %" if a == b else f"{a} to {b} %"


def amounts(iv: Interval, signed: bool = False) -> str:
    """An interval of amounts to the cent; one amount when both ends show the same."""
    sign = "+" if signed else ""
    a, b = f"{iv.low:{sign}.2f}", f"{iv.high:{sign}.2f}"
    return a if a == b else f"{a} to {b}"


def stop_text(b: Bounds) -> str:
    if b.stopped == "pinned":
        return f"pinned to within {bounds.TOLERANCE:g}"
    return f"stopped at the {b.stopped}, width {b.probability.width:.2g}"


def print_bounds(fig: Figures, cur: str) -> None:
    """The bounded figures, the spread of one session and many sessions in a row."""
    b = fig.bounds
    held = f"peak memory {b.peak_memory / 2**20:.0f} MB" if b.peak_memory else "peak memory n/a"
    print(
        f"Bounded, by pushing the session's mass forward over {b.states} states in "
        f"{count(b.spins_followed, 'spin')} ({b.work:.2f} of {b.budget:g} units of work, "
        f"{held}; {stop_text(b)}):"
    )
    print(f"  {'chance of the goal':<28}{percent(b.probability, 4)}")
    print(f"  {'expected result':<28}{amounts(b.result, True)} {cur} per session")
    print(f"  {'expected total staked':<28}{amounts(b.staked)} {cur} per session")
    print(f"  {'expected spins':<28}{amounts(b.spins)}")
    r = b.unresolved_range
    anywhere = f"anywhere from {r.low:+.2f} to {r.high:+.2f}"
    if b.settled_goal > 0:
        where = (
            f"at least {b.settled_goal:.2g} of it is sure to reach the goal; "
            f"the rest could still end {anywhere}"
        )
    else:
        where = f"it could still end {anywhere}"
    print(f"  {'unresolved':<28}{b.unresolved:.2g} of the mass ({where})")
    if fig.exact is not None:
        inside = float(fig.exact.probability) in b.probability
        print(f"  the exact chance lies {'inside' if inside else 'OUTSIDE'} the bounds")

    s = fig.spread
    print(f"Spread of one session's result ({count(s.distinct, 'distinct value')}):")
    print("  " + ", ".join(f"{name} {percent(iv)}" for name, iv in s.outcomes.items()))
    for lo, hi, mass in s.bins:
        bar = "#" * max(1, round(40 * mass)) if mass >= 0.0005 else "."
        print(f"  {lo:+10.2f} to {hi:+10.2f} {cur}  {100 * mass:6.2f} %  {bar}")
    for label, iv in s.quantiles:
        print(f"  {label} ends at {amounts(iv, True)} {cur} or worse")
    print(f"  the median session ends at {amounts(s.median, True)} {cur}")

    print("Many sessions in a row (independent sessions, by convolution):")
    print(f"  {'':<22}{'chance to be ahead':<24}expected total {cur}")
    for n in fig.ahead_after:
        label = f"after {count(n, 'session')}"
        print(f"  {label:<22}{percent(fig.ahead_after[n]):<24}{amounts(fig.total_after[n], True)}")
    if fig.grid:
        print_grid(fig)


def print_grid(fig: Figures) -> None:
    goals = list(dict.fromkeys(g for g, _, _ in fig.grid))
    print(
        f"Trade-off at balance {setting(fig.settings[0])}: "
        f"chance of the goal / expected result per session"
    )
    print(f"  {'max loss':>10} " + "".join(f"{'goal ' + setting(g):>22}" for g in goals))
    rows: dict[object, list[Bounds]] = {}
    for _, loss, b in fig.grid:
        rows.setdefault(loss, []).append(b)
    for loss, cells in rows.items():
        text = "".join(
            f"{f'{100 * mid(c.probability):.2f} % / {mid(c.result):+.2f}':>22}" for c in cells
        )
        print(f"  {setting(loss):>10} {text}")
    widest = max(b.probability.width for _, _, b in fig.grid)
    print(f"  (midpoints of the bounds; the widest chance interval is {100 * widest:.2g} points)")


def mid(iv: Interval) -> float:
    return (iv.low + iv.high) / 2


def finite(iv: Interval) -> dict[str, float | None]:
    # An unbounded side (spins when the first entry is 0) is null: JSON has no infinity.
    return {k: (v if math.isfinite(v) else None) for k, v in iv.as_dict().items()}


def print_json(settings: Settings, fig: Figures, pct: Percentage, file=None) -> None:
    """`analyse --json`: the figures as one object on one line."""
    head = fig.headline()
    data = {
        "settings": {
            "balance": settings.balance,
            "goal": settings.goal,
            "max_loss": settings.max_loss,
        },
        "exact": fig.exact is not None,
        **{name: finite(head[name]) for name in head},
        "ahead_after": {str(n): finite(iv) for n, iv in fig.ahead_after.items()},
        "simulated": {"percentage": pct.percent, "low": 100 * pct.low, "high": 100 * pct.high},
    }
    print(json.dumps(data, allow_nan=False), file=file or sys.stdout)
