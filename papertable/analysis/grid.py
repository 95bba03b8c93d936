"""The goal x max-loss trade-off: each cell's tightest figures within a share of the
budget, and which neighbours' order is not known."""

from __future__ import annotations

from dataclasses import replace

from papertable.analysis.steps import bounded, estimate, exact_odds, shown
from papertable.figure import Figure, tightest
from papertable.figures import GridCell
from papertable.host.formats import setting
from papertable.odds import outlook
from papertable.progress import StatusLine
from papertable.settings import Settings

# The exact search per trade-off cell, kept short: states followed, summed over the spins.
GRID_EXACT_STATES = 400_000


def trade_off(settings: Settings, status: StatusLine | None = None) -> list[GridCell]:
    """Each cell's tightest figures, with a share of the budget, then which order is unsure."""
    goals, losses = outlook.grid_settings(settings.balance, settings.goal, settings.max_loss)
    share = settings.budget / (len(goals) * len(losses))
    cells = []
    with shown(status):
        for loss in losses:
            for goal in goals:
                cells.append(grid_cell(settings, goal, loss, share, status))
    return mark_unsure(cells)


def grid_cell(settings: Settings, goal, loss, share: float, status) -> GridCell:
    what = f"trade-off at goal {setting(goal)}, max loss {setting(loss)}"
    odds, _ = exact_odds(settings.balance, goal, loss, max_states=GRID_EXACT_STATES)
    if odds is not None:
        return GridCell(goal, loss, Figure.exact(odds.probability), Figure.exact(odds.result))
    b = bounded(settings.balance, goal, loss, share, status, what)
    chance, result = b.probability, b.result
    sessions = max(settings.sessions // 16, 1)
    spins = None if settings.spins is None else max(settings.spins // 16, 1)
    cell = replace(settings, goal=goal, max_loss=loss, sessions=sessions, spins=spins)
    est, _ = estimate(cell, "simulated", status)
    if est is not None:
        chance, result = tightest(chance, est.probability), tightest(result, est.result)
    return GridCell(goal, loss, chance, result)


def mark_unsure(cells: list[GridCell]) -> list[GridCell]:
    """Marks the cells whose interval overlaps a neighbour's: the order of the two is not known."""
    at = {(c.goal, c.max_loss): c for c in cells}
    goals = list(dict.fromkeys(c.goal for c in cells))
    losses = list(dict.fromkeys(c.max_loss for c in cells))

    def overlap(a: Figure, b: Figure) -> bool:
        return a.low <= b.high and b.low <= a.high and (a.width > 0 or b.width > 0)

    marked = []
    for c in cells:
        gi, li = goals.index(c.goal), losses.index(c.max_loss)
        near = [
            at.get((goals[g], losses[m]))
            for g, m in ((gi - 1, li), (gi + 1, li), (gi, li - 1), (gi, li + 1))
            if 0 <= g < len(goals) and 0 <= m < len(losses)
        ]
        unsure = any(
            n is not None and (overlap(c.probability, n.probability) or overlap(c.result, n.result))
            for n in near
        )
        marked.append(GridCell(c.goal, c.max_loss, c.probability, c.result, unsure))
    return marked
