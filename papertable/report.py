"""What `analyse` prints: one `Analysis` as a report for a player, or as one JSON object."""

from __future__ import annotations

import json
import math
import sys
from collections.abc import Callable

from papertable.endings import GOAL, NO_FIRST_BET, OPEN
from papertable.figure import BOUNDS, ESTIMATE, EXACT, Figure
from papertable.figures import (
    SESSIONS,
    Analysis,
    Headline,
    Live,
    Simulated,
    Spread,
)
from papertable.host.formats import count, money, setting
from papertable.host.tables import CASINO
from papertable.settings import Settings, settings_json

WIDTH = 26  # the labels' column
SMALL = 0.00005  # results under this share are given together, not one line each
CENT = 0.005  # half a cent: amounts closer than that are the same


def method(fig: Figure) -> str:
    """How the figure is known, in the words the report explains at its top."""
    if fig.method == EXACT:
        return "exact"
    if fig.method == BOUNDS:
        return "guaranteed range"
    return f"estimate from {fig.sessions} simulated sessions, 95 % interval"


def percent(fig: Figure, d: int = 2) -> str:
    lo, hi = f"{100 * fig.low:.{d}f}", f"{100 * fig.high:.{d}f}"
    if fig.method == ESTIMATE:
        return f"{100 * fig.value:.{d}f} % ({lo} to {hi} %)"
    return f"{lo} %" if lo == hi else f"{lo} to {hi} %"


def amounts(fig: Figure, signed: bool = False) -> str:
    sign = "+" if signed else ""

    def one(x: float) -> str:
        return f"{x:{sign}.2f}" if math.isfinite(x) else "no limit"

    lo, hi = one(fig.low), one(fig.high)
    if fig.method == ESTIMATE:
        return one(fig.value) if lo == hi == one(fig.value) else f"{one(fig.value)} ({lo} to {hi})"
    return lo if lo == hi else f"{lo} to {hi}"


def one_in_number(fig: Figure) -> float | None:
    """N of "one session in N": about, for a figure; at most, for a range; None for never."""
    p = fig.high if fig.method == BOUNDS and fig.width > 0 else fig.middle
    return 1 / p if p > 0 else None


def one_in(fig: Figure) -> str:
    """The chance as one session in N: about, for a figure; at most, for a range."""
    n = one_in_number(fig)
    if n is None:
        return "never"
    if n < 1.5:
        return "nearly every session"
    return (
        f"{'at most' if fig.method == BOUNDS and fig.width > 0 else 'about'} one session in {n:.0f}"
    )


def line(label: str, text: str, fig: Figure | None = None) -> str:
    how = f"   [{method(fig)}]" if fig is not None else ""
    return f"  {label:<{WIDTH}}{text}{how}"


# -- text ---------------------------------------------------------------------------


def print_text(a: Analysis, file=None, details: bool = False) -> None:
    out = file or sys.stdout
    for text in text_lines(a, details):
        print(text, file=out)


def text_lines(a: Analysis, details: bool = False) -> list[str]:
    """The front page, a player's money first; with `details` everything behind it."""
    lines = front_lines(a)
    if details:
        lines += detail_lines(a)
    else:
        lines.append(
            "More with --details: the live session in full, the host's simulated session, "
            "the module's percentage and base-unit search, the ranges and the work behind them."
        )
    lines += written_lines(a.written, a.not_drawn)
    return lines


def detail_lines(a: Analysis) -> list[str]:
    s = a.settings
    lines = live_lines(a.live, s)
    if a.live.spread is not None and not a.live.at_once:
        lines += spread_lines(f"a live session at table {a.live.table}", a.live.spread, s)
    if a.live.estimate is not None and not a.live.at_once:
        lines += many_lines("live", a.live.estimate.ahead_after, a.live, s.currency)
    lines += simulated_lines(a.simulated, s)
    lines += spread_lines("the host's simulated session", a.simulated.spread, s)
    lines += many_lines("simulated", a.simulated.ahead_after, a.simulated, s.currency)
    if a.grid:
        lines += grid_lines(a)
    lines += percentage_lines(a)
    if a.search is not None:
        lines += search_lines(a)
    lines += shows_lines(a)
    return lines


