"""A write that fails midway, at any point of the file, leaves the file edited
either with its old content or with its new one, never anything else: through
the temporary file and in place, where no file can be created beside it.
Each case runs in a child, whose file size limit or file system it sets."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent

# The page: a changed region between a long unchanged start and end.
HEAD = "a line of the unchanged start\n" * 60
TAIL = "a line of the unchanged end\n" * 60
ORIGINAL = HEAD + "key\ndrop\ndrop\nfn {\n  body\n}\n" + TAIL
BLOCK = "\n" + "an inserted line\n" * 30  # larger than the lines removed
EDITS = {
    "grows": ("add_code_after_line", [BLOCK, "key"]),
    "shrinks": ("delete_line_from_file", ["drop"]),
    "shrinks-raising": ("delete_blocks_from_file", [["fn"]]),
}

# In the child: `reg`, `path`, `original`, `edits`, and from the set-up
# `cases(old_size, new_size)`, `squeeze(case)` (makes writing fail from some
# point on) and `release()`; with `in_place`, no file can be created beside
# the page. Runs each edit as it is for its new content, then squeezed in
# each case, and reports what every attempt left: "old", "new" or the bytes
# themselves, and what it printed or raised.
CHILD = """
import contextlib, io, json, os, sys
from registration_module import reg

if in_place:
    real_open = os.open

    def refusing(p, flags, *args, **kwargs):
        if os.fsdecode(p).endswith(".tmp"):
            raise PermissionError(13, "no files here", p)
        return real_open(p, flags, *args, **kwargs)

    os.open = refusing

def attempt(name, args, squeezed=False, case=None):
    with open(path, "wb") as f:
        f.write(original)
    out = io.StringIO()
    if squeezed:
        squeeze(case)
    try:
        with contextlib.redirect_stdout(out):
            getattr(reg, name)(path, *args)
    except OSError as e:
        print(f"raised: {e}", file=out)
    finally:
        if squeezed:
            release()
    with open(path, "rb") as f:
        return f.read(), out.getvalue()

report = {}
for key, (name, args) in edits.items():
    new, out = attempt(name, args)
    assert out == "" and new != original, out
    outcomes = []
    for case in cases(len(original), len(new)):
        left, out = attempt(name, args, True, case)
        kind = "old" if left == original else "new" if left == new else left.decode("latin-1")
        outcomes.append([case, kind, out])
    report[key] = outcomes
report["left"] = sorted(os.listdir(os.path.dirname(path)))
print(json.dumps(report))
"""


def run_child(path, original, in_place, setup):
    code = (
        f"path = {str(path)!r}\noriginal = {original!r}\nedits = {EDITS!r}\n"
        f"in_place = {in_place!r}\n" + setup + CHILD
    )
    proc = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHONPATH": str(TESTS)},
        timeout=300,
    )
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.splitlines()[-1])


def check_outcomes(report, error, expected_kinds):
    """Every attempt left the old or the new content, and reported `error`
    exactly when it left the old one."""
    seen = set()
    for key, outcomes in report.items():
        for case, kind, out in outcomes:
            assert kind in ("old", "new"), (key, case, kind)
            assert (error in out) == (kind == "old"), (key, case, out)
            assert kind == "old" or out == "", (key, case, out)
            seen.add(kind)
    assert seen == expected_kinds


# Limits every few bytes over the whole file, and one byte either side of
# where the changed region begins (after "key") and of the old and new end.
SIZE_LIMITS = f"""
import resource, signal
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)

def squeeze(limit):
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))

def release():
    resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))

def cases(old_size, new_size):
    found = set(range(0, max(old_size, new_size) + 64, 37))
    for mark in (0, {len(HEAD) + 3}, old_size, new_size):
        found.update((mark - 1, mark, mark + 1))
    return sorted(x for x in found if x >= 0)
"""


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX file size limit")
@pytest.mark.parametrize("in_place", [False, True], ids=["replacing", "in-place"])
def test_file_size_limit_anywhere_leaves_old_or_new(tmp_path, in_place):
    page = tmp_path / "page.txt"
    report = run_child(page, ORIGINAL.encode(), in_place, SIZE_LIMITS)
    assert report.pop("left") == ["page.txt"]
    check_outcomes(report, "File too large", {"old", "new"})


@pytest.fixture
def small_file_system():
    """A 64 KiB file system of its own, mounted for the test."""
    where = Path(tempfile.mkdtemp())
    mounted = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(where)],
        capture_output=True,
        text=True,
    )
    if mounted.returncode != 0:
        where.rmdir()
        pytest.skip(f"no file system can be mounted here: {mounted.stderr.strip()}")
    try:
        yield where
    finally:
        subprocess.run(["umount", str(where)], check=True)
        where.rmdir()


# The rest of the file system is filled up before the squeezed edit.
FULL = """
import os
filler = os.path.join(os.path.dirname(path), "filler")

def squeeze(case):
    with open(filler, "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"f" * 4096)
        except OSError:
            pass

def release():
    os.remove(filler)

def cases(old_size, new_size):
    return [None]
"""

# What the page leaves free in its last block of memory: no room, too little
# room for the inserted block, or enough.
SLACKS = (0, 100, 700, 1500, 3000)


@pytest.mark.skipif(
    not sys.platform.startswith("linux") or not shutil.which("mount") or os.geteuid() != 0,
    reason="mounting a small file system needs Linux and root",
)
@pytest.mark.parametrize("in_place", [False, True], ids=["replacing", "in-place"])
def test_full_file_system_leaves_old_or_new(small_file_system, in_place):
    page = small_file_system / "index.html"
    for slack in SLACKS:
        original = ORIGINAL.encode()
        original += b"x" * ((-len(original) - slack) % 4096)
        report = run_child(page, original, in_place, FULL)
        assert report.pop("left") == ["index.html"], slack
        # Replacing the page needs room for a whole new file; in place, only
        # the growing edit needs room, as much as it grows.
        growth = len(BLOCK) - 1
        for key, outcomes in report.items():
            ((_, kind, out),) = outcomes
            fits = in_place and (key != "grows" or slack >= growth)
            assert kind == ("new" if fits else "old"), (slack, key, kind)
            assert out == ("" if fits else out), (slack, key)
            assert fits or "No space left on device" in out, (slack, key, out)
