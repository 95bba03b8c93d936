"""How this run was started: the interpreter to name, and the command that repeats a session."""

from __future__ import annotations

import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from papertable.settings import Settings, changed_options

ROOT = Path(__file__).resolve().parent.parent


def shell_line(words: list[str]) -> str:
    """The words as one line that this platform's shell reads back as the same words."""
    if os.name == "nt":
        return subprocess.list2cmdline(words)
    return shlex.join(words)


def interpreter(executable: str | None = None, cwd: Path | None = None) -> str:
    """How to name the running interpreter in a command typed in the current folder.

    Its bare name when that is what the search path finds, else its path,
    relative when it lies inside the current folder.
    """
    executable = executable or sys.executable
    cwd = Path.cwd() if cwd is None else cwd
    name = Path(executable).name
    found = shutil.which(name)
    if found and os.path.abspath(found) == os.path.abspath(executable):
        return name
    path = Path(os.path.abspath(executable))
    try:
        inside = path.relative_to(os.path.abspath(cwd))
    except ValueError:
        return str(path)
    # A bare name would be looked up on the search path instead.
    return str(inside) if len(inside.parts) > 1 else os.curdir + os.sep + str(inside)


def venv_interpreter() -> Path | None:
    """The interpreter of the checkout's `.venv`, which `make install` fills, if it exists."""
    for candidate in (ROOT / ".venv" / "bin" / "python", ROOT / ".venv" / "Scripts" / "python.exe"):
        if candidate.exists():
            return candidate
    return None


def replay_words(settings: Settings, command: str = "play") -> list[str]:
    words = [interpreter(), "-m", "papertable", command, "--seed", str(settings.seed)]
    return words + changed_options(settings, command)
