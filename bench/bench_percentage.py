"""Cost of Brindle_Daroror_Percentage against the floor set by the wheel itself.

On one seeded sequence of winning numbers, measures
  (a) the wheel alone, called from a C loop as many times as (b) called it;
  (b) Brindle_Daroror_Percentage(1, 1000, 100, 500, None, True);
  (c) the same simulator and percentage written in plain Python;
and prints the three times and the ratios (b)/(a) and (c)/(b).
Each figure is the best of several rounds.
"""

import argparse
import collections
import gc
import itertools
import operator
import random
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "fakehost"))  # the stand-in host modules

import Brindle_Daroror  # noqa: E402
import Percentages  # noqa: E402

SETTINGS = (1, 1000, 100, 500)


def make_wheel(sequence):
    """A cheap wheel: a closure over a precomputed sequence of numbers."""
    next_number = iter(sequence).__next__

    def spin_wheel():
        return next_number()

    return spin_wheel


# The plain-Python version, as a host's strategy author would write it.
def Simulator(base_unit, initial_balance, goal, max_loss):
    balance = round(initial_balance, 2)
    Labouchere = [round(goal / 10, 2) for _ in range(10)]
    covered = [
        1,
        2,
        4,
        5,
        7,
        8,
        10,
        11,
        13,
        14,
        16,
        17,
        19,
        20,
        22,
        23,
        25,
        26,
        28,
        29,
        31,
        32,
        34,
        35,
    ]
    while (
        len(Labouchere) > 0
        and balance < initial_balance + goal
        and balance >= initial_balance - max_loss + 2 * (Labouchere[0] + Labouchere[-1])
    ):
        bet_amount = 2 * (Labouchere[0] + Labouchere[-1])
        balance = round(balance - bet_amount, 2)
        result = Percentages.spin_wheel()
        if result in covered:
            if len(Labouchere) >= 2:
                Labouchere.pop(0)
                Labouchere.pop(-1)
            else:
                Labouchere.pop(0)
            balance += 3 * bet_amount / 2
        elif bet_amount <= 4 * goal:
            Labouchere.append(bet_amount)
        else:
            Labouchere.append(round(bet_amount / 2, 2))
            Labouchere.append(round(bet_amount, 2) - Labouchere[-1])
    if len(Labouchere) == 0 or balance >= initial_balance + goal:
        return "yes"
    return "no"


def Percentage(base_unit, initial_balance, goal, max_loss, username, quiet):
    if not quiet:
        print("Please wait while calculating the probability ...")
    result = 0
    repetition = 10000
    for _ in range(repetition):
        result = result + (Simulator(base_unit, initial_balance, goal, max_loss) == "yes")
    return round(result * 100 / repetition, 2)


def timed(fn):
    # As timeit does: no collection in the timed stretch.
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        start = time.perf_counter()
        value = fn()
        return time.perf_counter() - start, value
    finally:
        if gc_was_enabled:
            gc.enable()


def run_percentage(percentage, sequence):
    """Times one percentage over a fresh wheel; returns (seconds, value, spins)."""
    it = iter(sequence)
    next_number = it.__next__

    def spin_wheel():
        return next_number()

    Percentages.spin_wheel = spin_wheel
    seconds, value = timed(lambda: percentage(*SETTINGS, None, True))
    return seconds, value, len(sequence) - operator.length_hint(it)


def run_floor(sequence, spins):
    wheel = make_wheel(sequence)
    seconds, _ = timed(
        lambda: collections.deque(itertools.starmap(wheel, itertools.repeat((), spins)), maxlen=0)
    )
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    sequence = [rng.randrange(37) for _ in range(1_000_000)]

    best_a = best_b = best_c = float("inf")
    spins = None
    for _ in range(args.rounds):
        seconds_b, value_b, spins_b = run_percentage(
            Brindle_Daroror.Brindle_Daroror_Percentage, sequence
        )
        seconds_c, value_c, spins_c = run_percentage(Percentage, sequence)
        if (value_b, spins_b) != (value_c, spins_c):
            raise SystemExit(
                f"module and plain Python disagree: {value_b} over {spins_b} spins, "
                f"{value_c} over {spins_c} spins"
            )
        spins = spins_b
        best_a = min(best_a, run_floor(sequence, spins))
        best_b = min(best_b, seconds_b)
        best_c = min(best_c, seconds_c)

    print(
        f"Brindle_Daroror_Percentage{SETTINGS + (None, True)} = {value_b}, "
        f"{spins} spins, best of {args.rounds}"
    )
    print(f"(a) wheel alone, C loop   {best_a * 1e3:9.2f} ms")
    print(f"(b) module percentage     {best_b * 1e3:9.2f} ms")
    print(f"(c) plain Python          {best_c * 1e3:9.2f} ms")
    print(f"(b)/(a) = {best_b / best_a:.2f}   (target at most 1.3)")
    print(f"(c)/(b) = {best_c / best_b:.1f}   (target at least 10)")


if __name__ == "__main__":
    main()