def cannot_start(a: Analysis) -> list[str]:
    """Where the live session cannot place its first bet: what the player reads first."""
    live, s = a.live, a.settings
    return [
        f"The live session at table {live.table} cannot place its first bet: {live.at_once}.",
        f"  Every session ends before it: nothing is staked, the purse stays at "
        f"{money(s.balance, s.currency)}, and no base unit is recommended.",
    ]


def header(s: Settings) -> list[str]:
    cur = s.currency
    return [
        f"Analysis on {CASINO} / {s.table} ({cur}): balance {money(s.balance, cur)}, "
        f"goal {money(s.goal, cur)}, max loss {money(s.max_loss, cur)}, "
        f"base unit {money(s.base_unit, cur)}, seed {s.seed}",
        "Each figure says how it is known: [exact]; [guaranteed range]: the true figure lies "
        "inside;",
        "[estimate from N simulated sessions, 95 % interval]: the estimate, and the range that "
        "holds the true figure in 95 runs of 100.",
    ]


def table_terms(live: Live, cur: str) -> str:
    """What a live session's figures assume of the table."""
    return f"whole chips on the layout, the table limit {money(live.dozen_limit, cur)}"


def front_lines(a: Analysis) -> list[str]:
    live, s = a.live, a.settings
    lines = cannot_start(a) if live.at_once else []
    lines += header(s)
    if live.at_once:
        return lines
    cur = s.currency
    lines.append(f"Your money in a live session at table {live.table} ({table_terms(live, cur)}):")
    if live.best is None:
        lines.append(f"  no figures: {live.unavailable}")
        return lines
    p = live.purse
    if p is not None:
        lines.append(line("ends ahead", f"{percent(p.ahead)} of sessions", p.ahead))
        if p.ahead_typical is not None:
            lines.append(line("typical gain", money_text(p.ahead_typical, cur), p.ahead_typical))
        lines.append(line("ends behind", f"{percent(p.behind)} of sessions", p.behind))
        if p.behind_typical is not None:
            lines.append(line("typical loss", money_text(p.behind_typical, cur), p.behind_typical))
    elif live.unavailable:
        lines.append(f"  how often it ends ahead is not known: {live.unavailable}")
    worst = quantile(live.spread, 0.01)
    if worst is not None:
        lines.append(
            line("the worst 1 % end at", f"{money_text(worst.result, cur)} or lower", worst.result)
        )
    res = live.best.result
    lines.append(line("expected result", f"{money_text(res, cur)} per session", res))
    hundred = res.scaled(100)
    lines.append(line("over 100 sessions", f"{money_text(hundred, cur)} in all", hundred))
    minutes = live.best.spins.scaled(s.round_seconds / 60)
    lines.append(
        line(
            "expected time",
            f"{amounts(minutes)} minutes at the table ({amounts(live.best.spins)} spins)",
            minutes,
        )
    )
    won = live.endings.get(GOAL)
    if won is not None:
        lines.append(
            line(
                "the strategy's report",
                f'"Won" in {percent(won)} of sessions: its own books reach the goal, '
                "whatever the purse holds",
                won,
            )
        )
    lines += chips_lines(live, cur)
    if p is not None and p.past_max_loss.high > 0 and p.worst.middle < -s.max_loss - CENT:
        past = -s.max_loss - p.worst.middle
        lines.append(
            line(
                "past the max loss",
                f"{percent(p.past_max_loss)} of sessions end below the max loss; the worst seen "
                f"{money_text(p.worst, cur)}, {past:.2f} {cur} past it",
                p.past_max_loss,
            )
        )
    return lines


def money_text(fig: Figure, cur: str) -> str:
    return f"{amounts(fig, True)} {cur}".rstrip()


def quantile(sp: Spread | None, share: float):
    if sp is None:
        return None
    return next((q for q in sp.quantiles if q.share == share), None)


def chips_lines(live: Live, cur: str) -> list[str]:
    """Where whole chips make the first stake differ from the booked one by more than a tenth."""
    first = live.first
    if first is None or not first.booked or abs(first.chips - first.booked) <= first.booked / 10:
        return []
    return [
        line(
            "whole chips",
            f"the first stake is booked as {money(first.booked, cur)}, the table takes "
            f"{money(first.chips, cur)} ({money(first.corner, cur)} on each of six corners)",
            Figure.exact(first.chips),
        )
    ]


