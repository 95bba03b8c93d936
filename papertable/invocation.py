"""How this run was started: the interpreter to name, and the command that repeats a session."""

from __future__ import annotations

import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from papertable.host.formats import setting
from papertable.session import Settings

ROOT = Path(__file__).resolve().parent.parent
# The settings' defaults, which the replay command leaves out.
DEFAULTS = {"table": "paper", "base_unit": 1, "balance": 1000, "goal": 100, "max_loss": 500}
# Where only the balance is given, the goal and the max loss follow it: these shares of it.
GOAL_SHARE, MAX_LOSS_SHARE = 10, 2


def to_the_cent(value):
    """An amount rounded to the cent: an int where it is whole, as the host passes those."""
    cents = round(value * 100)
    return cents // 100 if cents % 100 == 0 else cents / 100


def defaults_for(balance) -> dict:
    """The settings' defaults at this balance: the goal a tenth of it, the max loss half."""
    return {
        **DEFAULTS,
        "balance": balance,
        "goal": to_the_cent(balance / GOAL_SHARE),
        "max_loss": to_the_cent(balance / MAX_LOSS_SHARE),
    }


DEFAULT_OUT = Path("papertable-out")
DEFAULT_TO = "player@paper-table.invalid"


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
    defaults = defaults_for(settings.balance)
    for name in DEFAULTS:
        default = DEFAULTS[name] if name == "balance" else defaults[name]
        if name == "table":
            text, default_text = settings.rules.name, default
        else:
            text, default_text = setting(getattr(settings, name)), setting(default)
        if text != default_text:
            words += [f"--{name.replace('_', '-')}", text]
    if command == "play":
        if settings.out != DEFAULT_OUT:
            words += ["--out", str(settings.out)]
        if settings.to_addr != DEFAULT_TO:
            words += ["--to", settings.to_addr]
        if settings.light:
            words += ["--light", setting(settings.light)]
        if settings.realtime:
            words.append("--realtime")
        if not settings.chart:
            words.append("--no-chart")
    return words
