import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from hypothesis import settings as hypothesis_settings

# CI replays one fixed set of examples (and keeps no example database), so a
# green run is reproducible; local runs keep exploring new examples.
hypothesis_settings.register_profile("ci", derandomize=True, database=None)
if os.environ.get("CI"):
    hypothesis_settings.load_profile("ci")

FAKEHOST = Path(__file__).parent / "fakehost"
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


def run_python(code: str, *, path=(FAKEHOST,), cwd=None, env=None, check=True):
    """Runs `code` in a fresh interpreter with the fake host importable."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.pathsep.join(str(p) for p in path)
    full_env.update(env or {})
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        cwd=cwd,
        env=full_env,
        timeout=120,
    )
    if check and proc.returncode != 0:
        raise AssertionError(f"subprocess failed:\n{proc.stdout}\n{proc.stderr}")
    return proc


@pytest.fixture
def python():
    return run_python
