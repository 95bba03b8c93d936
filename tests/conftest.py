import locale
import os
import subprocess
import sys
import textwrap
import time
from pathlib import Path, PureWindowsPath

import pytest
from hypothesis import settings as hypothesis_settings

# CI replays one fixed set of examples (and keeps no example database), so a
# green run is reproducible; local runs keep exploring new examples.
hypothesis_settings.register_profile("ci", derandomize=True, database=None)
if os.environ.get("CI"):
    hypothesis_settings.load_profile("ci")

FAKEHOST = Path(__file__).parent / "fakehost"

# What the platform decides for text files: their line separator (a rewritten
# file has it) and the default encoding (UTF-8 here, cp1252 on a Windows
# machine, where bytes that UTF-8 rejects often decode).
ON_WINDOWS = sys.platform == "win32"
ENCODING = locale.getencoding()
# Undecodable in UTF-8 (0xff starts no sequence) and in cp1252 (0x81 is unassigned).
UNDECODABLE = b"\xff\xfe\x81"


def native(data: bytes) -> bytes:
    """`data` written with "\\n" as a rewritten file holds it on this platform."""
    return data.replace(b"\n", os.linesep.encode())


def is_windows_device(path) -> bool:
    """Whether Windows takes `path` for a device (NUL, CON, COM1, ...), not a file."""
    if not ON_WINDOWS or not isinstance(path, str):
        return False
    if hasattr(os.path, "isreserved"):  # 3.13
        return os.path.isreserved(path)
    return PureWindowsPath(path).is_reserved()


sys.path.insert(0, str(FAKEHOST))

import Brindle_Daroror  # noqa: E402  (the fake host must be importable first)
from hostscript import SCRIPT, VirtualClock  # noqa: E402


@pytest.fixture
def bd():
    return Brindle_Daroror


@pytest.fixture
def host(monkeypatch):
    """The scripted host, reset, with a virtual clock in place of `time`."""
    SCRIPT.reset()
    clock = VirtualClock()
    monkeypatch.setattr(Brindle_Daroror, "time", clock)
    SCRIPT.clock = clock
    yield SCRIPT
    SCRIPT.reset()


# Wine's CreateProcess now and then fails with ERROR_INTERNAL_ERROR, most
# often when many processes start at once. No child ran, so that says nothing
# about the code under test: the start is tried again.
WINE_SPAWN_HICCUP = 1359


def start_process(start, attempts=5):
    """`start()`, which starts a process, tried again after such a failure."""
    for attempt in range(attempts - 1):
        try:
            return start()
        except OSError as e:
            if getattr(e, "winerror", None) != WINE_SPAWN_HICCUP:
                raise
            time.sleep(0.2 * (attempt + 1))
    return start()


def run_python(code: str, *, path=(FAKEHOST,), cwd=None, env=None, check=True):
    """Runs `code` in a fresh interpreter with the fake host importable."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.pathsep.join(str(p) for p in path)
    full_env.update(env or {})
    proc = start_process(
        lambda: subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            capture_output=True,
            text=True,
            cwd=cwd,
            env=full_env,
            timeout=120,
        )
    )
    if check and proc.returncode != 0:
        raise AssertionError(f"subprocess failed:\n{proc.stdout}\n{proc.stderr}")
    return proc


@pytest.fixture
def python():
    return run_python