def headline_lines(h: Headline, cur: str, result_words: str = "per session") -> list[str]:
    return [
        line("chance of the goal", percent(h.probability), h.probability),
        line("expected result", f"{amounts(h.result, True)} {cur} {result_words}", h.result),
        line("expected total staked", f"{amounts(h.staked)} {cur} per session", h.staked),
        line("expected spins", amounts(h.spins), h.spins),
    ]


def endings_text(endings: dict[str, Figure]) -> str:
    # An ending no session had is left out, unless nothing else is there.
    seen = {k: f for k, f in endings.items() if f.high >= 0.00005 or f.middle > 0} or endings
    return ", ".join(f"{name} {percent(fig)}" for name, fig in seen.items())


STOPPED = {
    "work budget": "where the work allowed (--budget) ran out",
    "memory budget": "where the memory allowed ran out",
}


def live_lines(live: Live, s: Settings) -> list[str]:
    cur = s.currency
    lines = [
        f"The live session at table {live.table} in full (stakes rounded to the cent, "
        f"{table_terms(live, cur)}):"
    ]
    if live.at_once:
        lines.append(
            f"  it ends after 0 rounds: {live.at_once}. Nothing is staked; the purse stays at "
            f"{money(s.balance, cur)}."
        )
    if live.best is None:
        lines.append(f"  no figures: {live.unavailable}")
        return lines
    lines.append(line("how it ends", endings_text(live.endings)))
    ends = max(live.endings.items(), key=lambda kv: kv[1].middle, default=None)
    if ends is not None and ends[0] not in (GOAL, NO_FIRST_BET) and ends[1].low > 0.5:
        lines.append(f"  most sessions end on the {ends[0]}, not on the goal")
    if live.at_once:
        return lines
    lines += headline_lines(live.best, cur, "per session, in the purse")
    booked = live.booked_result
    gap = live.best.result.middle - booked.middle
    lines.append(
        line(
            "the strategy books",
            f"{amounts(booked, True)} {cur} per session; the whole chips the table takes and pays "
            f"change the purse by {gap:+.2f} {cur} on average beside that",
            booked,
        )
    )
    if live.exact is None and live.exact_unavailable:
        lines.append(f"  not worked out exactly: {live.exact_unavailable}")
    if live.bounds is not None and live.bounds.stopped in STOPPED:
        lines.append(
            f"  the guaranteed ranges stopped {STOPPED[live.bounds.stopped]}: whatever was not "
            "followed to its end could still end anywhere it can"
        )
    if live.estimate is None:
        lines.append(f"  no estimate: {live.unavailable}")
    return lines


def simulated_lines(sim: Simulated, s: Settings) -> list[str]:
    cur = s.currency
    lines = [
        "The host's simulated session (what the module's success percentage plays: no table "
        "limit, no chips, stakes unrounded):"
    ]
    if sim.exact is None:
        lines.append(f"  not worked out exactly: {sim.exact_unavailable}")
    lines += headline_lines(sim.best, cur)
    staked = sim.best.staked.middle
    lines.append(f"  the house keeps 1/37 of every stake on average: {staked / 37:.2f} {cur} here")
    b = sim.bounds
    deep = count(b.spins_followed, "spin")
    if not b.open_share:
        lines.append(f"  the guaranteed ranges followed every session to its end ({deep} deep)")
    else:
        lines.append(
            f"  the guaranteed ranges stopped {STOPPED.get(b.stopped, 'early')}, {deep} deep; "
            f"{100 * b.open_share:.3g} % of sessions were not followed to their end"
        )
        lines.append(
            f"  (they could still end anywhere from {b.open_low:+.2f} to {b.open_high:+.2f} {cur}"
            + (
                f"; {100 * b.sure_goal:.2g} % of all sessions are sure to reach the goal)"
                if b.sure_goal > 0
                else ")"
            )
        )
    if sim.exact is not None:
        inside = sim.exact.probability in b.probability
        lines.append(
            f"  the exact chance lies {'inside' if inside else 'OUTSIDE'} the guaranteed range"
        )
    return lines


