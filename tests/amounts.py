"""Amounts in the shapes a player types them, for the engine's random settings."""

import random


def styled(rng: random.Random, x: float) -> float | int:
    """The amount whole, to the cent, or off the cent grid."""
    kind = rng.randrange(4)
    if kind == 0:
        return int(x) or 1
    if kind == 1:
        return round(x, 2) or 0.01
    if kind == 2:
        return round(x, rng.randrange(3, 7)) or x
    return x
