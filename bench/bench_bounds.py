"""Cost of the paper table's bounded odds: states followed, time and peak memory per setting.

Each setting runs in a fresh interpreter, so its peak resident memory is its own.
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
    (100000, 10, 100000),  # a large balance against a small goal, at the default budget
    (100000, 10, 100000),  # and at 60 s, where the target is set in those terms
    (10**11, 10**9, 10**11),  # huge amounts on a short budget: it must stop in time
]
BUDGETS = {5: 60.0, 6: 5.0}  # seconds, by index into SETTINGS, in place of --budget

CHILD = """
import json, sys, time
sys.path.insert(0, {root!r})
from papertable.odds import bounds
settings, budget = {settings!r}, {budget!r}
b = bounds.solve(*settings, budget=budget)
try:
    import resource
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
except ImportError:  # Windows
    rss = None
print(json.dumps({{
    "states": b.states, "peak_states": b.peak_states, "spins": b.spins_followed,
    "merged": b.merged_states,
    "seconds": b.seconds, "rss": rss, "estimate": b.peak_bytes, "stopped": b.stopped,
    "low": b.probability.low, "high": b.probability.high,
}}))
"""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument(
        "--budget", type=float, default=20.0, help="seconds per setting (60 for the last)"
    )
    args = parser.parse_args()
    print(
        f"{'settings':<22}{'states':>11}{'merged':>11}{'held':>10}{'spins':>7}{'seconds':>9}"
        f"{'peak MB':>9}  chance of the goal"
    )
    for i, settings in enumerate(SETTINGS):
        budget = BUDGETS.get(i, args.budget)
        code = CHILD.format(root=str(ROOT), settings=settings, budget=budget)
        out = subprocess.run(
            [sys.executable, "-c", code], capture_output=True, text=True, check=True
        ).stdout
        r = json.loads(out)
        rss = f"{r['rss'] / 2**20:.0f}" if r["rss"] else "n/a"
        twice = SETTINGS.count(settings) > 1
        label = "/".join(f"{v:g}" for v in settings)
        if twice or i in BUDGETS:
            label += f", {budget:g} s"
        over = "  over budget!" if r["seconds"] > budget else ""
        print(
            f"{label:<22}{r['states']:>11}{r['merged']:>11}{r['peak_states']:>10}{r['spins']:>7}"
            f"{r['seconds']:>9.2f}{rss:>9}  [{r['low']:.7f}, {r['high']:.7f}] {r['stopped']}{over}"
        )


if __name__ == "__main__":
    main()