def spread_lines(whose: str, sp: Spread, s: Settings) -> list[str]:
    cur = s.currency
    source = {EXACT: "exact", BOUNDS: "guaranteed range", ESTIMATE: "estimate"}[sp.source]
    if sp.source == ESTIMATE:
        source = f"estimate from {sp.sessions} simulated sessions, 95 % interval"
    lines = [
        f"How the result of {whose} is spread ({source}; {count(sp.distinct, 'distinct result')}):"
    ]
    lines.append("  it ends on: " + endings_text(sp.endings))
    small = [b for b in sp.bars if b.ending != OPEN and b.chance.middle < SMALL]
    for bar in sp.bars:
        if bar in small:
            continue
        share = bar.chance.middle if bar.ending != OPEN else bar.chance.high
        where = f"{bar.low:+10.2f}" if bar.low == bar.high else f"{bar.low:+.2f} to {bar.high:+.2f}"
        mark = "#" * max(1, round(40 * share)) if share >= 0.0005 else "."
        if bar.ending == OPEN:
            lines.append(f"  {where} {cur}  up to {100 * share:.2g} %: not followed to the end")
        else:
            lines.append(f"  {where:>22} {cur}  {100 * share:6.2f} %  {mark}  {bar.ending}")
    if small:
        together = sum(b.chance.middle for b in small)
        lines.append(
            f"  {count(len(small), 'more result')} under 0.005 % each: "
            f"{100 * together:.2g} % together"
        )
    for loss in sp.losses:
        p = loss.chance
        if loss.what == "any loss":
            lines.append(
                f"  a session loses money in {percent(p)} of sessions ({one_in(p)}); "
                f"none loses less than {loss.amount:.2f} {cur}"
            )
        else:
            lines.append(
                f"  it loses at least {loss.amount:.2f} {cur} ({loss.what}) in {percent(p)} "
                f"({one_in(p)})"
            )
    # Shares that end at the same amount are said once.
    said: dict[tuple[str, str], list[str]] = {}
    for q in sp.quantiles:
        key = (amounts(q.result, True), percent(q.chance_at_or_below))
        said.setdefault(key, []).append(f"{100 * q.share:g} %")
    for (result, below), shares in said.items():
        which = " and ".join(shares)
        lines.append(
            f"  the worst {which} of sessions end at {result} {cur} or lower ({below} of "
            "sessions end at or below that)"
        )
    lines.append(
        f"  half the sessions end at {amounts(sp.median, True)} {cur} or lower (the median)"
    )
    return lines


def many_lines(whose: str, ahead: dict[str, Figure], session, cur: str) -> list[str]:
    """Sessions in a row of one kind: the chance they end ahead together, and their expected
    result, both of that same session."""
    best = session.best
    if best is None or not ahead:
        return []
    lines = [f"Many {whose} sessions in a row: the chance that together they end ahead"]
    for n in SESSIONS:
        if n not in ahead:
            continue
        fig = ahead[n]
        total = best.result.scaled(int(n))
        lines.append(
            line(f"after {count(int(n), 'session')}", f"{percent(fig)} ahead", fig)
            + f"; expected {money_text(total, cur)} in all   [{method(total)}]"
        )
    return lines


def grid_lines(a: Analysis) -> list[str]:
    cur = a.settings.currency
    lines = [
        f"Trade-off at balance {setting(a.settings.balance)} (simulated session): chance of the "
        f"goal and expected result {cur} per session, each with how it is known"
    ]
    rows: dict[float, list] = {}
    for c in a.grid:
        rows.setdefault(c.max_loss, []).append(c)
    for loss, cells in rows.items():
        lines.append(f"  max loss {setting(loss)}:")
        for c in cells:
            mark = "  ? its order against a neighbour is not known" if c.unsure else ""
            how = method(c.probability)
            if method(c.result) != how:
                how = f"chance: {how}; result: {method(c.result)}"
            lines.append(
                f"    goal {setting(c.goal):>8}  chance {percent(c.probability):<28}  "
                f"result {amounts(c.result, True):<28}  [{how}]{mark}"
            )
    return lines


def percentage_lines(a: Analysis) -> list[str]:
    pct, ref = a.percentage, a.reference
    s = a.settings
    where = ""
    if ref.name != "all estimates pooled":
        inside = ref.probability in pct.chance
        where = f" (the {ref.name} {100 * ref.probability:.2f} % lies "
        where += "inside)" if inside else "OUTSIDE)"
    return [
        f"The module's success percentage, {pct.chance.sessions} simulated sessions at base "
        f"unit {money(s.base_unit, s.currency)}:",
        f"  {pct.percent:.2f} %, 95 % interval {100 * pct.chance.low:.2f} to "
        f"{100 * pct.chance.high:.2f} %{where}",
    ]


