"""The exact search of the simulated session: states per second, time and peak memory per
setting, beside the plain-Python recursion with Fractions that the tests keep as their
oracle (the search the product had before the engine's).

The engine counts the states it follows summed over the spins (a state met after
different numbers of spins counts once for each); the recursion counts distinct states.
So both are set side by side on the same settings as distinct states per second too.
Each setting runs in a fresh interpreter, so its peak resident memory is its own.
"""

import json
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

SETTINGS = [
    (1000, 100, 500),  # the paper table's defaults
    (5000, 50, 2500),  # about 25 000 distinct states
    (6000, 50, 3000),  # about 97 000
    (7000, 100, 7000),  # beyond the recursion's 250 000 states
    (8000, 50, 4000),  # some 6 million states followed
    (7777, 7.77, 7000),  # beyond the search: its memory stops it
    (50000, 500, 49000),
]
ORACLE = {(1000, 100, 500), (5000, 50, 2500), (6000, 50, 3000)}  # small enough for it

CHILD = """
import json, sys, time
sys.path.insert(0, {root!r})
sys.path.insert(0, {tests!r})
from papertable.odds import exact, memory
settings, oracle = {settings!r}, {oracle!r}
out = {{}}
began = time.perf_counter()
try:
    odds = exact.solve(*settings)
    out.update(states=odds.states, chance=odds.probability, peak=odds.peak_bytes, why="")
except exact.ExactUnavailable as exc:
    out.update(states=None, chance=None, peak=None, why=str(exc))
out["seconds"] = time.perf_counter() - began
out["rss"] = memory.peak_bytes()
if oracle:
    import exact_model
    began = time.perf_counter()
    model = exact_model.solve(*settings)
    out["oracle_seconds"] = time.perf_counter() - began
    out["distinct"] = model.states
print(json.dumps(out))
"""


def main() -> None:
    print(
        f"{'settings':<20}{'states':>10}{'seconds':>9}{'states/s':>12}{'peak MB':>9}"
        f"{'distinct':>10}{'engine/s':>11}{'Python/s':>10}{'ratio':>7}  chance of the goal"
    )
    for settings in SETTINGS:
        code = CHILD.format(
            root=str(ROOT),
            tests=str(ROOT / "tests"),
            settings=settings,
            oracle=settings in ORACLE,
        )
        out = subprocess.run(
            [sys.executable, "-c", code], capture_output=True, text=True, check=True
        ).stdout
        r = json.loads(out)
        label = "/".join(f"{v:g}" for v in settings)
        rss = f"{r['rss'] / 2**20:.0f}" if r["rss"] else "n/a"
        seconds = r["seconds"]
        if r["states"] is None:
            print(f"{label:<20}{'':>10}{seconds:>9.2f}{'':>12}{rss:>9}  {r['why']}")
            continue
        rate = r["states"] / seconds
        line = f"{label:<20}{r['states']:>10}{seconds:>9.3f}{rate:>12.0f}{rss:>9}"
        if "distinct" in r:
            mine = r["distinct"] / seconds
            theirs = r["distinct"] / r["oracle_seconds"]
            line += f"{r['distinct']:>10}{mine:>11.0f}{theirs:>10.0f}{mine / theirs:>7.0f}"
        else:
            line += f"{'':>38}"
        print(f"{line}  {r['chance']:.10f}")


if __name__ == "__main__":
    main()
