"""Charts of the analysis, drawn from its `Analysis` value: the spread and the trade-off.

Each chart is first laid out as plain data, drawn from that data, and the
data is written beside the PNG (same name, `.json`), so what a chart shows can
be read back without looking at its pixels.
"""

from __future__ import annotations

import itertools
import json
from pathlib import Path

from papertable.endings import AHEAD, BEHIND, EVEN, FLOOR, GOAL, OPEN
from papertable.figure import Figure
from papertable.figures import Analysis, Spread
from papertable.host import files
from papertable.host.chart import require_matplotlib, save
from papertable.host.formats import setting

COLOURS = {
    GOAL: "tab:green",
    AHEAD: "tab:green",
    FLOOR: "tab:red",
    BEHIND: "tab:red",
    EVEN: "tab:blue",
}
OPEN_COLOUR = "tab:gray"


def how(fig: Figure) -> str:
    if fig.method == "exact":
        return "exact"
    if fig.method == "bounds":
        return "guaranteed range"
    return f"estimate from {fig.sessions} sessions"


def pct(fig: Figure) -> str:
    if fig.method == "bounds" and fig.width > 0:
        return f"{100 * fig.low:.2f} to {100 * fig.high:.2f} %"
    return f"{100 * fig.middle:.2f} %"


def data_path(path: Path) -> Path:
    return Path(path).with_suffix(".json")


def write_data(path: Path, data: dict) -> Path:
    return files.write_text(data_path(path), json.dumps(data, indent=1, allow_nan=False) + "\n")


# -- the spread of one session ------------------------------------------------------


BAR_WIDTH = 0.8  # of a slot: each result, or range of results, has a slot of its own
MAX_TICKS = 14  # amounts written under the axis; the others are still drawn


def where(bar) -> str:
    if bar.low == bar.high:
        return f"{bar.low:+.2f}"
    return f"{bar.low:+.2f} to {bar.high:+.2f}"


def expected_x(bars: list[dict], value: float) -> float:
    """Where the expected result falls on the axis of slots: between the slots of the amounts
    around it, in proportion."""
    placed = [b for b in bars if b["ending"] != OPEN]
    if not placed:
        return 0.0
    if value <= placed[0]["low"]:
        return placed[0]["x"]
    for a, b in itertools.pairwise(placed):
        if a["low"] <= value <= a["high"]:
            return a["x"]
        if a["high"] <= value <= b["low"]:
            gap = b["low"] - a["high"]
            return a["x"] + (value - a["high"]) / gap * (b["x"] - a["x"]) if gap else a["x"]
    return placed[-1]["x"]


def spread_data(a: Analysis, sp: Spread, whose: str) -> dict:
    """The chart as plain data: one slot per result (or range of results) on the x axis,
    so that the commonest single amount is as wide as any range; the part not followed
    to its end, if any, in a slot of its own at the right."""
    s = a.settings
    bars = []
    ordered = sorted((b for b in sp.bars if b.ending != OPEN), key=lambda b: b.low)
    ordered += [b for b in sp.bars if b.ending == OPEN]
    # The worst result gets its chance written on it, however small, as do the part not
    # followed and every bar where there are only a few.
    worst = min((b.low for b in sp.bars if b.ending != OPEN), default=None)
    for slot, bar in enumerate(ordered):
        share = bar.chance.high if bar.ending == OPEN else bar.chance.middle
        labelled = bar.ending == OPEN or bar.low == worst or len(sp.bars) <= 6
        text = f"{'up to ' if bar.ending == 'open' else ''}{100 * share:.2f} %"
        bars.append(
            {
                "low": bar.low,
                "high": bar.high,
                "percent": 100 * share,
                "ending": bar.ending,
                "label": text if labelled else None,
                "x": float(slot),
                "width": BAR_WIDTH,
                "tick": ("not followed: " if bar.ending == OPEN else "") + where(bar),
            }
        )
    goal = sp.endings.get(GOAL)
    expected = a.simulated.best.result if whose == "simulated" else a.live.best.result
    title = (
        f"{'Live at table ' + s.table if whose == 'live' else 'Simulated session'}: balance "
        f"{setting(s.balance)}, goal {setting(s.goal)}, max loss {setting(s.max_loss)}"
    )
    if goal is not None:
        title += f"\ngoal reached {pct(goal)} ({how(goal)})"
    others = [f"{name} {pct(f)}" for name, f in sp.endings.items() if name != GOAL and f.middle > 0]
    if others:
        title += "; ends on the " + ", ".join(others)
    drawn = [b["percent"] for b in bars if b["percent"] > 0]
    return {
        "title": title,
        "x_label": f"result of one session {s.currency}, one slot per result".strip(),
        "y_label": "share of sessions, %",
        "tail_y_scale": "log",
        # The log axis reaches below the smallest share drawn, so that every bar shows there.
        "tail_y_limits": [min(drawn, default=1.0) / 2, max(drawn, default=1.0) * 2],
        "x_limits": [-0.5, max(len(bars), 1) - 0.5],
        "expected_result": expected.middle,
        "expected_x": expected_x(bars, expected.middle),
        "endings": {name: 100 * fig.middle for name, fig in sp.endings.items()},
        "bars": bars,
    }


