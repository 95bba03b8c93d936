"""Charts of the analysis: the spread of one session's result, and the goal x max-loss trade-off."""

from __future__ import annotations

from pathlib import Path

from papertable.host.chart import require_matplotlib, save
from papertable.host.formats import setting

BARS = 60


def write_spread(path: Path, fig, currency: str = "") -> Path:
    """Bars of the result's probability, on a log scale so the loss tail shows beside the goal."""
    plt = require_matplotlib()
    b = fig.bounds
    values = sorted(b.distribution)
    lo, hi = values[0], values[-1]
    width = (hi - lo) / BARS if hi > lo else 1.0
    goal = [0.0] * BARS
    other = [0.0] * BARS
    for v in values:
        i = min(int((v - lo) / width), BARS - 1)
        (goal if v in b.goal_results else other)[i] += b.distribution[v]
    xs = [lo + (i + 0.5) * width for i in range(BARS)]
    chart, ax = plt.subplots(figsize=(9, 4.8), dpi=100)
    try:
        ax.bar(xs, goal, width=width * 0.9, color="tab:green", label="goal reached")
        ax.bar(xs, other, width=width * 0.9, color="tab:red", label="stopped at the loss floor")
        ax.set_yscale("log")
        ax.set_xlabel(f"result of one session {currency}".strip())
        ax.set_ylabel("probability")
        balance, goal_setting, max_loss = map(setting, fig.settings)
        ax.set_title(
            f"Balance {balance}, goal {goal_setting}, max loss {max_loss}: "
            f"goal {100 * b.outcomes['goal reached'].low:.2f} %, "
            f"unresolved {b.unresolved:.1g}"
        )
        ax.grid(True, alpha=0.3)
        ax.legend(loc="best", fontsize="small")
        return save(chart, path)
    finally:
        plt.close(chart)


def write_grid(path: Path, fig, currency: str = "") -> Path:
    """Two heatmaps over goal x max loss: the chance of the goal and the expected result."""
    plt = require_matplotlib()
    goals = list(dict.fromkeys(g for g, _, _ in fig.grid))
    losses = list(dict.fromkeys(m for _, m, _ in fig.grid))
    cells = {(g, m): b for g, m, b in fig.grid}

    def table(pick):
        return [[pick(cells[g, m]) for g in goals] for m in losses]

    chance = table(lambda c: 100 * (c.probability.low + c.probability.high) / 2)
    result = table(lambda c: (c.result.low + c.result.high) / 2)
    chart, axes = plt.subplots(1, 2, figsize=(11, 4.8), dpi=100)
    try:
        for ax, data, title, fmt, cmap in (
            (axes[0], chance, "chance of the goal %", "{:.1f}", "viridis"),
            (axes[1], result, f"expected result {currency}".strip(), "{:+.1f}", "magma"),
        ):
            image = ax.imshow(data, cmap=cmap, aspect="auto", origin="lower")
            ax.set_xticks(range(len(goals)), [setting(g) for g in goals])
            ax.set_yticks(range(len(losses)), [setting(m) for m in losses])
            ax.set_xlabel("goal")
            ax.set_ylabel("max loss")
            ax.set_title(title)
            for r, row in enumerate(data):
                for c, value in enumerate(row):
                    light = image.norm(value) > 0.6  # dark text on the light end of the map
                    colour = "black" if light else "white"
                    ax.text(c, r, fmt.format(value), ha="center", va="center", color=colour)
            chart.colorbar(image, ax=ax)
        chart.suptitle(
            f"Balance {setting(fig.settings[0])}: what a higher chance of the goal costs"
        )
        return save(chart, path)
    finally:
        plt.close(chart)
