"""The charts of the paper table, drawn with matplotlib when it is installed."""

from __future__ import annotations

from pathlib import Path

MISSING = (
    "matplotlib is not installed: install the plot extra (pip install '.[plot]') or pass --no-chart"
)


class ChartUnavailable(RuntimeError):
    pass


def require_matplotlib():
    try:
        import matplotlib
    except ImportError:
        raise ChartUnavailable(MISSING) from None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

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
) -> Path:
    """Balance against rounds settled above, each bet's stake below, on one x-axis.

    `stakes` holds (rounds settled, stake) pairs, one per bet. The stakes get
    a panel of their own, so that no bar crosses the goal or the loss floor.
    """
    plt = require_matplotlib()
    from matplotlib.ticker import MaxNLocator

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
        ax.step(spins, balances, where="post", color="tab:blue", label=f"balance ({label})")
        if goal_line is not None:
            ax.axhline(goal_line, color="tab:green", linestyle="--", linewidth=1, label="goal")
        if floor_line is not None:
            ax.axhline(floor_line, color="tab:red", linestyle="--", linewidth=1, label="loss floor")
        ax.set_ylabel(f"balance {currency}".strip())
        ax.set_title(title)
        ax.grid(True, alpha=0.3)
        ax.legend(loc="best", fontsize="small")
        bottom = ax
        if stakes:
            bottom = axes[1][0]
            xs, ys = zip(*stakes, strict=True)
            bottom.bar(xs, ys, width=0.6, color="tab:orange", alpha=0.6, label="stake")
            bottom.set_ylabel(f"stake {currency}".strip())
            bottom.set_ylim(0, max(ys) * 1.15 or 1)
            bottom.grid(True, axis="y", alpha=0.3)
        bottom.set_xlabel("rounds settled")
        bottom.xaxis.set_major_locator(MaxNLocator(integer=True))  # rounds are whole
        return save(fig, path)
    finally:
        plt.close(fig)


def save(fig, path: Path) -> Path:
    """Lays the figure out and writes it as a PNG, making its folder if need be."""
    fig.tight_layout()
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, format="png")
    return path
