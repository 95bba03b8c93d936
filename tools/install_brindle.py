"""Installs the Brindle Raduroz strategy into a host, checks it, removes it.

    python install_brindle.py HOST_DIR            install (again: changes nothing)
    python install_brindle.py HOST_DIR --check    check, change nothing
    python install_brindle.py HOST_DIR --remove   remove, the page as it was

HOST_DIR is the host's base folder, the one that holds its index.html. Run it
with the host's own interpreter (or any 64-bit CPython 3.12 on Windows): the
registration is run by that interpreter, as the host runs it. The two modules
are taken from the folder of this script, checked against its SHA256SUMS.
Standard library only.
"""

from __future__ import annotations

import signal
import sys


class Interrupted(BaseException):
    """Ctrl-C (or Ctrl-Break), acted on at the next step: what was done is undone."""


# Set by the signal handler; raised as Interrupted only between steps, so an
# interrupt never cuts a step or an undo in half.
_interrupted = False


def _on_interrupt(signum, frame):
    global _interrupted
    _interrupted = True


def take_interrupts() -> None:
    """Ctrl-C, and Ctrl-Break on Windows, only mark the run as interrupted. A
    signal the parent had ignored stays ignored, as the interpreter does."""
    for name in ("SIGINT", "SIGBREAK"):
        number = getattr(signal, name, None)
        if number is not None and signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, _on_interrupt)


# Before the other imports: from here on a Ctrl-C is never a traceback.
if __name__ == "__main__":
    take_interrupts()

import argparse  # noqa: E402
import hashlib  # noqa: E402
import html.parser  # noqa: E402
import importlib.machinery  # noqa: E402
import os  # noqa: E402
import platform  # noqa: E402
import re  # noqa: E402
import stat  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

try:
    import msvcrt
except ImportError:
    msvcrt = None
    import fcntl

MODULES = ("Brindle_Daroror", "Add_strategy_Brindle_Daroror")
REGISTRATION = "Add_strategy_Brindle_Daroror"
STRATEGY = "Brindle Raduroz"
ANCHOR = "Quillon"
OPTION_LINE = f'<option value="{STRATEGY}">{STRATEGY}</option>'.encode()
PAGE = "index.html"
# The page before the first install, byte for byte; the host serves only its
# own files, and no page or script is named like this.
BACKUP = "index.html.brindle-backup"
SUMS = "SHA256SUMS"
# Held by one run at a time in a host folder; not the registration's own
# lock beside the page, which the registration child takes meanwhile.
LOCK = ".brindle-install.lock"
# Far longer than an install or a removal takes.
LOCK_WAIT = 120.0  # seconds
HERE = Path(__file__).resolve().parent
AGAIN = "download the archive again"


class Refused(Exception):
    """One line for the user; nothing was changed."""


def checkpoint(step: str | None = None) -> None:
    """The boundary between two steps: where an interrupt takes effect."""
    if step is not None:
        _pause(step)
    if _interrupted:
        raise Interrupted


# A test hook: at the step named in PAUSE_AT the run creates the file named in
# PAUSE_FILE and waits, a minute at most, until that file is gone or the run
# is interrupted, so that a test can signal or kill it at that very moment.
PAUSE_AT = "BRINDLE_INSTALL_PAUSE_AT"
PAUSE_FILE = "BRINDLE_INSTALL_PAUSE_FILE"


def _pause(step: str) -> None:
    flag = os.environ.get(PAUSE_FILE)
    if not flag or os.environ.get(PAUSE_AT) != step:
        return
    # Made whole under its name, then closed: Windows lets no test remove it sooner.
    Path(f"{flag}.part").write_text(str(os.getpid()))
    os.replace(f"{flag}.part", flag)
    deadline = time.monotonic() + 60
    while os.path.exists(flag) and not _interrupted and time.monotonic() < deadline:
        time.sleep(0.01)


# ---- the page, as a browser reads it ----------------------------------------


