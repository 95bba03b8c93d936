"""The installer stopped at a chosen step: interrupted (Ctrl-C), it undoes
what it did and says so in one line; killed, it leaves temporary files that
the next run removes, and a lock that holds nobody up; an install and a
removal at once take turns. Each run is paused at its step by the
installer's test hook (BRINDLE_INSTALL_PAUSE_AT, BRINDLE_INSTALL_PAUSE_FILE)."""

from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import ON_WINDOWS
from installer_run import BACKUP, HOST, OPTION, files, installer, ok, strategy_options
from release_folder import release_folder

LOCK = ".brindle-install.lock"
INTERRUPTED = "install_brindle: interrupted, nothing changed\n"

# Windows sends Ctrl-C only through a console, which wine gives no process
# here: the child raises SIGINT at itself once resumed at its step, which the
# interpreter delivers as it delivers a Ctrl-C.
RAISE_AT_STEP = """\
import importlib.util, signal, sys
spec = importlib.util.spec_from_file_location("install_brindle", sys.argv[1])
m = importlib.util.module_from_spec(spec)
spec.loader.exec_module(m)
pause, at = m._pause, sys.argv[2]
def pause_then_interrupt(step):
    pause(step)
    if step == at:
        signal.raise_signal(signal.SIGINT)
m._pause = pause_then_interrupt
sys.exit(m.main(sys.argv[3:]))
"""


@pytest.fixture(scope="module")
def release(tmp_path_factory) -> Path:
    return release_folder(tmp_path_factory.mktemp("release"))


@pytest.fixture(scope="module")
def installed_host(release, tmp_path_factory) -> Path:
    """A host with the release installed, made once: each test takes a copy."""
    template = tmp_path_factory.mktemp("installed") / "host"
    shutil.copytree(HOST, template)
    ok(installer(release, template))
    return template


def host_for(args: list[str], request) -> Path:
    """A copy of the stand-in host, installed into for a removal."""
    copy = request.getfixturevalue("tmp_path") / "host"
    shutil.copytree(request.getfixturevalue("installed_host") if args else HOST, copy)
    return copy


def names(release: Path) -> dict[str, str]:
    """The module file names of `release` by what they are."""
    found = {}
    for name in os.listdir(release):
        if name.startswith("Brindle_Daroror."):
            found["strategy"] = name
        elif name.startswith("Add_strategy_Brindle_Daroror."):
            found["registration"] = name
    return found


def default_sigint():
    # A child of a shell's background job starts with SIGINT ignored.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class Run:
    """An installer run in the background, paused at `step`."""

    def __init__(self, release, host, args, step, flag: Path, interrupt_itself=False):
        self.flag = flag
        env = dict(os.environ, BRINDLE_INSTALL_PAUSE_AT=step, BRINDLE_INSTALL_PAUSE_FILE=str(flag))
        script = [str(release / "install_brindle.py")]
        if interrupt_itself:
            script = ["-c", RAISE_AT_STEP, *script, step]
        self.proc = subprocess.Popen(
            [sys.executable, *script, str(host), *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=env,
            preexec_fn=None if ON_WINDOWS else default_sigint,
        )

    def wait_paused(self):
        # Bounded: the step comes within a second or two.
        deadline = time.monotonic() + 120
        while not self.flag.exists():
            if self.proc.poll() is not None:
                out, err = self.proc.communicate()
                pytest.fail(f"the run ended before its step: {self.proc.returncode} {out}{err}")
            assert time.monotonic() < deadline, "the run never reached its step"
            time.sleep(0.01)

    def resume(self):
        self.flag.unlink()

    def finish(self) -> subprocess.CompletedProcess:
        out, err = self.proc.communicate(timeout=300)
        return subprocess.CompletedProcess(self.proc.args, self.proc.returncode, out, err)


def paused(release, host, args, step, tmp_path, name="paused", **kwargs) -> Run:
    run = Run(release, host, args, step.format(**names(release)), tmp_path / name, **kwargs)
    run.wait_paused()
    return run


@pytest.mark.parametrize(
    "command, step",
    [
        ("install", "temp {strategy}"),
        ("install", "registered"),
        ("install", "done"),
        ("--remove", "removed {strategy}"),
        # The page already written: it comes back too.
        ("--remove", "page written"),
        ("--remove", "backup removed"),
    ],
)
def test_ctrl_c_at_any_step_undoes_all_in_one_line(release, request, tmp_path, command, step):
    args = [] if command == "install" else [command]
    host = host_for(args, request)
    before = files(host)
    run = paused(release, host, args, step, tmp_path, interrupt_itself=ON_WINDOWS)
    if ON_WINDOWS:
        run.resume()
    else:
        run.proc.send_signal(signal.SIGINT)
    done = run.finish()
    assert (done.returncode, done.stdout, done.stderr) == (130, "", INTERRUPTED)
    assert files(host) == before


# Files a killed run never makes: they stay, whatever the next run does.
NOT_OURS = [".brindle-notes.tmp", ".index.html.abcdefgh.tmp.keep", ".scripts.js.abcdefgh.tmp"]


@pytest.mark.parametrize(
    "command, step, leftover",
    [
        ("install", "probe", r"\.brindle-.{8}\.tmp"),
        ("install", "temp index.html.brindle-backup", r"\.index\.html\.brindle-backup\..{8}\.tmp"),
        ("install", "temp {strategy}", r"\.Brindle_Daroror\..+\..{8}\.tmp"),
        ("--remove", "temp index.html", r"\.index\.html\..{8}\.tmp"),
    ],
)
def test_what_a_killed_run_leaves_the_next_run_removes(
    release, request, tmp_path, command, step, leftover
):
    args = [] if command == "install" else [command]
    host = host_for(args, request)
    run = paused(release, host, args, step, tmp_path)
    run.proc.kill()
    run.finish()
    left = [n for n in os.listdir(host) if re.fullmatch(leftover, n)]
    assert len(left) == 1 and (host / LOCK).exists(), os.listdir(host)
    for name in NOT_OURS:
        (host / name).write_bytes(b"keep")
    # A folder of a name the installer gives its files: not a file it made.
    (host / ".brindle-abcdefgh.tmp").mkdir()

    ok(installer(release, host, *args))
    expected = ["index.html", "scripts.js"]
    if not args:
        expected += [BACKUP, *names(release).values()]
    assert sorted(os.listdir(host)) == sorted([*expected, *NOT_OURS, ".brindle-abcdefgh.tmp"])
    if args:
        assert (host / "index.html").read_bytes() == (HOST / "index.html").read_bytes()
    else:
        assert OPTION in strategy_options((host / "index.html").read_bytes())


@pytest.mark.parametrize(
    "first, step",
    [("install", "copied {registration}"), ("--remove", "removed {strategy}")],
)
def test_an_install_and_a_removal_at_once_take_turns(release, request, tmp_path, first, step):
    first_args = [] if first == "install" else [first]
    host = host_for(first_args, request)
    original = files(HOST)
    second_args = ["--remove"] if first == "install" else []
    holder = paused(release, host, first_args, step, tmp_path, name="holder")
    waiter = paused(release, host, second_args, "lock busy", tmp_path, name="waiter")
    waiter.resume()
    holder.resume()
    ok(holder.finish())
    ok(waiter.finish())
    if first == "install":
        assert files(host) == original
    else:
        assert (host / BACKUP).read_bytes() == original["index.html"]
        assert OPTION in strategy_options((host / "index.html").read_bytes())
        assert sorted(os.listdir(host)) == sorted(
            ["index.html", "scripts.js", BACKUP, *names(release).values()]
        )
