"""What a session does to the player's money, from the spread of its purse's result.

The chance to end ahead or behind, the typical amount of each (the median of
those sessions), the lowest result and how often the purse ends below the
loss floor: the figures a player reads first.
"""

from __future__ import annotations

from papertable.figure import BOUNDS, ESTIMATE, EXACT, Figure
from papertable.figures import Purse
from papertable.spread import CENT, Results


def typical(res: Results, keep) -> Figure | None:
    """The median result of the sessions `keep` accepts, None when there are none."""
    pairs = [(v, w) for v, w in zip(res.values, res.weights, strict=True) if keep(v) and w > 0]
    if not pairs:
        return None
    values, weights = [v for v, _ in pairs], [w for _, w in pairs]
    if res.source == ESTIMATE:
        part = Results(values, weights, ESTIMATE, sessions=round(sum(weights)))
        fig = part.quantile(0.5)
        # Worked out from the same run of sessions as every other estimate.
        return Figure.estimate(fig.value, fig.low, fig.high, res.sessions)
    total = sum(weights)
    return Results(values, [w / total for w in weights], EXACT).quantile(0.5)


def purse(res: Results, max_loss: float) -> Purse | None:
    """The purse's figures; None where part of the sessions was not followed to its end."""
    if res.source == BOUNDS or not res.values:
        return None
    worst = res.values[0]
    if res.source == ESTIMATE:
        lowest = Figure.estimate(worst, worst, worst, res.sessions)
    else:
        lowest = Figure.exact(worst)
    return Purse(
        ahead=res.chance(lambda v: v > CENT),
        ahead_typical=typical(res, lambda v: v > CENT),
        behind=res.chance(lambda v: v < -CENT),
        behind_typical=typical(res, lambda v: v < -CENT),
        worst=lowest,
        past_max_loss=res.chance(lambda v: v < -max_loss - CENT),
    )
