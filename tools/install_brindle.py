"""Installs the Brindle Raduroz strategy into a host, checks it, removes it.

    python install_brindle.py HOST_DIR            install (again: changes nothing)
    python install_brindle.py HOST_DIR --check    check, change nothing
    python install_brindle.py HOST_DIR --remove   remove, the page as it was

HOST_DIR is the host's base folder, the one that holds its index.html. Run it
with the host's own interpreter (or any 64-bit CPython 3.12 on Windows): the
registration is run by that interpreter, as the host runs it. The two modules
are taken from the folder of this script. Standard library only.
"""

from __future__ import annotations

import argparse
import hashlib
import html.parser
import importlib.machinery
import os
import platform
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

MODULES = ("Brindle_Daroror", "Add_strategy_Brindle_Daroror")
REGISTRATION = "Add_strategy_Brindle_Daroror"
STRATEGY = "Brindle Raduroz"
ANCHOR = "Quillon"
OPTION_LINE = f'<option value="{STRATEGY}">{STRATEGY}</option>'.encode()
PAGE = "index.html"
# The page before the first install, byte for byte; the host serves only its
# own files, and no page or script is named like this.
BACKUP = "index.html.brindle-backup"
HERE = Path(__file__).resolve().parent


class Refused(Exception):
    """One line for the user; nothing was changed."""


# ---- the page, as a browser reads it ----------------------------------------


class _Options(html.parser.HTMLParser):
    """The option values of the page: those of the strategy <select> in
    order, and how many options anywhere carry each value."""

    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.in_strategy = False
        self.strategy_selects = 0
        self.strategy: list[str] = []
        self.everywhere: list[str] = []
        self._option: list[str] | None = None
        self._value: str | None = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "select":
            self.in_strategy = "strategy" in (attrs.get("id"), attrs.get("name"))
            self.strategy_selects += self.in_strategy
        elif tag == "option":
            self._finish_option()
            self._option, self._value = [], attrs.get("value")

    def handle_data(self, data):
        if self._option is not None:
            self._option.append(data)

    def handle_endtag(self, tag):
        if tag in ("option", "select"):
            self._finish_option()
        if tag == "select":
            self.in_strategy = False

    def _finish_option(self):
        if self._option is None:
            return
        # A browser takes the text as the value when the attribute is missing.
        value = self._value if self._value is not None else " ".join("".join(self._option).split())
        self.everywhere.append(value)
        if self.in_strategy:
            self.strategy.append(value)
        self._option = self._value = None


def page_problem(data: bytes) -> str | None:
    """What keeps the page from offering the strategy after Quillon, if anything."""
    parser = _Options()
    parser.feed(data.decode("utf-8", errors="replace"))
    parser.close()
    parser._finish_option()
    if parser.strategy_selects != 1:
        return f"the page has {parser.strategy_selects} strategy <select> elements, not one"
    count = parser.everywhere.count(STRATEGY)
    if count != 1:
        return f"the page offers {STRATEGY!r} {count} times, not once"
    if STRATEGY not in parser.strategy:
        return f"the {STRATEGY!r} option is not in the strategy <select>"
    at = parser.strategy.index(STRATEGY)
    if at == 0 or parser.strategy[at - 1] != ANCHOR:
        return f"the {STRATEGY!r} option does not come right after {ANCHOR!r}"
    return None


def anchor_present(data: bytes) -> bool:
    parser = _Options()
    parser.feed(data.decode("utf-8", errors="replace"))
    parser.close()
    parser._finish_option()
    return ANCHOR in parser.strategy


def without_option(data: bytes) -> bytes:
    """The page less every line that holds only the strategy's option; every
    other byte, line ends included, stays."""
    lines = data.splitlines(keepends=True)
    return b"".join(line for line in lines if line.strip() != OPTION_LINE)


# ---- files --------------------------------------------------------------------


