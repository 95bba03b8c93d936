"""How a session ends, in the words every figure, report and chart uses.

The engine's own names for the guard that failed, so the endings it counts are
these keys too.
"""

GOAL = "goal"  # the list emptied or the (booked) balance reached the target
FLOOR = "loss floor"  # the next stake would take the (booked) balance below the floor
LIMIT = "table limit"  # live: the list's two ends above the dozen limit
ENDINGS = (GOAL, FLOOR, LIMIT)
NO_FIRST_BET = "no first bet"  # live: every session ends before its first bet
OPEN = "open"  # a bar of the mass the guaranteed ranges did not follow to its end
# Where a counted result ends, for the engine's bars: it counts results, not endings.
AHEAD, BEHIND, EVEN = "ahead", "behind", "even"