def recommended(a: Analysis) -> float | None:
    """The base unit the search recommends; none where the live session cannot start."""
    if a.search is None or a.live.at_once:
        return None
    return a.search.best_unit


def search_lines(a: Analysis) -> list[str]:
    found, ref, s = a.search, a.reference, a.settings
    sd = ref.spread
    best_unit = recommended(a)
    lines = [
        *found.said,
        f"The module's base-unit search over the base units of table {s.table}:",
        f"  {'base unit':>9}  {'success %':>9}  off the {ref.name} {100 * ref.probability:.2f} %",
    ]
    for unit in found.units:
        if unit.percent is None:
            lines.append(f"  {unit.base_unit:>9g}  {0.0:9.2f}  {unit.why_not}")
            continue
        off = unit.percent - 100 * ref.probability
        noise = "within the noise" if sd and abs(off) <= 196 * sd else "outside the 95 % band"
        best = unit.base_unit == best_unit and unit.percent == found.best_percent
        mark = "  <- recommended" if best else ""
        lines.append(
            f"  {unit.base_unit:>9g}  {unit.percent:9.2f}  {off:+.2f} points, {noise}{mark}"
        )
    if a.live.at_once:
        lines.append(
            f"  recommended: none (the live session at table {s.table} cannot place its first bet)"
        )
    elif found.best_unit is None:
        lines.append(f"  recommended: none (no base unit of table {s.table} is eligible)")
    else:
        lines.append(f"  recommended: base unit {found.best_unit:g} at {found.best_percent:.2f} %")
    return lines


def shows_lines(a: Analysis) -> list[str]:
    ref, found, cur = a.reference, a.search, a.settings.currency
    prob, band = 100 * ref.probability, 196 * ref.spread
    lines = ["What this shows:"]
    lines.append(
        f"  The simulated session never uses the base unit, so every base unit has the same true "
        f"chance, {prob:.2f} % ({ref.name})."
    )
    if ref.name == "all estimates pooled":
        lines.append(
            f"  The chance of the goal is known only to {percent(a.simulated.best.probability)} "
            f"[{method(a.simulated.best.probability)}], too wide beside that scatter: the mean "
            "of all the estimates stands in for it."
        )
    simulated = found.simulated if found is not None else []
    if simulated:
        lines.append(
            f"  One estimate of {ref.runs} sessions scatters around it: 95 % of them fall within "
            f"{prob - band:.2f} to {prob + band:.2f} %;"
        )
        if recommended(a) is None:
            lines.append(
                f"  the {count(len(simulated), 'estimate')} here spread from {min(simulated):.2f} "
                f"to {max(simulated):.2f} %: that is the scatter."
            )
        elif len(simulated) == 1:
            lines.append(
                f"  the one estimate here, {simulated[0]:.2f} %, is a single draw of that "
                "scatter: the recommendation rests on nothing else."
            )
        else:
            lines.append(
                f"  the {len(simulated)} estimates here spread from {min(simulated):.2f} to "
                f"{max(simulated):.2f} %: that is the scatter, and the recommended base unit is "
                "the luckiest draw, not a better choice."
            )
    result = a.simulated.best.result
    lines.append(
        f"  Each simulated session is expected to end {amounts(result, True)} {cur} "
        f"[{method(result)}], whatever the chance of the goal: the house keeps 1/37 of every stake."
    )
    return lines


def written_lines(written: list[tuple[str, str]], not_drawn: str = "") -> list[str]:
    if not written and not not_drawn:
        return []
    lines = ["Written:"]
    lines += [f"  {label:<24}{path}" for label, path in written]
    if not_drawn:
        lines.append(f"  {'charts':<24}not drawn: {not_drawn}")
    return lines


# -- JSON ---------------------------------------------------------------------------


def _num(x):
    # An unbounded side (spins when the first entry is 0) is null: JSON has no infinity.
    return x if x is None or math.isfinite(x) else None


def range_json(fig: Figure) -> dict:
    """Today's keys: the exact figure (low == high) or its guaranteed range."""
    return {"low": _num(fig.low), "high": _num(fig.high)}


def estimate_json(fig: Figure) -> dict:
    return {"value": _num(fig.value), "low": _num(fig.low), "high": _num(fig.high)}


