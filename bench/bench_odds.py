"""The odds engine against its floor: sessions per second on one core, and the default run.

The floor is a tight integer loop of the simulated session's rules in whole
quarters over a fixed array: the engine's generator (xoshiro256++, Lemire's
draw) inline, a settlement with no branch on the outcome, and nothing kept
but two counts (`_brindle_odds.floor`). The engine on one thread does
everything the figures need on top: its stream per block, the endings, the
spreads, the runs ahead and the distribution in whole units. Floor and engine
run in turn, pair by pair, so that a change in the machine's load falls on
both; each pair gives a ratio, and the lowest, the median and the highest are
printed. At the defaults every amount is a whole quarter (the engine's
integer path, the floor's own): there the engine must reach at least
MIN_RATIO of the floor's speed (the median pair), else the bench fails. A
second setting off that grid times the engine's path in doubles against the
same floor, for information. Then 10^8 sessions at the paper table's default
settings on 4 threads, and the peak memory of runs of growing size (a child
process each, so each peak is its own).
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

from papertable.host.tables import TABLES  # noqa: E402
from papertable.odds import engine  # noqa: E402

DEFAULTS = (1000, 100, 500)
OFF_GRID = (1000, 99.9, 500)  # a goal off the quarters: the engine plays in doubles
MIN_RATIO = 0.8  # the engine's least share of the floor's speed, in quarters

PEAK = """
import json, sys
from papertable.odds import engine
from papertable.host.tables import TABLES
engine.simulate(1000, 100, 500, variant=sys.argv[1], table=TABLES["paper"],
                sessions=int(sys.argv[2]), seed=1, threads=4)
try:
    import resource
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
except ImportError:
    print(-1)
"""


def best_of(runs: int, f) -> float:
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def load() -> str:
    if not hasattr(os, "getloadavg"):
        return "unknown"
    return ", ".join(f"{x:.2f}" for x in os.getloadavg())


def timed(f) -> float:
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


def paired(runs: int, floor, engine_run) -> tuple[list[float], list[float]]:
    """Floor and engine in turn, `runs` pairs: their times, pair by pair."""
    floors, engines = [], []
    for _ in range(runs):
        floors.append(timed(floor))
        engines.append(timed(engine_run))
    return floors, engines


def peak_rss_kib(variant: str, sessions: int) -> int:
    env = dict(os.environ, PYTHONPATH=str(ROOT))
    out = subprocess.run(
        [sys.executable, "-c", PEAK, variant, str(sessions)],
        capture_output=True,
        text=True,
        env=env,
        check=True,
    )
    return int(out.stdout.split()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sessions", type=int, default=2 * 10**6, help="per one-core timing")
    parser.add_argument(
        "--runs", type=int, default=7, help="pairs of timings (live: the best kept)"
    )
    parser.add_argument("--full", type=int, default=10**8, help="sessions of the default run")
    parser.add_argument("--threads", type=int, default=4, help="threads of the default run")
    args = parser.parse_args()
    odds = engine.load()
    print(f"machine: {platform.processor() or platform.machine()}, {os.cpu_count()} cores")
    print(f"load average: {load()}")
    n = args.sessions
    print(f"one core, {n} sessions, floor (at {DEFAULTS}) and engine in turn, {args.runs} pairs:")
    medians = {}
    for settings in (DEFAULTS, OFF_GRID):
        floors, engines = paired(
            args.runs,
            lambda: odds.floor(*DEFAULTS, n, 1),
            lambda s=settings: engine.simulate(
                *s, variant="simulated", sessions=n, seed=1, threads=1
            ),
        )
        ratios = sorted(f / e for f, e in zip(floors, engines))
        medians[settings] = statistics.median(ratios)
        print(
            f"  {settings}: floor {n / min(floors) / 1e6:.2f} M sessions/s (best),"
            f" engine, simulated {n / min(engines) / 1e6:.2f} M sessions/s (best);"
            f" engine / floor {ratios[0]:.2f} / {medians[settings]:.2f} / {ratios[-1]:.2f}"
            " (lowest / median / highest)"
        )
    table = TABLES["paper"]
    live = best_of(
        args.runs,
        lambda: engine.simulate(
            *DEFAULTS, variant="live", table=table, sessions=n, seed=1, threads=1
        ),
    )
    print(
        f"  {DEFAULTS}: engine, live (paper) {n / live / 1e6:.2f} M sessions/s (best of {args.runs})"
    )
    start = time.perf_counter()
    run = engine.simulate(
        *DEFAULTS, variant="simulated", sessions=args.full, seed=1, threads=args.threads
    )
    took = time.perf_counter() - start
    p = run.probability
    print(
        f"{args.full} sessions, {args.threads} threads: {took:.2f} s"
        f"  (p = {p.value:.6f}, 95 % {p.low:.6f} to {p.high:.6f})"
    )
    print(f"load average: {load()}")
    peaks = {s: peak_rss_kib("simulated", s) for s in (10**5, 10**6, 10**7)}
    print("peak RSS by sessions (KiB): " + json.dumps(peaks))
    ratio = medians[DEFAULTS]
    verdict = "holds" if ratio >= MIN_RATIO else "FAILS"
    print(f"engine / floor in quarters: {ratio:.2f} (at least {MIN_RATIO} needed): {verdict}")
    if ratio < MIN_RATIO:
        sys.exit(1)


if __name__ == "__main__":
    main()
