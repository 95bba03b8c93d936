"""Running the paper table's command line in a fresh interpreter, and reading what it shows."""

import locale
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def cli_env(**extra):
    env = dict(os.environ)
    env["PYTHONPATH"] = str(ROOT)
    env.update(extra)
    return env


# Sessions per estimate of the engine in the tests: enough to check figures, quick to run.
TEST_SESSIONS = 20000


def quick(args):
    """`analyse` with a small sample unless the test chooses one; the default is for people."""
    args = [str(a) for a in args]
    if "analyse" in args and not any(a.startswith("--sessions") for a in args):
        args += ["--sessions", str(TEST_SESSIONS)]
    return args


def run_cli(*args, cwd=ROOT, code=None, raw=False, **kwargs):
    """`python -m papertable ARGS`, or `python -c CODE ARGS`, in a fresh interpreter.

    `raw` keeps carriage returns as written instead of reading them as line ends.
    """
    start = ["-c", code] if code else ["-m", "papertable"]
    args = quick(args)
    proc = subprocess.run(
        [sys.executable, *start, *map(str, args)],
        cwd=cwd,
        env=kwargs.pop("env", None) or cli_env(),
        capture_output=True,
        timeout=300,
        **kwargs,
    )
    for name in ("stdout", "stderr"):
        # Piped, the child writes in the platform's encoding (cp1252 on a Western Windows).
        text = getattr(proc, name).decode(locale.getpreferredencoding(False))
        setattr(proc, name, text if raw else text.replace("\r\n", "\n").replace("\r", "\n"))
    return proc


def screen(raw: str) -> list[str]:
    """The lines a terminal shows for `raw`: a carriage return goes back to the line's start."""
    lines, line, col = [], [], 0
    for ch in raw:
        if ch == "\n":
            lines.append("".join(line).rstrip())
            line, col = [], 0
        elif ch == "\r":
            col = 0
        else:
            line[col : col + 1] = [ch]
            col += 1
    return lines + (["".join(line).rstrip()] if line else [])


# For code run in a fresh interpreter: a stream that says it is a terminal.
TERMINAL = """
import sys

class Terminal:
    def __init__(self, stream):
        self.stream = stream
    def isatty(self):
        return True
    def __getattr__(self, name):
        return getattr(self.stream, name)
"""
