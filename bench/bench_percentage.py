"""Cost of Brindle_Daroror_Percentage against the wheel's own cost and against its peers.

For each of three wheels (a cheap one, a closure over a seeded sequence of
numbers, and the two a host would write, random.randrange(37) and
random.randint(0, 36), seeded), measures over the same winning numbers:
  (a)  the wheel alone, called from a bare C loop as many times as (b) called it;
  (a') the same through deque(starmap(wheel, repeat((), n)), maxlen=0);
  (b)  Brindle_Daroror_Percentage(1, 1000, 100, 500, None, True);
  (c)  the same simulator and percentage in plain Python (plain_strategy.py);
  (d)  that file compiled unchanged with Cython;
  (e)  the Cython version with C type declarations (typed_strategy.pyx).
(b) to (e) must give the same percentage and draw the same numbers. Each figure
is the best of several rounds in one process; several whole runs, each in a
process of its own, give the range. `make bench` builds the probe module and
the Cython modules, then runs this.
"""

import argparse
import collections
import functools
import gc
import itertools
import json
import operator
import os
import platform
import random
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SETTINGS = (1, 1000, 100, 500)
TIMES = {
    "a": "wheel alone, bare C loop",
    "a'": "wheel alone, deque(starmap)",
    "b": "module percentage",
    "c": "plain Python",
    "d": "plain Python, Cython",
    "e": "Cython with C types",
}
STRATEGIES = ("b", "c", "d", "e")
# Targets hold for the cheap wheel, where the strategy's own cost shows most.
TARGETS = {("b", "a"): ("<=", 1.3), ("c", "b"): (">=", 10.0)}
RATIOS = (("b", "a"), ("b", "a'"), ("c", "b"), ("d", "b"), ("e", "b"))
WHEELS = ("cheap", "randrange(37)", "randint(0, 36)")


def import_modules(cython_dir):
    """The modules one run times; the host's stand-ins come first on the path."""
    probe_dir = os.environ.get("BRINDLE_PROBE_DIR", ROOT / "build" / "probe")
    sys.path[:0] = [str(ROOT / "tests" / "fakehost"), str(ROOT / "bench"), str(cython_dir)]
    sys.path.insert(0, str(probe_dir))
    try:
        import _brindle_probe
    except ImportError as e:
        raise SystemExit(f"_brindle_probe not found in {probe_dir}; `make bench` builds it") from e
    try:
        import cython_plain
        import cython_typed
    except ImportError as e:
        raise SystemExit(
            f"Cython modules not found in {cython_dir}; `make bench` builds them"
        ) from e
    import plain_strategy

    import Brindle_Daroror
    import Percentages

    strategies = {
        "b": Brindle_Daroror.Brindle_Daroror_Percentage,
        "c": plain_strategy.Percentage,
        "d": cython_plain.Percentage,
        "e": cython_typed.Percentage,
    }
    return _brindle_probe, Percentages, strategies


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


class CheapWheel:
    """A closure over a precomputed sequence; `spins` counts what was drawn."""

    def __init__(self, seed):
        rng = random.Random(seed)
        self.sequence = [rng.randrange(37) for _ in range(1_000_000)]

    def fresh(self):
        it = iter(self.sequence)
        next_number = it.__next__

        def spin_wheel():
            return next_number()

        return spin_wheel, lambda: len(self.sequence) - operator.length_hint(it)


class HostWheel:
    """One of the module-level `random` functions, reseeded for every timing."""

    def __init__(self, seed, spin_wheel):
        self.seed = seed
        self.spin_wheel = spin_wheel

    def fresh(self):
        random.seed(self.seed)
        # The generator's state afterwards proves the same draws were made.
        return self.spin_wheel, random.getstate


def count_spins(percentages, strategy, wheel):
    spin_wheel, _ = wheel.fresh()
    spins = 0

    def counting():
        nonlocal spins
        spins += 1
        return spin_wheel()

    percentages.spin_wheel = counting
    strategy(*SETTINGS, None, True)
    return spins


def starmap_floor(spin_wheel, spins):
    collections.deque(itertools.starmap(spin_wheel, itertools.repeat((), spins)), maxlen=0)


