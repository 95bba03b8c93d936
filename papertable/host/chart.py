"""The charts of the paper table, drawn with matplotlib when it is installed."""

from __future__ import annotations

import json
import textwrap
from pathlib import Path

from papertable.host import files

MISSING = (
    "matplotlib is not installed: install the plot extra (pip install '.[plot]') or pass --no-chart"
)


class ChartUnavailable(RuntimeError):
    pass


def require_matplotlib():
    try:
        import matplotlib

        matplotlib.use("Agg")
        # The drawing code itself is loaded now rather than at the first chart:
        # a command asks for it before its work, which may leave too little
        # address space to load it afterwards.
        import matplotlib.backends.backend_agg
        import matplotlib.pyplot as plt
    except ModuleNotFoundError as exc:
        if exc.name != "matplotlib":
            raise ChartUnavailable(f"matplotlib cannot be loaded: {exc}") from None
        raise ChartUnavailable(MISSING) from None
    except ImportError as exc:  # installed, but the system could not load a part of it
        raise ChartUnavailable(f"matplotlib cannot be loaded: {exc}") from None
    return plt


def write_chart(
    path: Path,
    title: str,
    label: str,
    spins,
    balances,
    stakes,
    currency: str = "",
    goal_line: float | None = None,
    floor_line: float | None = None,
    note: str = "",
) -> Path:
    """Balance against rounds settled above, each bet's stake below, on one x-axis.

    `stakes` holds (round, stake) pairs, one per bet, the round being the one
    the bet is settled in. The stakes get a panel of their own, so that no
    bar crosses the goal or the loss floor. `note` says on the chart why the
    session ended. The data drawn is written beside the PNG as JSON.
    """
    data = chart_data(title, label, spins, balances, stakes, currency, goal_line, floor_line, note)
    written = draw_chart(path, data)
    files.write_text(
        Path(path).with_suffix(".json"), json.dumps(data, indent=1, allow_nan=False) + "\n"
    )
    return written


def chart_data(title, label, spins, balances, stakes, currency, goal_line, floor_line, note):
    spins, balances = [float(x) for x in spins], [float(x) for x in balances]
    played = len(spins) > 1
    if not played:
        note = "no round was played" + (f": {note}" if note else "")
    last = spins[-1] if spins else 0.0
    # The last balance is held for half a round, so that it is not a bare vertical line.
    line_x = [*spins, last + 0.5] if spins else []
    line_y = [*balances, balances[-1]] if balances else []
    levels = [*balances, *(v for v in (goal_line, floor_line) if v is not None)]
    return {
        "title": title,
        "note": note,
        "label": label,
        "currency": currency,
        "rounds": spins,
        "balances": balances,
        "balance_line": {"x": line_x, "y": line_y},
        "stakes": [[float(k), float(v)] for k, v in stakes],
        "goal": goal_line,
        "floor": floor_line,
        "x_limits": [0.0, max(last + 0.5, 1.0)],
        "y_limits": [min(levels), max(levels)] if levels else None,
    }


def draw_chart(path: Path, data: dict) -> Path:
    plt = require_matplotlib()
    from matplotlib.ticker import MaxNLocator

    stakes = data["stakes"]
    cur = data["currency"]
    panels = 2 if stakes else 1
    fig, axes = plt.subplots(
        panels,
        1,
        sharex=True,
        squeeze=False,
        figsize=(9, 4.8 + 1.6 * (panels - 1)),
        dpi=100,
        gridspec_kw={"height_ratios": [3, 1][:panels]},
    )
    ax = axes[0][0]
    try:
        line = data["balance_line"]
        ax.step(
            line["x"], line["y"], where="post", color="tab:blue", label=f"balance ({data['label']})"
        )
        ax.plot(data["rounds"], data["balances"], "o", color="tab:blue", markersize=3)
        if data["goal"] is not None:
            ax.axhline(data["goal"], color="tab:green", linestyle="--", linewidth=1, label="goal")
        if data["floor"] is not None:
            ax.axhline(
                data["floor"], color="tab:red", linestyle="--", linewidth=1, label="loss floor"
            )
        ax.set_ylabel(f"balance {cur}".strip())
        title = data["title"]
        if data["note"]:
            title += "\n" + "\n".join(textwrap.wrap(data["note"], 100))
        ax.set_title(title, fontsize="medium")
        low, high = data["y_limits"]
        pad = max((high - low) * 0.05, abs(high) * 0.01, 1.0)
        ax.set_ylim(low - pad, high + pad)
        ax.grid(True, alpha=0.3)
        ax.legend(loc="best", fontsize="small")
        bottom = ax
        if stakes:
            bottom = axes[1][0]
            xs, ys = zip(*stakes, strict=True)
            bottom.bar(xs, ys, width=0.6, color="tab:orange", alpha=0.6, label="stake")
            bottom.set_ylabel(f"stake {cur}".strip())
            bottom.set_ylim(0, max(ys) * 1.15 or 1)
            bottom.grid(True, axis="y", alpha=0.3)
        bottom.set_xlim(*data["x_limits"])
        bottom.set_xlabel("rounds settled (a stake is drawn at the round that settles it)")
        bottom.xaxis.set_major_locator(MaxNLocator(integer=True))  # rounds are whole
        return save(fig, path)
    finally:
        plt.close(fig)


def save(fig, path: Path) -> Path:
    """Lays the figure out and writes it, whole or not at all, as a PNG, making its folder."""
    fig.tight_layout()
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    with files.replacing(path) as f:
        fig.savefig(f, format="png")
    return path
