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
(b) to (e) must give the same percentage and draw the same numbers, and the
three wheels the same numbers; at the default seed that percentage must be
71.78 over 82 386 spins, or the bench fails. Each figure
is the best of several rounds in one process, the figures timed in a new
random order every round; several whole runs, each in a process of its own
with an environment of random size, give the range. `make bench` builds the
probe module and the Cython modules, then runs this.

Builds of the module can be compared (`--variant before=DIR --variant
after=DIR`, each DIR holding a built Brindle_Daroror module): every run
copies each variant in turn, in a new random order, to the one folder that
all of them are imported from, so no variant gains or loses by where its
file lies. Without --variant, the installed module is the one variant.
"""

import argparse
import collections
import functools
import gc
import hashlib
import itertools
import json
import operator
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SETTINGS = (1, 1000, 100, 500)
DEFAULT_SEED = 20240601
# What the module gives at the default seed: a change that moves these is a
# change of the strategy or of the draws, not of its speed.
EXPECTED = {DEFAULT_SEED: {"value": 71.78, "spins": 82386}}
TIMES = {
    "a": "wheel alone, bare C loop",
    "a'": "wheel alone, deque(starmap)",
    "b": "module percentage",
    "c": "plain Python",
    "d": "plain Python, Cython",
    "e": "Cython with C types",
}
STRATEGIES = ("b", "c", "d", "e")
RATIOS = (("b", "a"), ("b", "a'"), ("c", "b"), ("d", "b"), ("e", "b"))
WHEELS = ("cheap", "randrange(37)", "randint(0, 36)")
# Per wheel: the cheap one shows the strategy's own cost most; with the two
# a host would write, the wheel is most of the time.
TARGETS = {
    "cheap": {("b", "a"): ("<=", 1.15), ("c", "b"): (">=", 10.0)},
    "randrange(37)": {("b", "a"): ("<=", 1.04)},
    "randint(0, 36)": {("b", "a"): ("<=", 1.04)},
}
MODULE = "Brindle_Daroror"
# Up to this many bytes of padding in each child's environment, which moves
# the start of its stack.
MAX_ENV_PADDING = 4096


def import_modules(cython_dir, module_dir):
    """The modules one run times; the host's stand-ins come first on the path,
    and the module under test before the installed one."""
    probe_dir = os.environ.get("BRINDLE_PROBE_DIR", ROOT / "build" / "probe")
    sys.path[:0] = [str(ROOT / "tests" / "fakehost"), str(ROOT / "bench"), str(cython_dir)]
    sys.path.insert(0, str(probe_dir))
    if module_dir is not None:
        sys.path.insert(0, str(module_dir))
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

    if module_dir is not None and Path(Brindle_Daroror.__file__).parent != Path(module_dir):
        raise SystemExit(f"{MODULE} came from {Brindle_Daroror.__file__}, not {module_dir}")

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
    """The spins one percentage draws, and a digest of the numbers drawn."""
    spin_wheel, _ = wheel.fresh()
    numbers = []

    def counting():
        number = spin_wheel()
        numbers.append(number)
        return number

    percentages.spin_wheel = counting
    strategy(*SETTINGS, None, True)
    return len(numbers), hashlib.sha256(bytes(numbers)).hexdigest()


def starmap_floor(spin_wheel, spins):
    collections.deque(itertools.starmap(spin_wheel, itertools.repeat((), spins)), maxlen=0)


def one_run(args):
    """Best-of-rounds times of every figure, for every wheel, in this process."""
    probe, percentages, strategies = import_modules(args.cython_dir, args.module_dir)
    order = random.Random()  # the timing order; the wheels reseed the shared generator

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
        spins, draws = count_spins(percentages, strategies["b"], wheel)
        floors = {"a": probe.call_n, "a'": starmap_floor}
        best = dict.fromkeys(TIMES, float("inf"))
        for _ in range(args.rounds):
            outcomes = {}
            keys = list(TIMES)
            order.shuffle(keys)
            for key in keys:
                spin_wheel, drawn = wheel.fresh()
                if key in floors:
                    seconds, _ = timed(functools.partial(floors[key], spin_wheel, spins))
                else:
                    percentages.spin_wheel = spin_wheel
                    seconds, value = timed(
                        functools.partial(strategies[key], *SETTINGS, None, True)
                    )
                    outcomes[key] = (value, drawn())
                best[key] = min(best[key], seconds)
            if len(set(outcomes.values())) != 1:
                raise SystemExit(f"{name} wheel: the percentages disagree: {outcomes}")
        report[name] = {"value": outcomes["b"][0], "spins": spins, "draws": draws, "seconds": best}
    json.dump(report, sys.stdout)


def wrong_figures(run, seed):
    """What is wrong with one run's figures: wheels that drew other numbers than
    the first, or a percentage or spin count other than the seed's known ones."""
    first = run[WHEELS[0]]
    wrong = [
        f"the {name} wheel drew other numbers than the {WHEELS[0]} wheel"
        for name in WHEELS[1:]
        if (run[name]["spins"], run[name]["draws"]) != (first["spins"], first["draws"])
    ]
    for key, expected in EXPECTED.get(seed, {}).items():
        wrong += [
            f"{name} wheel: {key} {run[name][key]}, not {expected}"
            for name in WHEELS
            if run[name][key] != expected
        ]
    return wrong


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


