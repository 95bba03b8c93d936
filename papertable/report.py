"""What `analyse` prints: one `Analysis` as a report for a player, or as one JSON object."""

from __future__ import annotations

import json
import math
import sys

from papertable.figures import (
    BOUNDS,
    ESTIMATE,
    EXACT,
    SESSIONS,
    Analysis,
    Figure,
    Headline,
    Live,
    RunSettings,
    Simulated,
    Spread,
)
from papertable.host.formats import count, money, setting
from papertable.host.tables import CASINO

WIDTH = 26  # the labels' column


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


def one_in(fig: Figure) -> str:
    """The chance as one session in N: about, for a figure; at most, for a range."""
    p = fig.high if fig.method == BOUNDS and fig.width > 0 else fig.middle
    if p <= 0:
        return "never"
    n = 1 / p
    if n < 1.5:
        return "nearly every session"
    return (
        f"{'at most' if fig.method == BOUNDS and fig.width > 0 else 'about'} one session in {n:.0f}"
    )


def line(label: str, text: str, fig: Figure | None = None) -> str:
    how = f"   [{method(fig)}]" if fig is not None else ""
    return f"  {label:<{WIDTH}}{text}{how}"


# -- text ---------------------------------------------------------------------------


def print_text(a: Analysis, file=None, with_header: bool = True) -> None:
    out = file or sys.stdout
    for text in text_lines(a, with_header):
        print(text, file=out)


def print_header(s: RunSettings, file=None) -> None:
    for text in header(s):
        print(text, file=file or sys.stdout)


def text_lines(a: Analysis, with_header: bool = True) -> list[str]:
    lines = header(a.settings) if with_header else []
    lines += live_lines(a.live, a.settings)
    lines += simulated_lines(a.simulated, a.settings)
    if a.live.spread is not None:
        lines += spread_lines(f"a live session at table {a.live.table}", a.live.spread, a.settings)
    lines += spread_lines("the host's simulated session", a.simulated.spread, a.settings)
    lines += many_lines(a.simulated, a.live, a.settings.currency)
    if a.grid:
        lines += grid_lines(a)
    lines += percentage_lines(a)
    if a.search is not None:
        lines += search_lines(a)
    lines += shows_lines(a)
    lines += written_lines(a.written, a.not_drawn)
    return lines