class _Options(html.parser.HTMLParser):
    """The option values of the page: those of the strategy <select> in
    order, how many options anywhere carry each value, and on which lines
    those offering the strategy start."""

    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.in_strategy = False
        self.strategy_selects = 0
        self.strategy: list[str] = []
        self.everywhere: list[str] = []
        self.strategy_lines: list[int] = []
        self._option: list[str] | None = None
        self._value: str | None = None
        self._line = 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "select":
            self.in_strategy = "strategy" in (attrs.get("id"), attrs.get("name"))
            self.strategy_selects += self.in_strategy
        elif tag == "option":
            self._finish_option()
            self._option, self._value = [], attrs.get("value")
            self._line = self.getpos()[0]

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
        if value == STRATEGY:
            self.strategy_lines.append(self._line)
        if self.in_strategy:
            self.strategy.append(value)
        self._option = self._value = None


def options(data: bytes) -> _Options:
    parser = _Options()
    parser.feed(data.decode("utf-8", errors="replace"))
    parser.close()
    parser._finish_option()
    return parser


def page_problem(data: bytes) -> str | None:
    """What keeps the page from offering the strategy after Quillon, if anything."""
    parser = options(data)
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
    return ANCHOR in options(data).strategy


def restored_page(page: bytes, backup: bytes | None) -> bytes:
    """The page without what the install added: the backup's bytes when the
    page is the backup plus the option line (but for the line ends the
    registration wrote), else the page less that one line, every other byte
    kept. Refused when the page offers the strategy in any other way: the
    installer cannot tell what else such an edit changed."""
    lines = page.splitlines(keepends=True)
    ours = {i for i, line in enumerate(lines) if line.strip() == OPTION_LINE}
    if len(ours) > 1:
        raise Refused(
            f"{PAGE} holds the option line of {STRATEGY!r} {len(ours)} times, and the "
            "installer wrote it once: delete the copies you added, then run --remove again"
        )
    # Our line emptied, its line end kept: the lines keep their numbers.
    blanked = b"".join(
        line[len(line.rstrip(b"\r\n")) :] if i in ours else line for i, line in enumerate(lines)
    )
    found = options(blanked).strategy_lines
    if found:
        text = page.decode("utf-8", errors="replace").split("\n")[found[0] - 1]
        shown = " ".join(text.split())
        if len(shown) > 120:
            shown = shown[:117] + "..."
        raise Refused(
            f"{PAGE} line {found[0]} offers {STRATEGY!r} in a line the installer did not write "
            f"({shown}): make it {OPTION_LINE.decode()} again or delete it, then run --remove again"
        )
    stripped = b"".join(line for i, line in enumerate(lines) if i not in ours)
    if backup is not None and stripped.splitlines() == backup.splitlines():
        return backup
    return stripped


# ---- the archive's files ------------------------------------------------------

# `sha256sum` output: 64 hex digits, a blank, a blank or "*", the name.
_SUM_LINE = re.compile(r"([0-9a-fA-F]{64}) [ *](.+)")


def checksums() -> dict[str, str]:
    """SHA256SUMS beside this script, by file name: required, UTF-8, every
    line a checksum line, no name twice."""
    path = HERE / SUMS
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        raise Refused(f"no {SUMS} beside {Path(__file__).name} in {HERE}: {AGAIN}") from None
    except OSError as e:
        raise Refused(f"cannot read {SUMS} in {HERE}: {e.strerror or e}: {AGAIN}") from None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise Refused(f"{SUMS} is not UTF-8 text: {AGAIN}") from None
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    sums: dict[str, str] = {}
    for number, line in enumerate(lines, 1):
        match = _SUM_LINE.fullmatch(line.removesuffix("\r"))
        if match is None:
            raise Refused(f"{SUMS} line {number} is not a checksum line: {AGAIN}")
        digest, name = match.groups()
        if name in sums:
            raise Refused(f"{SUMS} names {name} twice: {AGAIN}")
        sums[name] = digest.lower()
    return sums


def module_files() -> dict[str, bytes]:
    """The two modules beside this script by file name, in the names this
    interpreter loads, with the bytes that match SHA256SUMS; refused when it
    cannot load them (another version or bitness) or they do not match."""
    found = {}
    for module in MODULES:
        for suffix in importlib.machinery.EXTENSION_SUFFIXES:
            path = HERE / f"{module}{suffix}"
            if path.is_file():
                found[path.name] = path
                break
        else:
            given = sorted(p.name for p in HERE.glob(f"{module}.*"))
            bits = "64-bit" if sys.maxsize > 2**32 else "32-bit"
            this = f"{platform.python_implementation()} {platform.python_version()} {bits}"
            if given:
                raise Refused(f"{given[0]} needs a 64-bit CPython 3.12; this is {this}")
            raise Refused(f"no {module} module beside {Path(__file__).name} in {HERE}")
    sums = checksums()
    modules = {}
    for name, path in found.items():
        if name not in sums:
            raise Refused(f"{SUMS} has no line for {name}: {AGAIN}")
        # These very bytes are checked and then copied: no second read.
        data = path.read_bytes()
        if sums[name] != sha256(data):
            raise Refused(f"{name} does not match {SUMS}: {AGAIN}")
        modules[name] = data
    return modules


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


