"""The output folder: the paper table writes only in a folder that it made or was given empty.

Such a folder holds the marker file `.papertable-output`, written before
anything else. A folder that holds other things and no marker is refused
before anything in it is touched. The marker is also the folder's lock,
which one play at a time holds while it puts a fresh host page in place.
"""

from __future__ import annotations

import os
import time
from collections.abc import Iterator
from contextlib import contextmanager, suppress
from pathlib import Path

from papertable.errors import InputError, SetupError

MARKER = ".papertable-output"
MARKER_TEXT = (
    "This folder holds what the paper table (python -m papertable) wrote: its host page copy,\n"
    "database, outbox and charts. The paper table writes in a folder only when it is new,\n"
    "empty or holds this file.\n"
)
# What a paper table of before the marker left in its output folder: its host
# page copy and database, and maybe its outbox, charts and the database's journal.
EARLIER = frozenset({"host", "papertable.sqlite", "outbox", "charts", "papertable.sqlite-journal"})
LOCK_WAIT = 60.0  # seconds a play waits for another one's registration
LOCK_POLL = 0.02


def claim(folder: Path) -> None:
    """Makes `folder` the paper table's: a new or empty one gets the marker; else it must have it.

    Raises InputError, touching nothing, for a folder that holds other things.
    """
    folder = Path(folder)
    if folder.exists() and not folder.is_dir():
        raise InputError(f"the output folder {folder} is not a folder")
    try:
        folder.mkdir(parents=True, exist_ok=True)
        entries = os.listdir(folder)
    except OSError as exc:
        raise SetupError(f"cannot create the folder {folder}: {exc.strerror or exc}") from None
    if MARKER in entries:
        return
    if {"host", "papertable.sqlite"} <= set(entries) <= EARLIER:
        raise InputError(
            f"the output folder {folder} looks like one an earlier paper table wrote, before "
            f"it marked its folders: if it holds only what the paper table wrote, create an "
            f"empty file {MARKER} in it to keep adding to its records, else name a new or "
            f"empty folder with --out"
        )
    if entries:
        raise InputError(
            f"the output folder {folder} holds files that the paper table did not write "
            f"(it has no {MARKER}): name a new or empty folder with --out"
        )
    try:
        with open(folder / MARKER, "x", encoding="utf-8") as f:
            f.write(MARKER_TEXT)
    except FileExistsError:
        pass  # another play claimed it at the same moment
    except OSError as exc:
        raise InputError(f"cannot write in {folder}: {exc.strerror or exc}") from None


def mark_if_new(folder: Path) -> None:
    """Gives a new or empty folder the marker, so that `play` may use it later; else nothing."""
    folder = Path(folder)
    with suppress(OSError):
        folder.mkdir(parents=True, exist_ok=True)
        if not os.listdir(folder):
            with suppress(FileExistsError), open(folder / MARKER, "x", encoding="utf-8") as f:
                f.write(MARKER_TEXT)


def check_writable(folder: Path) -> None:
    """Makes and removes a file in `folder`, as the session's writes will: InputError if it cannot.

    A real file rather than the permission bits, which Windows does not apply to folders.
    """
    probe = Path(folder) / f".papertable-probe-{os.getpid()}-{time.monotonic_ns()}.tmp"
    try:
        with open(probe, "xb"):
            pass
        os.unlink(probe)
    except OSError as exc:
        raise InputError(f"cannot write in {folder}: {exc.strerror or exc}") from None


if os.name == "nt":
    import msvcrt

    def _try_lock(fd: int) -> bool:
        os.lseek(fd, 0, os.SEEK_SET)
        try:
            msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
        except OSError:
            return False
        return True

    def _unlock(fd: int) -> None:
        os.lseek(fd, 0, os.SEEK_SET)
        msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)

else:
    import fcntl

    def _try_lock(fd: int) -> bool:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        return True

    def _unlock(fd: int) -> None:
        fcntl.flock(fd, fcntl.LOCK_UN)


@contextmanager
def locked(folder: Path) -> Iterator[None]:
    """Holds the lock of a claimed folder; the system lets it go if the process dies."""
    marker = Path(folder) / MARKER
    fd = os.open(marker, os.O_RDWR | getattr(os, "O_BINARY", 0))
    try:
        deadline = time.monotonic() + LOCK_WAIT
        while not _try_lock(fd):
            if time.monotonic() > deadline:
                raise SetupError(f"another play has held {marker} for {LOCK_WAIT:g} s")
            time.sleep(LOCK_POLL)
        try:
            yield
        finally:
            _unlock(fd)
    finally:
        os.close(fd)