def misses(ratio, target):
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
            target = TARGETS[name].get((num, den))
            over = [target is not None and misses(v, target) for v in values]
            cells = "".join(f"{v:8.2f}{'!' if o else ' '}" for v, o in zip(values, over))
            line = f"{label:34}{cells}   {min(values):.2f}-{max(values):.2f}"
            if target is not None:
                line += f"   target {'≤' if target[0] == '<=' else '≥'} {target[1]:g}"
                if any(over):
                    line += f"   over target in {sum(over)} of {n} runs"
            print(line)


def print_summary(results):
    """(b)/(a) of each variant side by side, per wheel."""
    print()
    print("(b)/(a) by variant, range over the runs (median):")
    print(f"{'':12}" + "".join(f"{name:>24}" for name in WHEELS))
    for label, runs in results.items():
        cells = ""
        for name in WHEELS:
            values = [run[name]["seconds"]["b"] / run[name]["seconds"]["a"] for run in runs]
            cells += f"{min(values):>11.3f}-{max(values):.3f} ({statistics.median(values):.3f})"
        print(f"{label:12}{cells}")


def installed_module():
    """The installed module's file, found without importing it."""
    import importlib.util

    spec = importlib.util.find_spec(MODULE)
    if spec is None or spec.origin is None:
        raise SystemExit(f"{MODULE} is not installed; `make bench` installs it")
    return Path(spec.origin)


def variant_module(spec):
    """LABEL=DIR: the label and the module file built into DIR."""
    label, sep, folder = spec.partition("=")
    if not sep or not label:
        raise SystemExit(f"--variant wants LABEL=DIR, not {spec!r}")
    found = sorted(Path(folder).glob(f"{MODULE}.*"))
    found = [f for f in found if f.suffix in (".so", ".pyd")]
    if len(found) != 1:
        raise SystemExit(f"--variant {label}: want one built {MODULE} in {folder}, found {found}")
    return label, found[0]


def child_environment(rng):
    env = dict(os.environ)
    env["BENCH_ENV_PADDING"] = "x" * rng.randrange(MAX_ENV_PADDING + 1)
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--seed",
        type=int,
        default=DEFAULT_SEED,
        help=f"seed of the wheels; the figures are checked at {DEFAULT_SEED}",
    )
    parser.add_argument("--rounds", type=int, default=11, help="timings per figure in one run")
    parser.add_argument("--runs", type=int, default=5, help="whole runs, each in its own process")
    parser.add_argument("--cython-dir", type=Path, default=ROOT / "build" / "bench")
    parser.add_argument(
        "--variant",
        action="append",
        default=[],
        metavar="LABEL=DIR",
        help="a build of the module to compare (repeatable); default: the installed one",
    )
    parser.add_argument("--one-run", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--module-dir", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one_run:
        one_run(args)
        return

    variants = dict(variant_module(v) for v in args.variant) or {"module": installed_module()}
    print(f"Brindle_Daroror_Percentage{SETTINGS + (None, True)}")
    print(
        f"{args.runs} runs, each in its own process, each figure the best of {args.rounds}"
        " in a shuffled order"
    )
    if len(variants) > 1:
        print("variants, each run in a new order: " + ", ".join(variants))
    print(f"machine: {machine()}; load average {load()} at start")
    rng = random.Random()
    results = {label: [] for label in variants}
    with tempfile.TemporaryDirectory(prefix="bench-module-") as stage:
        for _ in range(args.runs):
            labels = list(variants)
            rng.shuffle(labels)
            for label in labels:
                source = variants[label]
                for old in Path(stage).iterdir():
                    old.unlink()
                shutil.copy2(source, Path(stage) / source.name)
                child = [sys.executable, __file__, "--one-run", "--seed", str(args.seed)]
                child += ["--rounds", str(args.rounds), "--cython-dir", str(args.cython_dir)]
                child += ["--module-dir", stage]
                out = subprocess.run(
                    child,
                    check=True,
                    stdout=subprocess.PIPE,
                    text=True,
                    env=child_environment(rng),
                ).stdout
                run = json.loads(out)
                wrong = wrong_figures(run, args.seed)
                if wrong:
                    raise SystemExit(f"variant {label}: " + "; ".join(wrong))
                results[label].append(run)
    for label, runs in results.items():
        if len(variants) > 1:
            print()
            print(f"== variant {label}: {variants[label]}")
        print_report(runs)
    if len(variants) > 1:
        print_summary(results)
    print()
    print(f"load average {load()} at the end; '!' marks a ratio over its target")


if __name__ == "__main__":
    main()