# ---- the host folder ----------------------------------------------------------


def page_file(host: Path) -> Path:
    """The page's own file: a page that is a symbolic link is written through
    it, and the link stays."""
    return Path(os.path.realpath(host / PAGE))


def read(path: Path) -> bytes | None:
    try:
        return path.read_bytes()
    except FileNotFoundError:
        return None


def write_atomically(path: Path, data: bytes, mode: int | None = None) -> None:
    """`data` in place of `path` in one step: a failure leaves `path` as it
    was. The file keeps its permissions, or takes `mode`."""
    fd, temp = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        if mode is None and path.exists():
            mode = os.stat(path).st_mode
        if mode is not None:
            os.chmod(temp, mode & 0o7777)
        _pause(f"temp {path.name}")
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


def probe_writable(host: Path, page_path: Path) -> None:
    """Refused, changing nothing, unless files can be made beside the modules
    and the page, and the page written."""
    try:
        for folder in dict.fromkeys([Path(os.path.realpath(host)), page_path.parent]):
            fd, temp = tempfile.mkstemp(dir=folder, prefix=".brindle-", suffix=".tmp")
            os.close(fd)
            _pause("probe")
            os.unlink(temp)
        with open(page_path, "r+b"):
            pass
    except OSError as e:
        raise Refused(f"cannot write in {host}: {e.strerror or e}") from None
    # Windows refuses to replace a read-only file (wine, run as root, may not).
    if getattr(os.stat(page_path), "st_file_attributes", 0) & stat.FILE_ATTRIBUTE_READONLY:
        raise Refused(f"cannot write in {host}: {PAGE} is read-only")


# mkstemp's random part: 8 of these characters.
_TOKEN = "[a-z0-9_]{8}"


def remove_leftovers(host: Path, page_path: Path, modules: dict[str, bytes]) -> None:
    """Deletes the temporary files that a run killed midway left: regular
    files named exactly as this installer names them, nothing else. Only
    ever called under the host's lock, so no other run's files are among
    them."""
    own = [rf"\.brindle-{_TOKEN}\.tmp"]
    own += [rf"\.{re.escape(name)}\.{_TOKEN}\.tmp" for name in (PAGE, BACKUP, *modules)]
    places = {Path(os.path.realpath(host)): own}
    # A linked page's own temporary files go beside it, wherever it is.
    page = rf"\.{re.escape(page_path.name)}\.{_TOKEN}\.tmp"
    places.setdefault(page_path.parent, []).append(page)
    for folder, patterns in places.items():
        pattern = re.compile("|".join(patterns))
        with _quietly(), os.scandir(folder) as entries:
            for entry in entries:
                if pattern.fullmatch(entry.name) and entry.is_file(follow_symlinks=False):
                    with _quietly():
                        os.unlink(entry.path)


