"""The paper table's own wheel: what it holds, and the `papertable` command of a fresh
environment, which plays and analyses with the engine the wheel carries."""

import email.parser
import os
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import pytest

from conftest import ON_WINDOWS
from papertable.odds import engine

ROOT = Path(__file__).resolve().parent.parent
EXT = sysconfig.get_config_var("EXT_SUFFIX")
# The wheels `make test` built and installed.
GIVEN = {
    "brindle-raduroz": os.environ.get("BRINDLE_WHEEL"),
    "brindle-papertable": os.environ.get("BRINDLE_PAPERTABLE_WHEEL"),
}
needs_wheels = pytest.mark.skipif(
    ON_WINDOWS or not all(GIVEN.values()),
    reason="the paper table's wheel is built for Linux by `make test` (BRINDLE_PAPERTABLE_WHEEL)",
)
# A sanitizer run's preload and settings are not for pip or a fresh interpreter;
# nor is a search path into the checkout, which the command must do without.
NOT_PASSED_ON = {
    "LD_PRELOAD",
    "ASAN_OPTIONS",
    "LSAN_OPTIONS",
    "UBSAN_OPTIONS",
    "PYTHONMALLOC",
    "PYTHONPATH",
    "VIRTUAL_ENV",
    "BRINDLE_PROBE_DIR",
}


def plain_env() -> dict[str, str]:
    return {k: v for k, v in os.environ.items() if k not in NOT_PASSED_ON}


def run(*cmd, **kwargs):
    proc = subprocess.run(
        [str(c) for c in cmd],
        capture_output=True,
        text=True,
        timeout=600,
        env=plain_env(),
        **kwargs,
    )
    assert proc.returncode == 0, f"{cmd}\n{proc.stdout}\n{proc.stderr}"
    return proc


def metadata(wheel: Path):
    with zipfile.ZipFile(wheel) as z:
        (name,) = [n for n in z.namelist() if n.endswith(".dist-info/METADATA")]
        return email.parser.Parser().parsestr(z.read(name).decode())


@needs_wheels
def test_the_wheel_holds_the_package_its_engine_and_the_host_page():
    with zipfile.ZipFile(GIVEN["brindle-papertable"]) as z:
        names = {n for n in z.namelist() if ".dist-info/" not in n}
        entry_points = next(
            z.read(n).decode() for n in z.namelist() if n.endswith(".dist-info/entry_points.txt")
        )
    sources = {p.relative_to(ROOT).as_posix() for p in (ROOT / "papertable").rglob("*.py")}
    assert names == sources | {
        f"papertable/_brindle_odds{EXT}",
        "papertable/page/index.html",
        "papertable/page/scripts.js",
    }
    assert "papertable = papertable.__main__:main" in entry_points.splitlines()


@needs_wheels
def test_the_wheel_requires_the_plug_ins_modules():
    meta = metadata(GIVEN["brindle-papertable"])
    required = [r for r in meta.get_all("Requires-Dist", []) if "extra ==" not in r]
    version = metadata(GIVEN["brindle-raduroz"])["Version"]
    assert f"brindle-raduroz=={version}" in required
    assert {"numpy", "matplotlib"} <= set(required)


def test_the_suite_runs_the_installed_engine_where_there_is_one():
    # An engine left in a test build folder is no stand-in for the package's.
    installed = engine.installed_folder()
    expected = installed if installed is not None else Path(os.environ["BRINDLE_PROBE_DIR"])
    assert Path(engine.load().__file__).parent == expected


@pytest.fixture(scope="module")
def fresh_command(tmp_path_factory) -> Path:
    """The `papertable` command of a fresh environment with both wheels installed."""
    env_dir = tmp_path_factory.mktemp("fresh") / "venv"
    run(sys.executable, "-m", "venv", env_dir)
    bin_dir = env_dir / ("Scripts" if os.name == "nt" else "bin")
    # With their dependencies, so that the runs below prove them declared.
    run(bin_dir / "python", "-m", "pip", "install", "--quiet", "--no-compile", *GIVEN.values())
    return bin_dir / "papertable"


@needs_wheels
def test_the_fresh_command_analyses_with_the_engine_it_carries(fresh_command, tmp_path):
    proc = run(
        fresh_command,
        "analyse",
        "--sessions",
        20000,
        "--budget",
        1,
        "--out",
        tmp_path,
        cwd=tmp_path,
    )
    assert "estimate from 20000 simulated sessions" in proc.stdout
    assert (tmp_path / "charts" / "1000-100-500-paper-live-spread.png").is_file()
    where = run(
        fresh_command.with_name("python"),
        "-c",
        "import papertable._brindle_odds as e, sysconfig; print(e.__file__); "
        "print(sysconfig.get_path('platlib'))",
        cwd=tmp_path,
    )
    module, platlib = where.stdout.splitlines()
    assert Path(module).parent == Path(platlib) / "papertable"


@needs_wheels
def test_the_fresh_command_plays_and_registers_in_its_own_page(fresh_command, tmp_path):
    proc = run(fresh_command, "play", "--seed", 14, "--no-chart", "--out", tmp_path, cwd=tmp_path)
    assert "Session over after 11 rounds" in proc.stdout
    assert "the strategy reports it as Won" in proc.stdout
    page = (tmp_path / "host" / "index.html").read_text(encoding="utf-8")
    assert '<option value="Brindle Raduroz">Brindle Raduroz</option>' in page