def header(s: RunSettings) -> list[str]:
    cur = s.currency
    return [
        f"Analysis on {CASINO} / {s.table} ({cur}): base unit {money(s.base_unit, cur)}, "
        f"balance {money(s.balance, cur)}, goal {money(s.goal, cur)}, "
        f"max loss {money(s.max_loss, cur)}, seed {s.seed}",
        "Each figure says how it is known: [exact]; [guaranteed range]: the true figure lies "
        "inside;",
        "[estimate from N simulated sessions, 95 % interval]: the estimate, and the range that "
        "holds the true figure in 95 runs of 100.",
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


def live_lines(live: Live, s: RunSettings) -> list[str]:
    cur = s.currency
    lines = [
        f"A live session at table {live.table} (the session a player plays: stakes rounded to "
        f"the cent, whole chips on the layout, the dozen limit {money(live.dozen_limit, cur)}):"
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
    if ends is not None and ends[0] != "goal" and ends[1].low > 0.5:
        lines.append(f"  most sessions end on the {ends[0]}, not on the goal")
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
        lines.append(f"  no exact figures: {live.exact_unavailable}")
    if live.bounds is not None and live.bounds.note:
        lines.append(
            f"  the guaranteed ranges stopped at the {live.bounds.stopped}: {live.bounds.note}"
        )
    if live.estimate is None:
        lines.append(f"  no estimate: {live.unavailable}")
    return lines


def simulated_lines(sim: Simulated, s: RunSettings) -> list[str]:
    cur = s.currency
    lines = [
        "The host's simulated session (what Brindle_Daroror_Percentage plays: no table limit, "
        "no chips, stakes unrounded):"
    ]
    if sim.exact is None:
        lines.append(f"  no exact figures: {sim.exact_unavailable}")
    lines += headline_lines(sim.best, cur)
    staked = sim.best.staked.middle
    lines.append(f"  the house keeps 1/37 of every stake on average: {staked / 37:.2f} {cur} here")
    b = sim.bounds
    held = f", peak memory {b.peak_memory / 2**20:.0f} MB" if b.peak_memory else ""
    work = (
        f"{b.states} states over {count(b.spins_followed, 'spin')} "
        f"({b.work:.2f} of {b.budget:g} units of work{held})"
    )
    if not b.open_share:
        lines.append(f"  the guaranteed ranges followed every session to its end: {work}")
    else:
        lines.append(
            f"  the guaranteed ranges stopped at the {b.stopped} after {work}; "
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
        inside = b.probability.holds(sim.exact.probability)
        lines.append(
            f"  the exact chance lies {'inside' if inside else 'OUTSIDE'} the guaranteed range"
        )
    return lines


def spread_lines(whose: str, sp: Spread, s: RunSettings) -> list[str]:
    cur = s.currency
    source = {EXACT: "exact", BOUNDS: "guaranteed range", ESTIMATE: "estimate"}[sp.source]
    if sp.source == ESTIMATE:
        source = f"estimate from {sp.sessions} simulated sessions, 95 % interval"
    lines = [
        f"How the result of {whose} is spread ({source}; {count(sp.distinct, 'distinct result')}):"
    ]
    lines.append("  it ends on: " + endings_text(sp.endings))
    small = [b for b in sp.bars if b.ending != "open" and b.chance.middle < 0.00005]
    for bar in sp.bars:
        if bar in small:
            continue
        share = bar.chance.middle if bar.ending != "open" else bar.chance.high
        where = f"{bar.low:+10.2f}" if bar.low == bar.high else f"{bar.low:+.2f} to {bar.high:+.2f}"
        mark = "#" * max(1, round(40 * share)) if share >= 0.0005 else "."
        if bar.ending == "open":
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
    for q in sp.quantiles:
        lines.append(
            f"  the worst {100 * q.share:g} % of sessions end at {amounts(q.result, True)} {cur} "
            f"or lower ({percent(q.chance_at_or_below)} of sessions end at or below that)"
        )
    lines.append(
        f"  half the sessions end at {amounts(sp.median, True)} {cur} or lower (the median)"
    )
    return lines


def many_lines(sim: Simulated, live: Live, cur: str) -> list[str]:
    lines = [
        "Many sessions in a row: the chance that the sessions together end ahead, and what "
        "they are expected to lose"
    ]
    est = live.estimate
    if est is not None and est.ahead_after:
        first = next(iter(est.ahead_after.values()))
        lines.append(f"  (live at table {live.table}: [{method(first)}])")
    for n in SESSIONS:
        label = f"after {count(int(n), 'session')}"
        fig = sim.ahead_after[n]
        text = f"simulated {percent(fig)} [{method(fig)}], expected {amounts(sim.total_after[n], True)} {cur}"
        if est is not None and n in est.ahead_after:
            text += f"; live {percent(est.ahead_after[n])}"
        lines.append(f"  {label:<{WIDTH}}{text}")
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
        inside = pct.low <= ref.probability <= pct.high
        where = f" (the {ref.name} {100 * ref.probability:.2f} % lies "
        where += "inside)" if inside else "OUTSIDE)"
    return [
        f"Brindle_Daroror_Percentage, {pct.runs} simulated sessions at base unit "
        f"{money(s.base_unit, s.currency)}:",
        f"  {pct.percent:.2f} %, 95 % interval {100 * pct.low:.2f} to {100 * pct.high:.2f} %{where}",
    ]


def search_lines(a: Analysis) -> list[str]:
    found, ref, s = a.search, a.reference, a.settings
    sd = ref.spread
    lines = [
        *found.said,
        f"Brindle_Daroror_Optimal_Base_Unit over the base units of table {s.table}:",
        f"  {'base unit':>9}  {'success %':>9}  off the {ref.name} {100 * ref.probability:.2f} %",
    ]
    for unit in found.units:
        if unit.percent is None:
            lines.append(f"  {unit.base_unit:>9g}  {0.0:9.2f}  {unit.why_not}")
            continue
        off = unit.percent - 100 * ref.probability
        noise = "within the noise" if sd and abs(off) <= 196 * sd else "outside the 95 % band"
        best = unit.base_unit == found.best_unit and unit.percent == found.best_percent
        mark = "  <- recommended" if best else ""
        lines.append(
            f"  {unit.base_unit:>9g}  {unit.percent:9.2f}  {off:+.2f} points, {noise}{mark}"
        )
    if found.best_unit is None:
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
        if len(simulated) == 1:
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


def headline_json(h: Headline) -> dict:
    return {
        "probability": range_json(h.probability),
        "expected_result": range_json(h.result),
        "expected_staked": range_json(h.staked),
        "expected_spins": range_json(h.spins),
    }


def json_value(a: Analysis) -> dict:
    s, sim, live = a.settings, a.simulated, a.live
    pct = a.percentage
    data = {
        "settings": {
            "table": s.table,
            "currency": s.currency,
            "base_unit": s.base_unit,
            "balance": s.balance,
            "goal": s.goal,
            "max_loss": s.max_loss,
            "seed": s.seed,
            "budget": s.budget,
            "sessions": s.sessions,
            "threads": s.threads,
            "grid": s.grid,
        },
        "exact": sim.exact is not None,
        "method": sim.method,
        **headline_json(sim.proven),
        "ahead_after": {n: range_json(f) for n, f in sim.proven_ahead.items()},
        "simulated": {
            "percentage": pct.percent,
            "probability": pct.percent / 100,
            "low": pct.low,
            "high": pct.high,
            "sessions": pct.runs,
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
    data["live"] = live_data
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
