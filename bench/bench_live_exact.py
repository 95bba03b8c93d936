"""The live session's exact search and guaranteed ranges: states per second, peak memory.

The exact search (`_brindle_odds.live_exact`) runs at settings of growing size at
the three tables, each in a child process so each peak memory is its own: the
states it settled, its states per second (best of three), the peak of its own
tables and of the process. Then the guaranteed ranges of the live session at
the settings the exact search cannot take, at the default budget. The Python
search the engine replaced settled about 27,000 states a second on the machine
of docs/benchmark.md (250,000 states in 9.3 s at the paper table, 7777 / 7.77 /
7000); the ratio to that figure is printed beside each rate.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PYTHON_STATES_PER_SECOND = 27_000

CASES = [
    ("paper", (1000, 33, 500)),  # states that come back to each other
    ("highroller", (2000, 90, 2000)),
    ("paper", (12, 0.9, 10)),
    ("mini", (5000, 1, 2500)),  # up to the memory limit
    ("paper", (7777, 7.77, 7000)),  # up to a group too large to solve together
]

CHILD = """
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
from papertable.host.tables import TABLES
from papertable.odds import engine, live
name, settings = sys.argv[2], json.loads(sys.argv[3])
rules = TABLES[name]
table = live.Table.of(rules)
best = None
for _ in range(3):
    start = time.perf_counter()
    run = engine.load().live_exact(*live.rules(*settings, table), live.MAX_STATES,
                                   live.MAX_BYTES, None)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * (1 if sys.platform == "darwin" else 1024)
print(json.dumps({"stopped": run["stopped"], "states": run["states"], "seconds": best,
                  "tables": run["peak_bytes"], "peak": peak}))
"""

RANGES = """
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
from papertable.host.tables import TABLES
from papertable.odds import live, live_bounds
name, settings = sys.argv[2], json.loads(sys.argv[3])
rules = TABLES[name]
table = live.Table.of(rules)
start = time.perf_counter()
b = live_bounds.solve(*settings, table)
took = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * (1 if sys.platform == "darwin" else 1024)
print(json.dumps({"states": b.states, "seconds": took, "stopped": b.stopped, "peak": peak,
                  "width": b.probability.high - b.probability.low}))
"""


def child(code: str, name: str, settings) -> dict:
    out = subprocess.run(
        [sys.executable, "-c", code, str(ROOT), name, json.dumps(settings)],
        check=True,
        capture_output=True,
        text=True,
        env=os.environ,
    )
    return json.loads(out.stdout)


def main() -> None:
    print("live exact search (one thread):")
    for name, settings in CASES:
        r = child(CHILD, name, settings)
        rate = r["states"] / r["seconds"]
        shown = " / ".join(f"{v:g}" for v in settings)
        print(
            f"  {name:10s} {shown:18s} {r['states']:8d} states  {r['stopped']:6s} "
            f"{r['seconds']:6.3f} s  {rate / 1e3:7.0f} k states/s "
            f"({rate / PYTHON_STATES_PER_SECOND:5.1f} x the Python search)  "
            f"tables {r['tables'] / 2**20:5.1f} MB, process {r['peak'] / 2**20:5.0f} MB"
        )
    print("live guaranteed ranges (default budget):")
    for name, settings in CASES[-2:]:
        r = child(RANGES, name, settings)
        shown = " / ".join(f"{v:g}" for v in settings)
        print(
            f"  {name:10s} {shown:18s} {r['states']:8d} states  {r['stopped']:12s} "
            f"{r['seconds']:6.2f} s  goal's range {r['width']:.2e} wide, "
            f"process {r['peak'] / 2**20:5.0f} MB"
        )


if __name__ == "__main__":
    main()
