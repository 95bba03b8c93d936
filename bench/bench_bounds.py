"""Cost of the paper table's bounded odds: work, states followed, time and peak memory per setting.

The budgets are of work, so everything but the time and the memory is the same on any
machine. Each setting runs in a fresh interpreter, so its peak resident memory is its own.
"""

import argparse
import json
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

SETTINGS = [
    (1000, 100, 500),  # the paper table's defaults
    (1000, 33, 500),
    (5000, 50, 2500),
    (7000, 100, 7000),  # beyond the exact search
    (100000, 10, 100000),  # a large balance against a small goal, at the bench's 20 units
    (100000, 10, 100000),  # and at 60 units
    (10**11, 10**9, 10**11),  # huge amounts on a short budget: it must stop within it
]
BUDGETS = {5: 60.0, 6: 5.0}  # units of work, by index into SETTINGS, in place of --budget
# The live session at a table: settings and the table's name.
LIVE_SETTINGS = [
    ((1000, 100, 500), "paper"),
    ((1000, 33, 500), "paper"),
    ((5000, 50, 2500), "paper"),  # beyond the live exact search: the purse adds states
    ((100000, 10, 100000), "paper"),
    ((5000, 500, 2500), "mini"),  # the dozen limit ends most sessions
]

CHILD = """
import json, sys, time
sys.path.insert(0, {root!r})
from papertable.odds import bounds, live, live_bounds
from papertable.host.tables import TABLES
settings, budget, table = {settings!r}, {budget!r}, {table!r}
began = time.perf_counter()
if table is None:
    b = bounds.solve(*settings, budget=budget)
    held, merged = b.peak_states, b.merged_states
else:
    rules = TABLES[table]
    at = live.Table(rules.chips_cents, rules.limits[5], rules.corner_limit_cents)
    b = live_bounds.solve(*settings, at, budget=budget)
    held, merged = 0, 0
seconds = time.perf_counter() - began
print(json.dumps({{
    "states": b.states, "peak_states": held, "spins": b.spins_followed,
    "merged": merged, "work": b.work,
    "seconds": seconds, "rss": b.peak_memory, "estimate": b.peak_bytes, "stopped": b.stopped,
    "low": b.probability.low, "high": b.probability.high,
}}))
"""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument(
        "--budget", type=float, default=20.0, help="units of work per setting (60, 5 for two)"
    )
    args = parser.parse_args()
    print(
        f"{'settings':<24}{'states':>11}{'merged':>11}{'held':>10}{'spins':>7}{'work':>8}"
        f"{'seconds':>9}{'peak MB':>9}  chance of the goal"
    )
    rows = [(s, BUDGETS.get(i, args.budget), None) for i, s in enumerate(SETTINGS)]
    rows += [(s, args.budget, table) for s, table in LIVE_SETTINGS]
    for settings, budget, table in rows:
        code = CHILD.format(root=str(ROOT), settings=settings, budget=budget, table=table)
        out = subprocess.run(
            [sys.executable, "-c", code], capture_output=True, text=True, check=True
        ).stdout
        r = json.loads(out)
        rss = f"{r['rss'] / 2**20:.0f}" if r["rss"] else "n/a"
        label = "/".join(f"{v:g}" for v in settings)
        if table is not None:
            label += f" live, {table}"
        elif SETTINGS.count(settings) > 1 or budget != args.budget:
            label += f", {budget:g} units"
        print(
            f"{label:<24}{r['states']:>11}{r['merged']:>11}{r['peak_states']:>10}{r['spins']:>7}"
            f"{r['work']:>8.2f}{r['seconds']:>9.2f}{rss:>9}  [{r['low']:.7f}, {r['high']:.7f}] "
            f"{r['stopped']}"
        )


if __name__ == "__main__":
    main()