def module_files() -> dict[str, Path]:
    """The two modules beside this script, in the file names this interpreter
    loads; refused when it cannot load them (another version or bitness)."""
    found = {}
    for module in MODULES:
        for suffix in importlib.machinery.EXTENSION_SUFFIXES:
            path = HERE / f"{module}{suffix}"
            if path.is_file():
                found[module] = path
                break
        else:
            given = sorted(p.name for p in HERE.glob(f"{module}.*"))
            bits = "64-bit" if sys.maxsize > 2**32 else "32-bit"
            this = f"{platform.python_implementation()} {platform.python_version()} {bits}"
            if given:
                raise Refused(f"{given[0]} needs a 64-bit CPython 3.12; this is {this}")
            raise Refused(f"no {module} module beside {Path(__file__).name} in {HERE}")
    sums = HERE / "SHA256SUMS"
    if sums.is_file():
        expected = dict(
            reversed(line.split(maxsplit=1)) for line in sums.read_text().splitlines() if line
        )
        for path in found.values():
            if expected.get(path.name) != sha256(path.read_bytes()):
                raise Refused(f"{path.name} does not match SHA256SUMS: download the archive again")
    return found


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def read(path: Path) -> bytes | None:
    try:
        return path.read_bytes()
    except FileNotFoundError:
        return None


def write_atomically(path: Path, data: bytes) -> None:
    """`data` in place of `path` in one step: a failure leaves `path` as it was."""
    fd, temp = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        if path.exists():
            os.chmod(temp, os.stat(path).st_mode & 0o7777)
        os.replace(temp, path)
    except BaseException:
        with _quietly():
            os.unlink(temp)
        raise


class _quietly:
    def __enter__(self):
        return self

    def __exit__(self, kind, error, tb):
        return kind is not None and issubclass(kind, OSError)


def probe_writable(host: Path) -> None:
    """Refused, changing nothing, unless files can be made in `host` and the page written."""
    try:
        fd, temp = tempfile.mkstemp(dir=host, prefix=".brindle-", suffix=".tmp")
        os.close(fd)
        os.unlink(temp)
        with open(host / PAGE, "r+b"):
            pass
    except OSError as e:
        raise Refused(f"cannot write in {host}: {e.strerror or e}") from None
    # Windows refuses to replace a read-only file (wine, run as root, may not).
    if getattr(os.stat(host / PAGE), "st_file_attributes", 0) & stat.FILE_ATTRIBUTE_READONLY:
        raise Refused(f"cannot write in {host}: {PAGE} is read-only")


# ---- what the host does ----------------------------------------------------------


def run_registration(host: Path) -> str:
    """Imports the registration module from `host` in a child interpreter, as
    the host does; returns what it printed."""
    code = (
        "import sys; sys.path.insert(0, sys.argv[1]); "
        f"import {REGISTRATION} as m; print(m.__file__)"
    )
    proc = subprocess.run(
        [sys.executable, "-c", code, str(host)],
        cwd=host,
        capture_output=True,
        text=True,
        timeout=120,
    )
    lines = proc.stdout.splitlines()
    if proc.returncode != 0 or not lines:
        last = (proc.stderr.strip().splitlines() or ["no output"])[-1]
        raise Refused(f"the registration did not import: {last}")
    loaded = Path(lines[-1]).resolve()
    if loaded.parent != host.resolve():
        raise Refused(f"the registration came from {loaded}, not from {host}")
    return "\n".join(lines[:-1])


def imageio_report() -> str:
    proc = subprocess.run(
        [sys.executable, "-c", "import imageio.v3"], capture_output=True, text=True, timeout=120
    )
    if proc.returncode == 0:
        return "imageio: importable"
    return (
        "imageio: missing; the strategy imports it. Install it with: "
        f'"{sys.executable}" -m pip install imageio'
    )


# ---- the three commands --------------------------------------------------------


def host_dir(given: str) -> Path:
    host = Path(given)
    if not (host / PAGE).is_file():
        raise Refused(f"{host} has no {PAGE}: give the host's base folder")
    return host