def engine_json(est, live: bool) -> dict:
    data = {"sessions": est.sessions, "seed": est.seed}
    if live:
        data["endings"] = {k: estimate_json(v) for k, v in est.endings.items()}
    data["probability"] = estimate_json(est.probability)
    data["expected_result"] = estimate_json(est.result)
    if live:
        data["expected_booked_result"] = estimate_json(est.booked_result)
    data["expected_staked"] = estimate_json(est.staked)
    data["expected_spins"] = estimate_json(est.spins)
    data["ahead_after"] = {n: estimate_json(f) for n, f in est.ahead_after.items()}
    return data


def headline_json(h: Headline, as_json: Callable[[Figure], dict | None] = range_json) -> dict:
    """The four figures under their JSON keys, each written by `as_json`."""
    return {
        "probability": as_json(h.probability),
        "expected_result": as_json(h.result),
        "expected_staked": as_json(h.staked),
        "expected_spins": as_json(h.spins),
    }


def figure_json(fig: Figure | None) -> dict | None:
    """A figure with how it is known: its value (the middle of a range) and its low and high."""
    if fig is None:
        return None
    return {
        "method": fig.method,
        "value": _num(fig.middle),
        "low": _num(fig.low),
        "high": _num(fig.high),
    }


def spread_json(sp: Spread | None) -> dict | None:
    """The spread as the text and the chart show it: one row per amount or range of amounts,
    in the session's own currency, each share a fraction of the sessions."""
    if sp is None:
        return None
    small = [b for b in sp.bars if b.ending != OPEN and b.chance.middle < SMALL]
    return {
        "source": sp.source,
        "sessions": sp.sessions,
        "distinct": sp.distinct,
        "open_share": sp.open_share,
        "endings": {k: figure_json(v) for k, v in sp.endings.items()},
        "rows": [
            {"low": b.low, "high": b.high, "ending": b.ending, "share": figure_json(b.chance)}
            for b in sp.bars
        ],
        # Every distinct result on its own, in the same units, however the rows group them.
        "results": [{"amount": v, "share": figure_json(f)} for v, f in sp.results],
        # The rows the text gives together, under 0.005 % each.
        "small_rows": len(small),
        "small_share": math.fsum(b.chance.middle for b in small),
        "losses": [
            {
                "amount": x.amount,
                "what": x.what,
                "chance": figure_json(x.chance),
                "one_in": one_in_number(x.chance),
            }
            for x in sp.losses
        ],
        "quantiles": [
            {
                "share": q.share,
                "result": figure_json(q.result),
                "at_or_below": figure_json(q.chance_at_or_below),
            }
            for q in sp.quantiles
        ],
        "median": figure_json(sp.median),
    }


def many_json(ahead: dict[str, Figure], best: Headline | None) -> dict:
    return {
        n: {"ahead": figure_json(f), "expected_total": figure_json(best.result.scaled(int(n)))}
        for n, f in ahead.items()
        if best is not None
    }


def money_json(a: Analysis) -> dict:
    """The front page's figures of the live session: what happens to the player's money."""
    live, s = a.live, a.settings
    data: dict = {
        "cannot_start": live.at_once or None,
        "table_limit": live.dozen_limit,
        "loss_floor": s.floor,
    }
    if live.first is not None:
        data["first_stake"] = {
            "booked": live.first.booked,
            "two_ends": live.first.booked / 2,
            "chips": live.first.chips,
            "each_corner": live.first.corner,
        }
    p = live.purse
    if p is not None:
        data.update(
            ahead=figure_json(p.ahead),
            typical_gain=figure_json(p.ahead_typical),
            behind=figure_json(p.behind),
            typical_loss=figure_json(p.behind_typical),
            worst=figure_json(p.worst),
            past_max_loss=figure_json(p.past_max_loss),
            past_max_loss_by=max(-s.max_loss - p.worst.middle, 0.0),
        )
    if live.best is not None:
        data.update(
            expected_result=figure_json(live.best.result),
            expected_result_100_sessions=figure_json(live.best.result.scaled(100)),
            expected_minutes=figure_json(live.best.spins.scaled(s.round_seconds / 60)),
            expected_spins=figure_json(live.best.spins),
            won=figure_json(live.endings.get(GOAL)),
        )
    return data


