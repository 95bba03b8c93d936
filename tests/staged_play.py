"""`python -m papertable ARGS`, held at chosen moments, for tests that kill it or race it.

Run as a script with the arguments of the command line. The environment
variable STAGES holds a JSON object:

- "signals": a folder; each moment reached is announced by a file in it,
  named after the moment and this process's id;
- "pause": "save_data" holds the play just before the host stores the record
  (the statistics lists have been handed over), "write:TEXT" in the middle of
  the first write of a file whose name contains TEXT (half of that write is
  on disk, flushed). The play announces "paused" and sleeps until killed;
- "barrier": N, and "at": a list of "start" (before the command line runs)
  and "save_data": at each, the play waits until N plays have arrived there
  (or ended: it announces "ended" as it does).
"""

import builtins
import io
import json
import os
import sys
import time
from pathlib import Path

STAGES = json.loads(os.environ["STAGES"])
SIGNALS = Path(STAGES["signals"])
WAIT = 120.0  # the test kills a paused play long before this


def announce(moment: str) -> None:
    (SIGNALS / f"{moment}-{os.getpid()}").touch()


def pause() -> None:
    announce("paused")
    time.sleep(WAIT)
    os._exit(3)  # never reached in a passing test: the play was to be killed


def pids(moment: str) -> set[str]:
    return {p.name.rsplit("-", 1)[1] for p in SIGNALS.glob(f"{moment}-*")}


def barrier(moment: str) -> None:
    if moment not in STAGES.get("at", ()):
        return
    announce(moment)
    deadline = time.monotonic() + WAIT
    # A play that ended before it got here waits for nobody: it is counted too.
    while len(pids(moment) | pids("ended")) < STAGES["barrier"]:
        if time.monotonic() > deadline:
            sys.exit(f"staged play: the others never reached {moment}")
        time.sleep(0.01)


class HalfWrite:
    """A file whose first write stops halfway, flushed, and pauses the play."""

    def __init__(self, f):
        self._f = f

    def write(self, data):
        if not data:
            return 0
        self._f.write(data[: max(1, len(data) // 2)])
        self._f.flush()
        pause()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return self._f.__exit__(*exc)

    def __iter__(self):
        return iter(self._f)

    def __getattr__(self, name):
        return getattr(self._f, name)


def pause_in_writes(text: str) -> None:
    real_open = builtins.open

    def watching_open(file, mode="r", *args, **kwargs):
        f = real_open(file, mode, *args, **kwargs)
        writing = any(c in mode for c in "wxa+")
        if writing and isinstance(file, (str, os.PathLike)) and text in os.path.basename(file):
            return HalfWrite(f)
        return f

    # pathlib opens through io.open, the same function as builtins.open.
    builtins.open = io.open = watching_open


def main() -> int:
    from papertable.cli import main as cli_main
    from papertable.host.paper_host import Host

    pause_at = STAGES.get("pause", "")
    if pause_at.startswith("write:"):
        pause_in_writes(pause_at.removeprefix("write:"))
    real_save_data = Host.save_data

    def save_data(self, record):
        barrier("save_data")
        if pause_at == "save_data":
            pause()
        return real_save_data(self, record)

    Host.save_data = save_data
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="backslashreplace")
    try:
        barrier("start")
        return cli_main(sys.argv[1:])
    finally:
        announce("ended")


if __name__ == "__main__":
    sys.exit(main())
