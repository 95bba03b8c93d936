"""Wall time and peak memory of the whole `analyse` command, against its targets.

Each setting runs as its own `papertable analyse` process with the default options on a
fixed number of threads, so its peak resident memory is its own (from `wait4`). A first,
untimed run compiles the package's bytecode, as any run after the first finds it. Exits
non-zero when a setting misses a target.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

THREADS = 4
SECONDS = 10.0  # at most, for one setting
GRID_SECONDS = 30.0  # at most, with --grid
PEAK_MB = 300.0  # below, for every setting

SETTINGS = [
    [],  # the defaults
    ["--balance", "7777", "--goal", "7.77", "--max-loss", "7000"],
    ["--balance", "50000", "--goal", "500", "--max-loss", "49000"],
    ["--goal", "0.05"],
    ["--table", "mini", "--goal", "1"],
    ["--table", "highroller", "--balance", "100000", "--goal", "10", "--max-loss", "100000"],
    ["--balance", "1e12", "--goal", "0.05", "--max-loss", "1e12"],
    ["--balance", "1e9", "--goal", "10", "--max-loss", "1e9"],
    ["--grid"],
]


def command(argv: list[str], out: str, threads: int) -> list[str]:
    return [
        sys.executable,
        "-m",
        "papertable",
        "analyse",
        *argv,
        "--seed",
        "1",
        "--threads",
        str(threads),
        "--out",
        out,
    ]


def measured(cmd: list[str], env: dict, cwd: str) -> tuple[float, float, int]:
    """Seconds, peak resident MB and exit status of one run."""
    began = time.perf_counter()
    proc = subprocess.Popen(
        cmd, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE
    )
    # wait4 gives this child's own peak, not the largest of every child so far.
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - began
    stderr = proc.stderr.read().decode(errors="replace") if proc.stderr else ""
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode:
        print(stderr, file=sys.stderr)
    return seconds, usage.ru_maxrss / 1024, proc.returncode


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=THREADS)
    args = parser.parse_args()
    env = dict(os.environ)
    env.pop("PYTHONDONTWRITEBYTECODE", None)  # a user's runs keep their bytecode
    env["OPENBLAS_NUM_THREADS"] = "1"
    missed = 0
    print(
        f"analyse on {args.threads} threads: at most {SECONDS:g} s ({GRID_SECONDS:g} s with "
        f"--grid), peak below {PEAK_MB:g} MB"
    )
    with tempfile.TemporaryDirectory() as tmp:
        # Outside the checkout, so the installed package runs.
        warm = command(["--sessions", "1000", "--budget", "0"], tmp, args.threads)
        subprocess.run(warm, env=env, cwd=tmp, stdout=subprocess.DEVNULL, check=True)
        for argv in SETTINGS:
            seconds, peak, status = measured(command(argv, tmp, args.threads), env, tmp)
            limit = GRID_SECONDS if "--grid" in argv else SECONDS
            ok = status == 0 and seconds <= limit and peak < PEAK_MB
            missed += not ok
            name = " ".join(argv) or "(defaults)"
            print(
                f"  {name:62s} {seconds:6.2f} s  {peak:6.0f} MB  "
                f"{'ok' if ok else 'MISSED' if status == 0 else f'FAILED ({status})'}",
                flush=True,
            )
    if missed:
        print(f"{missed} setting(s) missed a target")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