def one_run(args):
    """Best-of-rounds times of every figure, for every wheel, in this process."""
    probe, percentages, strategies = import_modules(args.cython_dir)

    def randrange_wheel():
        return random.randrange(37)

    def randint_wheel():
        return random.randint(0, 36)

    wheels = {
        "cheap": CheapWheel(args.seed),
        "randrange(37)": HostWheel(args.seed, randrange_wheel),
        "randint(0, 36)": HostWheel(args.seed, randint_wheel),
    }
    report = {}
    for name, wheel in wheels.items():
        spins = count_spins(percentages, strategies["b"], wheel)
        best = dict.fromkeys(TIMES, float("inf"))
        for _ in range(args.rounds):
            outcomes = {}
            for key in STRATEGIES:
                spin_wheel, drawn = wheel.fresh()
                percentages.spin_wheel = spin_wheel
                seconds, value = timed(functools.partial(strategies[key], *SETTINGS, None, True))
                best[key] = min(best[key], seconds)
                outcomes[key] = (value, drawn())
            if len(set(outcomes.values())) != 1:
                raise SystemExit(f"{name} wheel: the percentages disagree: {outcomes}")
            spin_wheel, _ = wheel.fresh()
            seconds, _ = timed(functools.partial(probe.call_n, spin_wheel, spins))
            best["a"] = min(best["a"], seconds)
            spin_wheel, _ = wheel.fresh()
            seconds, _ = timed(functools.partial(starmap_floor, spin_wheel, spins))
            best["a'"] = min(best["a'"], seconds)
        report[name] = {"value": outcomes["b"][0], "spins": spins, "seconds": best}
    json.dump(report, sys.stdout)


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as f:
            model = next(
                line.split(":", 1)[1].strip() for line in f if line.startswith("model name")
            )
    except (OSError, StopIteration):
        pass
    return f"{model}, {os.cpu_count()} CPUs, CPython {platform.python_version()}"


def load():
    if not hasattr(os, "getloadavg"):
        return "n/a"
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def misses(ratio, key):
    target = TARGETS.get(key)
    if target is None:
        return False
    op, bound = target
    return ratio > bound if op == "<=" else ratio < bound


def print_report(runs):
    n = len(runs)
    cols = "".join(f"{'run ' + str(i + 1):>9}" for i in range(n))
    for name in WHEELS:
        first = runs[0][name]
        print()
        print(f"{name} wheel: {first['value']} %, {first['spins']} spins")
        print(f"{'':34}{cols}   range")
        for key, label in TIMES.items():
            ms = [run[name]["seconds"][key] * 1e3 for run in runs]
            cells = "".join(f"{x:9.2f}" for x in ms)
            print(f"{'(' + key + ') ' + label:34}{cells}   {min(ms):.2f}-{max(ms):.2f} ms")
        share = [100 * run[name]["seconds"]["a"] / run[name]["seconds"]["b"] for run in runs]
        cells = "".join(f"{x:8.0f}%" for x in share)
        print(f"{'wheel share of (b), (a)/(b)':34}{cells}   {min(share):.0f}-{max(share):.0f} %")
        for num, den in RATIOS:
            values = [run[name]["seconds"][num] / run[name]["seconds"][den] for run in runs]
            label = f"({num})/({den})"
            target = TARGETS.get((num, den)) if name == "cheap" else None
            over = [target is not None and misses(v, (num, den)) for v in values]
            cells = "".join(f"{v:8.2f}{'!' if o else ' '}" for v, o in zip(values, over))
            line = f"{label:34}{cells}   {min(values):.2f}-{max(values):.2f}"
            if target is not None:
                line += f"   target {'≤' if target[0] == '<=' else '≥'} {target[1]:g}"
                if any(over):
                    line += f"   over target in {sum(over)} of {n} runs"
            print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--rounds", type=int, default=11, help="timings per figure in one run")
    parser.add_argument("--runs", type=int, default=5, help="whole runs, each in its own process")
    parser.add_argument("--cython-dir", type=Path, default=ROOT / "build" / "bench")
    parser.add_argument("--one-run", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one_run:
        one_run(args)
        return

    print(f"Brindle_Daroror_Percentage{SETTINGS + (None, True)}")
    print(f"{args.runs} runs, each in its own process, each figure the best of {args.rounds}")
    print(f"machine: {machine()}; load average {load()} at start")
    child = [sys.executable, __file__, "--one-run", "--seed", str(args.seed)]
    child += ["--rounds", str(args.rounds), "--cython-dir", str(args.cython_dir)]
    runs = []
    for _ in range(args.runs):
        out = subprocess.run(child, check=True, stdout=subprocess.PIPE, text=True).stdout
        runs.append(json.loads(out))
    print_report(runs)
    print()
    print(f"load average {load()} at the end; '!' marks a ratio over its target")


if __name__ == "__main__":
    main()
