"""The balance-per-round chart, drawn with matplotlib when it is installed."""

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
    """Balance against rounds settled, with each bet's stake on a second axis.

    `stakes` holds (rounds settled, stake) pairs, one per bet.
    """
    plt = require_matplotlib()
    from matplotlib.ticker import MaxNLocator

    fig, ax = plt.subplots(figsize=(9, 4.8), dpi=100)
    try:
        ax.step(spins, balances, where="post", color="tab:blue", label=f"balance ({label})")
        if goal_line is not None:
            ax.axhline(goal_line, color="tab:green", linestyle="--", linewidth=1, label="goal")
        if floor_line is not None:
            ax.axhline(floor_line, color="tab:red", linestyle="--", linewidth=1, label="loss floor")
        ax.set_xlabel("rounds settled")
        ax.xaxis.set_major_locator(MaxNLocator(integer=True))  # rounds are whole
        ax.set_ylabel(f"balance {currency}".strip())
        ax.set_title(title)
        ax.grid(True, alpha=0.3)
        if stakes:
            ax2 = ax.twinx()
            xs, ys = zip(*stakes, strict=True)
            ax2.bar(xs, ys, width=0.6, color="tab:orange", alpha=0.35, label="stake")
            ax2.set_ylabel(f"stake {currency}".strip())
            ax2.set_ylim(0, max(ys) * 3 or 1)  # keep the bars in the lower third
            handles = ax.get_legend_handles_labels()[0] + ax2.get_legend_handles_labels()[0]
        else:
            handles = ax.get_legend_handles_labels()[0]
        ax.legend(handles=handles, loc="best", fontsize="small")
        fig.tight_layout()
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        fig.savefig(path, format="png")
    finally:
        plt.close(fig)
    return path