def install(host: Path) -> list[str]:
    modules = module_files()
    page_path = host / PAGE
    before = page_path.read_bytes()
    if page_problem(before) is not None and not anchor_present(before):
        raise Refused(f"the page has no {ANCHOR!r} option in its strategy <select>")
    probe_writable(host)
    report = []
    # Every step is undone on any failure, an interrupt included, in reverse.
    undo = []
    try:
        backup = host / BACKUP
        if not backup.exists():
            write_atomically(backup, before)
            undo.append(lambda: backup.unlink())
            report.append(f"kept the page as it was in {BACKUP}")
        for path in modules.values():
            target = host / path.name
            data = path.read_bytes()
            old = read(target)
            if old == data:
                continue
            write_atomically(target, data)
            undo.append(
                (lambda t, o: lambda: t.unlink() if o is None else write_atomically(t, o))(
                    target, old
                )
            )
            report.append(f"copied {path.name}")
        undo.append(lambda: write_atomically(page_path, before) if read(page_path) != before else 0)
        said = run_registration(host)
        after = page_path.read_bytes()
        problem = page_problem(after)
        if problem:
            raise Refused(problem + (f" (the registration said: {said})" if said else ""))
        if after != before:
            report.append(f"registered {STRATEGY!r} in {PAGE}")
    except BaseException:
        for step in reversed(undo):
            with _quietly():
                step()
        raise
    if not report:
        report.append("already installed: nothing changed")
    return report


def check(host: Path) -> tuple[bool, list[str]]:
    modules = module_files()
    ok, report = True, []
    for path in modules.values():
        there = read(host / path.name)
        if there == path.read_bytes():
            report.append(f"{path.name}: in place")
        else:
            ok = False
            report.append(f"{path.name}: {'missing' if there is None else 'another build'}")
    problem = page_problem((host / PAGE).read_bytes())
    ok &= problem is None
    report.append(f"{PAGE}: {problem or f'offers {STRATEGY!r} right after {ANCHOR!r}'}")
    report.append(f"{BACKUP}: {'kept' if (host / BACKUP).exists() else 'none'}")
    return ok, report


def remove(host: Path) -> list[str]:
    modules = module_files()
    page_path = host / PAGE
    backup_path = host / BACKUP
    page, backup = page_path.read_bytes(), read(backup_path)
    stripped = without_option(page)
    # Unchanged since the install but for the option and the line ends the
    # registration wrote: the original bytes come back.
    if backup is not None and stripped.splitlines() == backup.splitlines():
        restored = backup
    else:
        restored = stripped
    present = [host / p.name for p in modules.values() if (host / p.name).exists()]
    if restored == page and not present and backup is None:
        return ["not installed: nothing changed"]
    probe_writable(host)
    report, deleted = [], []
    try:
        # Modules first: Windows refuses to delete one the running host has
        # loaded, and then the page and the other module are put back as they were.
        for path in present:
            data = path.read_bytes()
            path.unlink()
            deleted.append((path, data))
            report.append(f"removed {path.name}")
        if restored != page:
            write_atomically(page_path, restored)
            how = "restored byte for byte" if restored is backup else "option line removed"
            report.insert(0, f"{PAGE}: {how}")
    except BaseException:
        for path, data in reversed(deleted):
            with _quietly():
                write_atomically(path, data)
        raise
    if backup is not None:
        with _quietly():
            backup_path.unlink()
    return report


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="install_brindle.py",
        description=f"Install, check or remove the {STRATEGY} strategy in a host.",
    )
    parser.add_argument("host_dir", help="the host's base folder, the one with index.html")
    action = parser.add_mutually_exclusive_group()
    action.add_argument("--check", action="store_true", help="check, change nothing")
    action.add_argument("--remove", action="store_true", help="remove, the page as it was")
    args = parser.parse_args(argv)
    try:
        host = host_dir(args.host_dir)
        if args.check:
            ok, report = check(host)
        elif args.remove:
            ok, report = True, remove(host)
        else:
            ok, report = True, install(host)
        if not args.remove:
            report.append(imageio_report())
    except Refused as e:
        print(f"install_brindle: refused: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"install_brindle: failed, nothing changed: {e}", file=sys.stderr)
        return 2
    print("\n".join(report))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