class HostLock:
    """One run at a time in a host folder: the platform's file lock (msvcrt
    on Windows, flock elsewhere) on a lock file there, which the holder
    removes. A killed holder's lock goes with its process, so a lock file
    left behind holds nobody up; a live one is waited for, LOCK_WAIT at most."""

    def __init__(self, host: Path) -> None:
        self.host = host
        self.path = host / LOCK
        self.fd: int | None = None

    def __enter__(self) -> None:
        deadline = time.monotonic() + LOCK_WAIT
        told = False
        while True:
            checkpoint()
            fd = self._open()
            try:
                while not self._try_lock(fd):
                    if not told:
                        _pause("lock busy")
                        told = True
                    checkpoint()
                    if time.monotonic() >= deadline:
                        raise Refused(
                            f"another run of {Path(__file__).name} is still at work in "
                            f"{self.host} (it holds {LOCK}): try again when it is done"
                        )
                    time.sleep(0.02)
                if self._in_place(fd):
                    self.fd = fd
                    return
            except BaseException:
                os.close(fd)
                raise
            os.close(fd)

    def __exit__(self, *exc) -> None:
        fd, self.fd = self.fd, None
        if msvcrt is not None:
            # Unlocked before it is closed (a lock closed with its file goes
            # at some later moment); removed once closed, which Windows
            # refuses while a waiting run has it open: that one removes it.
            with _quietly():
                msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)
            os.close(fd)
            with _quietly():
                os.unlink(self.path)
        else:
            # Removed while still held: a run waiting on this file then
            # finds it gone and starts over with a new one.
            with _quietly():
                os.unlink(self.path)
            os.close(fd)

    def _open(self) -> int:
        no_follow = getattr(os, "O_NOFOLLOW", 0)
        denied = None
        for _ in range(5):
            try:
                return os.open(self.path, os.O_RDWR | os.O_CREAT | no_follow, 0o666)
            except PermissionError as e:
                # Windows refuses for a moment a file being removed.
                denied = e
                time.sleep(0.02)
            except OSError as e:
                raise Refused(f"cannot write in {self.host}: {e.strerror or e}") from None
        try:
            # Left by another user: locked all the same, read-only.
            return os.open(self.path, os.O_RDONLY | no_follow)
        except OSError:
            raise Refused(f"cannot write in {self.host}: {denied.strerror or denied}") from None

    @staticmethod
    def _try_lock(fd: int) -> bool:
        try:
            if msvcrt is not None:
                msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
            else:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except (BlockingIOError, PermissionError):
            return False
        return True

    def _in_place(self, fd: int) -> bool:
        """Whether the file locked is still the one at the lock's path: the
        holder before may have removed it, and another run may hold a new
        one. On Windows no file held open can be removed."""
        if msvcrt is not None:
            return True
        try:
            return os.path.samestat(os.fstat(fd), os.lstat(self.path))
        except FileNotFoundError:
            return False


# ---- what the host does ----------------------------------------------------------


def run_registration(host: Path) -> str:
    """Imports the registration module from `host` in a child interpreter, as
    the host does; returns what it printed."""
    code = (
        "import sys; sys.path.insert(0, sys.argv[1]); "
        f"import {REGISTRATION} as m; print(m.__file__)"
    )
    try:
        proc = subprocess.run(
            [sys.executable, "-c", code, str(host)],
            cwd=host,
            capture_output=True,
            text=True,
            timeout=120,
        )
    except subprocess.TimeoutExpired:
        raise Refused("the registration did not finish within 120 seconds") from None
    # A Ctrl-C reaches the child too: the interrupt, not the child's failure.
    checkpoint()
    lines = proc.stdout.splitlines()
    if proc.returncode != 0 or not lines:
        last = (proc.stderr.strip().splitlines() or ["no output"])[-1]
        raise Refused(f"the registration did not import: {last}")
    loaded = Path(lines[-1]).resolve()
    if loaded.parent != host.resolve():
        raise Refused(f"the registration came from {loaded}, not from {host}")
    return "\n".join(lines[:-1])


def imageio_report() -> str:
    try:
        proc = subprocess.run(
            [sys.executable, "-c", "import imageio.v3"], capture_output=True, text=True, timeout=120
        )
    except subprocess.TimeoutExpired:
        return "imageio: not checked, its import did not finish within 120 seconds"
    checkpoint()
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


def undo_all(undo: list) -> None:
    for step in reversed(undo):
        with _quietly():
            step()


def install(host: Path) -> list[str]:
    modules = module_files()
    report: list[str] = []
    with HostLock(host):
        checkpoint("locked")
        page_path = page_file(host)
        remove_leftovers(host, page_path, modules)
        before = page_path.read_bytes()
        if page_problem(before) is not None and not anchor_present(before):
            raise Refused(f"the page has no {ANCHOR!r} option in its strategy <select>")
        probe_writable(host, page_path)
        # Every step is undone on any failure, an interrupt included, in reverse.
        undo: list = []
        try:
            backup = host / BACKUP
            if not backup.exists():
                write_atomically(backup, before)
                undo.append(backup.unlink)
                report.append(f"kept the page as it was in {BACKUP}")
                checkpoint("backup kept")
            for name, data in modules.items():
                target = host / name
                old = read(target)
                if old == data:
                    continue
                write_atomically(target, data)
                undo.append(
                    (lambda t, o: lambda: t.unlink() if o is None else write_atomically(t, o))(
                        target, old
                    )
                )
                report.append(f"copied {name}")
                checkpoint(f"copied {name}")
            undo.append(
                lambda: write_atomically(page_path, before) if read(page_path) != before else 0
            )
            said = run_registration(host)
            checkpoint("registered")
            after = page_path.read_bytes()
            problem = page_problem(after)
            if problem:
                raise Refused(problem + (f" (the registration said: {said})" if said else ""))
            if after != before:
                report.append(f"registered {STRATEGY!r} in {PAGE}")
            if not report:
                report.append("already installed: nothing changed")
            report.append(imageio_report())
            checkpoint("done")
        except BaseException:
            undo_all(undo)
            raise
    return report


