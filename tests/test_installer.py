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
from installer_run import BACKUP, HOST, OPTION, files, installer, ok, strategy_options
from release_folder import MODULES, release_folder


@pytest.fixture(scope="module")
def release(tmp_path_factory) -> Path:
    return release_folder(tmp_path_factory.mktemp("release"))


@pytest.fixture
def host(tmp_path) -> Path:
    copy = tmp_path / "host"
    shutil.copytree(HOST, copy)
    return copy


@pytest.fixture(scope="module")
def installed_host(release, tmp_path_factory) -> Path:
    """A host with the release installed, made once: each test takes a copy."""
    template = tmp_path_factory.mktemp("installed") / "host"
    shutil.copytree(HOST, template)
    ok(installer(release, template))
    return template


@pytest.fixture
def installed(installed_host, tmp_path) -> Path:
    copy = tmp_path / "host"
    shutil.copytree(installed_host, copy)
    return copy


def refused(proc, words: str):
    assert proc.returncode == 2, proc.stdout + proc.stderr
    assert proc.stdout == ""
    (line,) = proc.stderr.splitlines()
    assert line.startswith("install_brindle: refused: ") and words in line, line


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


@pytest.fixture
def own_release(release, tmp_path) -> Path:
    """A copy of the release folder that a test may damage."""
    copy = tmp_path / "release"
    shutil.copytree(release, copy)
    return copy


def module_name(folder: Path, module: str) -> str:
    (name,) = [n for n in os.listdir(folder) if n.startswith(f"{module}.") and n != "SHA256SUMS"]
    return name


def sum_lines(folder: Path) -> list[bytes]:
    return (folder / "SHA256SUMS").read_bytes().splitlines()


def with_lines(folder: Path, lines: list[bytes]) -> None:
    (folder / "SHA256SUMS").write_bytes(b"".join(line + b"\n" for line in lines))


def line_of(folder: Path, module: str) -> bytes:
    (line,) = [x for x in sum_lines(folder) if x[66:] == module_name(folder, module).encode()]
    return line


def missing(folder: Path) -> None:
    (folder / "SHA256SUMS").unlink()
    # Nothing checks the modules any more: a swapped one would go in.
    strategy = folder / module_name(folder, "Brindle_Daroror")
    strategy.write_bytes(strategy.read_bytes()[:-1] + b"!")


def a_folder(folder: Path) -> None:
    (folder / "SHA256SUMS").unlink()
    (folder / "SHA256SUMS").mkdir()


def not_utf8(folder: Path) -> None:
    with_lines(folder, [*sum_lines(folder), b"0" * 64 + b"  caf\xe9.txt"])


def cut_short(folder: Path) -> None:
    with_lines(folder, [line[1:] for line in sum_lines(folder)])


def one_blank(folder: Path) -> None:
    with_lines(folder, [line.replace(b"  ", b" ", 1) for line in sum_lines(folder)])


def no_line_for_the_strategy(folder: Path) -> None:
    ours = line_of(folder, "Brindle_Daroror")
    with_lines(folder, [line for line in sum_lines(folder) if line != ours])


def the_strategy_twice(folder: Path) -> None:
    ours = line_of(folder, "Brindle_Daroror")
    with_lines(folder, [*sum_lines(folder), b"0" * 64 + ours[64:]])


@pytest.mark.parametrize(
    "damage, words",
    [
        (missing, "no SHA256SUMS beside install_brindle.py"),
        (a_folder, "cannot read SHA256SUMS"),
        (not_utf8, "SHA256SUMS is not UTF-8 text"),
        (cut_short, "SHA256SUMS line 1 is not a checksum line"),
        (one_blank, "SHA256SUMS line 1 is not a checksum line"),
        (no_line_for_the_strategy, "SHA256SUMS has no line for Brindle_Daroror."),
        (the_strategy_twice, "SHA256SUMS names Brindle_Daroror."),
    ],
)
def test_a_missing_or_malformed_checksum_list_is_refused(own_release, host, damage, words):
    damage(own_release)
    original = files(host)
    refused(installer(own_release, host), words)
    assert files(host) == original


@pytest.mark.parametrize("command", ["--check", "--remove"])
def test_check_and_removal_want_the_checksum_list_too(own_release, installed, command):
    before = files(installed)
    (own_release / "SHA256SUMS").unlink()
    refused(installer(own_release, installed, command), "no SHA256SUMS")
    assert files(installed) == before


def test_checksum_lines_in_binary_mode_upper_case_and_crlf_are_taken(own_release, host):
    lines = [line[:64].upper() + b" *" + line[66:] for line in sum_lines(own_release)]
    (own_release / "SHA256SUMS").write_bytes(b"".join(line + b"\r\n" for line in lines))
    assert "registered 'Brindle Raduroz' in index.html" in ok(installer(own_release, host))


def symlink(link: Path, target: Path) -> None:
    """Makes `link` point at `target`, or skips where no link can be made."""
    try:
        link.symlink_to(target)
    except OSError as e:
        pytest.skip(f"this system makes no symbolic link here: {e}")
    if not link.is_symlink():
        pytest.skip("this Windows makes no symbolic links: os.symlink returns, no link is there")


def test_a_linked_page_is_edited_through_its_link_which_stays(release, host, tmp_path):
    site = tmp_path / "site"
    site.mkdir()
    real = site / "page.html"
    original = (host / "index.html").read_bytes()
    real.write_bytes(original)
    (host / "index.html").unlink()
    symlink(host / "index.html", real)

    ok(installer(release, host))
    assert (host / "index.html").is_symlink()
    assert OPTION in strategy_options(real.read_bytes())
    assert (host / BACKUP).read_bytes() == original

    assert "index.html: restored byte for byte" in ok(installer(release, host, "--remove"))
    assert (host / "index.html").is_symlink()
    assert Path(os.path.realpath(host / "index.html")) == Path(os.path.realpath(real))
    assert real.read_bytes() == original
    assert sorted(os.listdir(host)) == ["index.html", "scripts.js"]
    assert os.listdir(site) == ["page.html"]


def selected(lines: list[bytes], at: int) -> None:
    lines[at] = lines[at].replace(b'">', b'" selected>', 1)


def a_comment_after(lines: list[bytes], at: int) -> None:
    body = lines[at].rstrip(b"\r\n")
    lines[at] = body + b" <!-- mine -->" + lines[at][len(body) :]


def joined_to_the_quillon_line(lines: list[bytes], at: int) -> None:
    lines[at - 1] = lines[at - 1].rstrip(b"\r\n") + lines.pop(at).lstrip()


def a_second_copy(lines: list[bytes], at: int) -> None:
    lines.append(lines[at])


@pytest.mark.parametrize(
    "edit, words",
    [
        (selected, 'did not write (<option value="Brindle Raduroz" selected>'),
        (a_comment_after, "Brindle Raduroz</option> <!-- mine -->)"),
        (joined_to_the_quillon_line, '(<option value="Quillon">Quillon</option> <option value='),
        (a_second_copy, "holds the option line of 'Brindle Raduroz' 2 times"),
    ],
)
def test_a_removal_after_the_option_line_was_edited_is_refused(release, installed, edit, words):
    # The page would still offer the strategy without its modules: nothing goes.
    page = installed / "index.html"
    lines = page.read_bytes().splitlines(keepends=True)
    (at,) = [i for i, line in enumerate(lines) if line.strip() == OPTION.encode()]
    edit(lines, at)
    page.write_bytes(b"".join(lines))
    edited = files(installed)
    refused(installer(release, installed, "--remove"), words)
    assert files(installed) == edited
