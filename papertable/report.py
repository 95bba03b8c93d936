"""What `play` and `analyse` print: the reports, apart from the work behind them."""

from __future__ import annotations

import math
from pathlib import Path
from typing import TYPE_CHECKING

from papertable.formats import amount, count, money
from papertable.session import PlayedSession, Settings
from papertable.storage import RECORD_FIELDS
from papertable.tables import CASINO

if TYPE_CHECKING:
    from papertable.analysis import OddsSection, Percentage, Reference, Search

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
    print("Written:")
    for label, path in played.written:
        print(f"  {label:<20}{path}")
    print(f"Seed {played.settings.seed}: replay with `{played.replay}`")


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
        print("  The pooled estimate of all the simulated sessions below stands in for them.")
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


def print_percentage(settings: Settings, section: OddsSection, pct: Percentage) -> None:
    odds = section.odds
    print(
        f"Brindle_Daroror_Percentage, {pct.runs} simulated sessions at base unit "
        f"{money(settings.base_unit, settings.rules.currency)}:"
    )
    where = ""
    if odds is not None:
        inside = pct.low <= odds.probability <= pct.high
        where = f" (the exact {100 * float(odds.probability):.2f} % lies "
        where += "inside)" if inside else "OUTSIDE)"
    print(
        f"  {pct.percent:.2f} %, 95 % interval {100 * pct.low:.2f} to {100 * pct.high:.2f} %{where}"
    )


def print_search(settings: Settings, section: OddsSection, found: Search, ref: Reference) -> None:
    rules, cur = settings.rules, settings.rules.currency
    se = ref.se
    print(f"Brindle_Daroror_Optimal_Base_Unit over the base units of table {rules.name}:")
    print(f"  {'base unit':>9}  {'success %':>9}  {'vs ' + ref.name:>9}  note")
    for unit in found.units:
        if unit.percent is None:
            print(f"  {unit.base_unit:>9g}  {0.0:9.2f}  {'':>9}  {unit.why_not}")
            continue
        z = f"{(unit.percent / 100 - ref.probability) / se:+.1f} se" if se else "-"
        best = unit.base_unit == found.best_unit and unit.percent == found.best_percent
        mark = "  <- recommended" if best else ""
        print(f"  {unit.base_unit:>9g}  {unit.percent:9.2f}  {z:>9}{mark}")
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
    if section.odds is not None:
        print(
            f"  Each session is expected to end {float(section.odds.result):+.2f} {cur}, whatever "
            f"the chance of the goal: the house keeps 1/37 of every stake."
        )