def check(host: Path) -> tuple[bool, list[str]]:
    modules = module_files()
    ok, report = True, []
    for name, data in modules.items():
        there = read(host / name)
        if there == data:
            report.append(f"{name}: in place")
        else:
            ok = False
            report.append(f"{name}: {'missing' if there is None else 'another build'}")
    problem = page_problem((host / PAGE).read_bytes())
    ok &= problem is None
    report.append(f"{PAGE}: {problem or f'offers {STRATEGY!r} right after {ANCHOR!r}'}")
    report.append(f"{BACKUP}: {'kept' if (host / BACKUP).exists() else 'none'}")
    report.append(imageio_report())
    checkpoint()
    return ok, report


def remove(host: Path) -> list[str]:
    modules = module_files()
    with HostLock(host):
        checkpoint("locked")
        page_path = page_file(host)
        remove_leftovers(host, page_path, modules)
        backup_path = host / BACKUP
        page, backup = page_path.read_bytes(), read(backup_path)
        restored = restored_page(page, backup)
        present = [host / name for name in modules if (host / name).exists()]
        if restored == page and not present and backup is None:
            return ["not installed: nothing changed"]
        probe_writable(host, page_path)
        report: list[str] = []
        undo: list = []
        try:
            # Modules first: Windows refuses to delete one the running host has
            # loaded, and then the page and the other module are put back as they were.
            for path in present:
                data, mode = path.read_bytes(), os.stat(path).st_mode
                path.unlink()
                undo.append((lambda p, d, m: lambda: write_atomically(p, d, m))(path, data, mode))
                report.append(f"removed {path.name}")
                checkpoint(f"removed {path.name}")
            if restored != page:
                write_atomically(page_path, restored)
                undo.append(lambda: write_atomically(page_path, page))
                how = "restored byte for byte" if restored is backup else "option line removed"
                report.insert(0, f"{PAGE}: {how}")
                checkpoint("page written")
            if backup is not None:
                mode = os.stat(backup_path).st_mode
                backup_path.unlink()
                undo.append(lambda: write_atomically(backup_path, backup, mode))
                checkpoint("backup removed")
        except BaseException:
            undo_all(undo)
            raise
    return report


INTERRUPTED = "install_brindle: interrupted, nothing changed"


def main(argv: list[str] | None = None) -> int:
    take_interrupts()
    parser = argparse.ArgumentParser(
        prog="install_brindle.py",
        description=f"Install, check or remove the {STRATEGY} strategy in a host.",
    )
    parser.add_argument("host_dir", help="the host's base folder, the one with index.html")
    action = parser.add_mutually_exclusive_group()
    action.add_argument("--check", action="store_true", help="check, change nothing")
    action.add_argument("--remove", action="store_true", help="remove, the page as it was")
    try:
        args = parser.parse_args(argv)
        host = host_dir(args.host_dir)
        if args.check:
            ok, report = check(host)
        elif args.remove:
            ok, report = True, remove(host)
        else:
            ok, report = True, install(host)
    except (Interrupted, KeyboardInterrupt):
        print(INTERRUPTED, file=sys.stderr)
        return 130
    except (Refused, OSError) as e:
        # Whatever failed once interrupted (the registration child, which had
        # the Ctrl-C too), the run was interrupted.
        if _interrupted:
            print(INTERRUPTED, file=sys.stderr)
            return 130
        if isinstance(e, Refused):
            print(f"install_brindle: refused: {e}", file=sys.stderr)
        else:
            print(f"install_brindle: failed, nothing changed: {e}", file=sys.stderr)
        return 2
    # Past this point everything is done: a late interrupt changes nothing.
    print("\n".join(report))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
