"""The installer of the release archive: install into a copy of the stand-in
host, check, install again, remove to the original page byte for byte; its
refusals change nothing. Under wine (`make test-windows`) it runs from the
release archive itself; elsewhere from the same files made of the installed
modules."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from conftest import ON_WINDOWS
from release_folder import MODULES, release_folder

ROOT = Path(__file__).resolve().parent.parent
HOST = ROOT / "host"
OPTION = '<option value="Brindle Raduroz">Brindle Raduroz</option>'
BACKUP = "index.html.brindle-backup"


@pytest.fixture(scope="module")
def release(tmp_path_factory) -> Path:
    return release_folder(tmp_path_factory.mktemp("release"))


@pytest.fixture
def host(tmp_path) -> Path:
    copy = tmp_path / "host"
    shutil.copytree(HOST, copy)
    return copy


def installer(release: Path, *args, python=sys.executable):
    return subprocess.run(
        [str(python), str(release / "install_brindle.py"), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=300,
    )


def files(folder: Path) -> dict[str, bytes | None]:
    """Every entry of `folder` with its bytes (None for a folder)."""
    return {p.name: p.read_bytes() if p.is_file() else None for p in sorted(folder.iterdir())}


def ok(proc) -> str:
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout


def refused(proc, words: str):
    assert proc.returncode == 2, proc.stdout + proc.stderr
    assert proc.stdout == ""
    (line,) = proc.stderr.splitlines()
    assert line.startswith("install_brindle: refused: ") and words in line, line


def strategy_options(page: bytes) -> list[str]:
    return [line.strip() for line in page.decode().splitlines() if "<option" in line]


def test_install_check_again_remove(release, host):
    original = files(host)
    said = ok(installer(release, host))
    assert f"kept the page as it was in {BACKUP}" in said
    assert "registered 'Brindle Raduroz' in index.html" in said
    assert "imageio: importable" in said
    page = (host / "index.html").read_bytes()
    options = strategy_options(page)
    assert options[:2] == ['<option value="Quillon">Quillon</option>', OPTION]
    assert (host / BACKUP).read_bytes() == original["index.html"]
    modules = {n for n in files(host) if n.startswith(MODULES)}
    assert modules == {n for n in files(release) if n.startswith(MODULES)}
    for name in modules:
        assert (host / name).read_bytes() == (release / name).read_bytes()
    installed = files(host)

    said = ok(installer(release, host, "--check"))
    assert "index.html: offers 'Brindle Raduroz' right after 'Quillon'" in said
    assert files(host) == installed

    assert "already installed: nothing changed" in ok(installer(release, host))
    assert files(host) == installed

    said = ok(installer(release, host, "--remove"))
    assert "index.html: restored byte for byte" in said
    assert files(host) == original
    assert "not installed: nothing changed" in ok(installer(release, host, "--remove"))
    assert files(host) == original


def test_check_of_a_host_without_the_strategy_fails_and_changes_nothing(release, host):
    original = files(host)
    proc = installer(release, host, "--check")
    assert proc.returncode == 1
    assert "index.html: the page offers 'Brindle Raduroz' 0 times, not once" in proc.stdout
    assert files(host) == original


def test_a_page_changed_since_the_install_loses_only_the_option_line(release, host):
    ok(installer(release, host))
    page = host / "index.html"
    edited = page.read_bytes().replace(b"<title>Velora</title>", b"<title>Velora 2</title>")
    # A line end of its own on the new line: every byte but the option's stays.
    edited += b"<!-- mixed -->\r\n"
    page.write_bytes(edited)
    said = ok(installer(release, host, "--remove"))
    assert "index.html: option line removed" in said
    lines = edited.splitlines(keepends=True)
    assert page.read_bytes() == b"".join(line for line in lines if line.strip() != OPTION.encode())
    assert sorted(files(host)) == ["index.html", "scripts.js"]


def test_missing_page_is_refused(release, tmp_path):
    (tmp_path / "scripts.js").write_text("")
    for args in [(), ("--check",), ("--remove",)]:
        refused(installer(release, tmp_path, *args), "has no index.html")
    assert os.listdir(tmp_path) == ["scripts.js"]


def test_page_without_the_anchor_is_refused(release, host):
    page = host / "index.html"
    page.write_bytes(page.read_bytes().replace(b'value="Quillon">Quillon', b'value="Q">Q'))
    original = files(host)
    refused(installer(release, host), "no 'Quillon' option")
    assert files(host) == original


def test_page_where_the_registration_finds_no_anchor_is_rolled_back(release, host):
    # A Quillon option without the blank the registration anchors on: the
    # page never gets the option, and the copied modules and backup go again.
    page = host / "index.html"
    page.write_bytes(page.read_bytes().replace(b"Quillon</option> ", b"Quillon</option>"))
    original = files(host)
    refused(installer(release, host), "offers 'Brindle Raduroz' 0 times")
    assert files(host) == original


def test_a_step_that_fails_midway_undoes_the_steps_before(release, host):
    # The second module cannot take the place of a folder of its name: the
    # backup and the first module are already there by then, and go again.
    (second,) = [n for n in files(release) if n.startswith("Add_strategy_Brindle_Daroror.")]
    (host / second).mkdir()
    (host / second / "keep").write_bytes(b"")
    original = files(host)
    proc = installer(release, host)
    assert proc.returncode == 2 and proc.stdout == ""
    assert proc.stderr.startswith("install_brindle: failed, nothing changed: ")
    assert files(host) == original
    assert os.listdir(host / second) == ["keep"]


def test_modules_for_another_interpreter_are_refused(release, host, tmp_path):
    # The same files under names that only a 32-bit CPython 3.11 would load.
    other = tmp_path / "other"
    other.mkdir()
    for name, data in files(release).items():
        if name.startswith(MODULES):
            name = name.split(".")[0] + ".cp311-win32.pyd"
        (other / name).write_bytes(data)
    original = files(host)
    refused(installer(other, host), "needs a 64-bit CPython 3.12")
    assert files(host) == original


def test_a_damaged_module_is_refused(release, host, tmp_path):
    damaged = tmp_path / "damaged"
    shutil.copytree(release, damaged)
    (module,) = [p for p in damaged.iterdir() if p.name.startswith("Brindle_Daroror.")]
    module.write_bytes(module.read_bytes()[:-1] + b"!")
    original = files(host)
    refused(installer(damaged, host), "does not match SHA256SUMS")
    assert files(host) == original


def read_only(folder: Path):
    """Makes `folder` refuse new files to the installer; returns how to run it."""
    if ON_WINDOWS:
        # The page itself read-only: Windows ignores the flag on folders.
        os.chmod(folder / "index.html", 0o444)
        return sys.executable
    os.chmod(folder, 0o555)
    if os.geteuid() != 0:
        return sys.executable
    # Root writes anywhere: the installer runs as nobody, as a user would.
    wrapper = folder.parent / "as_nobody.py"
    wrapper.write_text(
        "import importlib.util, os, sys\n"
        # The installer and what it imports, loaded while the interpreter is in reach.
        "spec = importlib.util.spec_from_file_location('install_brindle', sys.argv[1])\n"
        "m = importlib.util.module_from_spec(spec)\n"
        "spec.loader.exec_module(m)\n"
        "os.setuid(65534)\n"
        "sys.exit(m.main(sys.argv[2:]))\n"
    )
    return None


@pytest.mark.skipif(not ON_WINDOWS and not hasattr(os, "setuid"), reason="POSIX ownership")
@pytest.mark.parametrize("command", ["install", "--remove"])
def test_a_read_only_host_is_refused(release, command):
    # Reachable by nobody: a folder of its own outside pytest's private one.
    work = Path(tempfile.mkdtemp())
    try:
        os.chmod(work, 0o755)
        host = work / "host"
        shutil.copytree(HOST, host)
        shared = work / "release"
        shutil.copytree(release, shared)
        args = [] if command == "install" else [command]
        if args:
            ok(installer(shared, host))
        for path in [work, host, shared, *host.iterdir(), *shared.iterdir()]:
            os.chmod(path, 0o755 if path.is_dir() else 0o644)
        original = files(host)
        python = read_only(host)
        if python is None:
            proc = subprocess.run(
                [
                    sys.executable,
                    str(work / "as_nobody.py"),
                    str(shared / "install_brindle.py"),
                    str(host),
                    *args,
                ],
                capture_output=True,
                text=True,
                timeout=300,
                env=dict(
                    os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
                ),
            )
        else:
            proc = installer(shared, host, *args, python=python)
        refused(proc, f"cannot write in {host}")
        assert files(host) == original
    finally:
        for path in [work, *work.rglob("*")]:
            os.chmod(path, 0o755 if path.is_dir() else 0o644)
        shutil.rmtree(work)