def draw_spread(path: Path, data: dict) -> Path:
    """Shares in percent on a linear axis, and the same bars on a log axis below for the tail."""
    plt = require_matplotlib()
    chart, (top, tail) = plt.subplots(
        2, 1, sharex=True, figsize=(10, 6.8), dpi=100, gridspec_kw={"height_ratios": [3, 2]}
    )
    try:
        seen = set()
        for ax in (top, tail):
            for b in data["bars"]:
                ending = b["ending"]
                label = None
                if ax is top and ending not in seen:
                    seen.add(ending)
                    share = data["endings"].get(ending)
                    label = "not followed to the end" if ending == OPEN else ending
                    if share is not None:
                        label += f": {share:.2f} %"
                ax.bar(
                    b["x"],
                    b["percent"],
                    width=b["width"],
                    color=COLOURS.get(ending, OPEN_COLOUR),
                    hatch="//" if ending == OPEN else None,
                    alpha=0.5 if ending == OPEN else 0.9,
                    label=label,
                )
                if ax is top and b["label"]:
                    ax.annotate(
                        b["label"],
                        (b["x"], b["percent"]),
                        xytext=(0, 3),
                        textcoords="offset points",
                        ha="center",
                        fontsize="small",
                    )
            ax.axvline(
                data["expected_x"],
                color="black",
                linestyle="--",
                linewidth=1,
                label=f"expected result {data['expected_result']:+.2f}" if ax is top else None,
            )
            ax.grid(True, axis="y", alpha=0.3)
        top.set_xlim(*data["x_limits"])
        top.set_ylabel(data["y_label"])
        top.set_ylim(0, max(b["percent"] for b in data["bars"]) * 1.15 or 1)
        top.set_title(data["title"])
        top.legend(loc="best", fontsize="small")
        tail.set_yscale(data["tail_y_scale"])
        tail.set_ylim(*data["tail_y_limits"])
        tail.set_ylabel("the same, log scale")
        tail.set_xlabel(data["x_label"])
        # Every bar is drawn; a few of their amounts are written below, evenly spaced.
        step = max(1, -(-len(data["bars"]) // MAX_TICKS))
        shown = data["bars"][::step]
        tail.set_xticks([b["x"] for b in shown], [b["tick"] for b in shown])
        tail.tick_params(axis="x", labelrotation=35, labelsize="small")
        for text in tail.get_xticklabels():
            text.set_horizontalalignment("right")
        return save(chart, path)
    finally:
        plt.close(chart)


def write_spread(path: Path, a: Analysis, whose: str = "simulated") -> Path:
    sp = a.simulated.spread if whose == "simulated" else a.live.spread
    data = spread_data(a, sp, whose)
    written = draw_spread(path, data)
    write_data(path, data)
    return written


def write_live_spread(path: Path, a: Analysis) -> Path:
    return write_spread(path, a, "live")


# -- the goal x max-loss trade-off --------------------------------------------------


def grid_data(a: Analysis) -> dict:
    s = a.settings
    goals = list(dict.fromkeys(c.goal for c in a.grid))
    losses = list(dict.fromkeys(c.max_loss for c in a.grid))
    cells = [
        {
            "goal": c.goal,
            "max_loss": c.max_loss,
            "percent": 100 * c.probability.middle,
            "percent_low": 100 * c.probability.low,
            "percent_high": 100 * c.probability.high,
            "result": c.result.middle,
            "result_low": c.result.low,
            "result_high": c.result.high,
            "method": c.result.method,
            "unsure": c.unsure,
        }
        for c in a.grid
    ]
    return {
        "title": (
            f"Simulated session at balance {setting(s.balance)}: chance of the goal and "
            f"expected result per session, by goal and max loss"
        ),
        "note": "each cell: its figure and +/- half its interval; ? marks a cell whose interval "
        "overlaps a neighbour's, so that the two cannot be ordered",
        "goals": goals,
        "losses": losses,
        "currency": s.currency,
        "cells": cells,
    }


def cell_text(value: float, low: float, high: float, fmt: str, unsure: bool) -> str:
    text = fmt.format(value)
    half = (high - low) / 2
    if half > 0:
        text += f"\n+/-{half:.1f}"
    return text + (" ?" if unsure else "")


def draw_grid(path: Path, data: dict) -> Path:
    plt = require_matplotlib()
    goals, losses = data["goals"], data["losses"]
    at = {(c["goal"], c["max_loss"]): c for c in data["cells"]}
    chart, axes = plt.subplots(1, 2, figsize=(12, 5.2), dpi=100)
    try:
        for ax, key, title, fmt, cmap in (
            (axes[0], "percent", "chance of the goal %", "{:.1f}", "viridis"),
            (axes[1], "result", f"expected result {data['currency']}".strip(), "{:+.1f}", "magma"),
        ):
            table = [[at[g, m][key] for g in goals] for m in losses]
            image = ax.imshow(table, cmap=cmap, aspect="auto", origin="lower")
            ax.set_xticks(range(len(goals)), [setting(g) for g in goals])
            ax.set_yticks(range(len(losses)), [setting(m) for m in losses])
            ax.set_xlabel("goal")
            ax.set_ylabel("max loss")
            ax.set_title(title)
            for r, m in enumerate(losses):
                for c, g in enumerate(goals):
                    cell = at[g, m]
                    light = image.norm(cell[key]) > 0.6  # dark text on the light end of the map
                    ax.text(
                        c,
                        r,
                        cell_text(
                            cell[key], cell[key + "_low"], cell[key + "_high"], fmt, cell["unsure"]
                        ),
                        ha="center",
                        va="center",
                        fontsize="small",
                        color="black" if light else "white",
                    )
            chart.colorbar(image, ax=ax)
        chart.suptitle(data["title"] + "\n" + data["note"], fontsize="medium")
        return save(chart, path)
    finally:
        plt.close(chart)


def write_grid(path: Path, a: Analysis) -> Path:
    data = grid_data(a)
    written = draw_grid(path, data)
    write_data(path, data)
    return written