def search_json(a: Analysis) -> dict | None:
    found = a.search
    if found is None:
        return None
    return {
        "units": [
            {
                "base_unit": u.base_unit,
                "percent": u.percent,
                # Off the chance the estimates are set against, in points of a percent.
                "off": None if u.percent is None else u.percent - 100 * a.reference.probability,
                "why_not": u.why_not or None,
            }
            for u in found.units
        ],
        "estimates": len(found.simulated),
        "best_unit": found.best_unit,
        "best_percent": found.best_percent,
        "recommended": recommended(a),
        "said": list(found.said),
    }


def work_json(b) -> dict:
    """How far the guaranteed ranges of the simulated session went."""
    return {
        "stopped": b.stopped,
        "states": b.states,
        "spins_followed": b.spins_followed,
        "work": b.work,
        "budget": b.budget,
        "peak_memory": b.peak_memory,
        "open_share": b.open_share,
        "open_low": _num(b.open_low),
        "open_high": _num(b.open_high),
        "sure_goal": b.sure_goal,
    }


def details_json(a: Analysis) -> dict:
    """What the text's details show beyond the figures today's keys hold."""
    sim, live, ref = a.simulated, a.live, a.reference
    band = 1.96 * ref.spread
    return {
        "simulated_best": headline_json(sim.best, figure_json),
        "house_keeps": sim.best.staked.middle / 37,
        "ranges": work_json(sim.bounds),
        "live_best": headline_json(live.best, figure_json) if live.best is not None else None,
        "live_how_it_ends": {k: figure_json(v) for k, v in live.endings.items()},
        "live_booked_result": figure_json(live.booked_result),
        # What the whole chips change in the purse beside the books, on average.
        "live_chips_change": (
            live.best.result.middle - live.booked_result.middle
            if live.best is not None and live.booked_result is not None
            else None
        ),
        "many_sessions": {
            "simulated": many_json(sim.ahead_after, sim.best),
            "live": many_json(live.estimate.ahead_after if live.estimate else {}, live.best),
        },
        "reference": {
            "probability": ref.probability,
            "name": ref.name,
            "runs": ref.runs,
            "band_low": ref.probability - band,
            "band_high": ref.probability + band,
        },
    }


def json_value(a: Analysis) -> dict:
    s, sim, live = a.settings, a.simulated, a.live
    pct = a.percentage
    data = {
        "settings": settings_json(s),
        "exact": sim.exact is not None,
        "method": sim.method,
        **headline_json(sim.proven),
        "ahead_after": {n: range_json(f) for n, f in sim.proven_ahead.items()},
        "simulated": {
            "percentage": pct.percent,
            "probability": pct.percent / 100,
            "low": pct.chance.low,
            "high": pct.chance.high,
            "sessions": pct.chance.sessions,
        },
    }
    if sim.estimate is not None:
        data["estimate"] = engine_json(sim.estimate, live=False)
    live_data: dict = {"table": live.table, "ends_at_once": live.at_once or None}
    if live.estimate is not None:
        live_data.update(engine_json(live.estimate, live=True))
    else:
        live_data["unavailable"] = live.unavailable
    live_data["method"] = live.best.probability.method if live.best else None
    for name, proven in (("exact", live.exact), ("bounds", live.bounds)):
        if proven is not None:
            live_data[name] = {
                "endings": {k: range_json(v) for k, v in proven.endings.items()},
                **headline_json(proven.headline),
                "expected_booked_result": range_json(proven.booked_result),
            }
    live_data["money"] = money_json(a)
    live_data["spread"] = spread_json(live.spread)
    data["live"] = live_data
    data["spread"] = spread_json(sim.spread)
    data["search"] = search_json(a)
    data["details"] = details_json(a)
    if a.grid:
        data["grid"] = [
            {
                "goal": c.goal,
                "max_loss": c.max_loss,
                "method": c.probability.method,
                "probability": estimate_json(c.probability),
                "expected_result": estimate_json(c.result),
                "unsure": c.unsure,
            }
            for c in a.grid
        ]
    data["written"] = {label: path for label, path in a.written}
    if a.not_drawn:
        data["not_drawn"] = a.not_drawn
    return data


def print_json(a: Analysis, file=None) -> None:
    """`analyse --json`: the figures as one object on one line."""
    print(json.dumps(json_value(a), allow_nan=False), file=file or sys.stdout)
