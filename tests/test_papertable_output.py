"""What `play` writes and where: only in an output folder of its own, each file whole,
each session's record with its own lists, whatever kills it or plays beside it."""

import ctypes
import json
import locale
import os
import sqlite3
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import ON_WINDOWS, start_process
from papertable import cli, output
from papertable.errors import InputError
from papertable.host.storage import Storage
from papertable_run import ROOT, cli_env

STAGED_PLAY = Path(__file__).resolve().parent / "staged_play.py"
WAIT = 120.0  # seconds, at most, for a child to reach a moment or to end
AS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
OPTION = '<option value="Brindle Raduroz">Brindle Raduroz</option>'


def decoded(data: bytes) -> str:
    # Piped, the child writes in the platform's encoding (cp1252 on a Western Windows).
    return data.decode(locale.getpreferredencoding(False)).replace("\r\n", "\n")


def play(out, *args, preexec_fn=None):
    """`python -m papertable play ARGS --out OUT` to its end."""
    proc = start_process(
        lambda: subprocess.run(
            [sys.executable, "-m", "papertable", "play", *map(str, args), "--out", str(out)],
            env=cli_env(),
            capture_output=True,
            timeout=300,
            preexec_fn=preexec_fn,
        )
    )
    proc.stdout, proc.stderr = decoded(proc.stdout), decoded(proc.stderr)
    return proc


def staged(signals: Path, out: Path, *args, **stages) -> subprocess.Popen:
    """A play held at the moments of `stages` (see staged_play.py)."""
    stages = json.dumps({"signals": str(signals), **stages})
    return start_process(
        lambda: subprocess.Popen(
            [sys.executable, str(STAGED_PLAY), "play", *map(str, args), "--out", str(out)],
            env=cli_env(STAGES=stages),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
    )


def kill_when_paused(proc: subprocess.Popen, signals: Path) -> None:
    """Waits until `proc` says it has paused, then kills it as the platform does."""
    deadline = time.monotonic() + WAIT
    try:
        while not (signals / f"paused-{proc.pid}").exists():
            if proc.poll() is not None:
                out, err = proc.communicate()
                pytest.fail(f"the play ended ({proc.returncode}) before it paused:\n{decoded(err)}")
            if time.monotonic() > deadline:
                pytest.fail("the play never paused")
            time.sleep(0.02)
    finally:
        proc.kill()  # SIGKILL, or TerminateProcess on Windows
        proc.communicate(timeout=WAIT)


def tree(folder: Path) -> dict:
    """Every file under `folder` with its bytes, every folder as None."""
    return {
        str(p.relative_to(folder)): (None if p.is_dir() else p.read_bytes())
        for p in sorted(folder.rglob("*"))
    }


def made_by_the_paper_table(out: Path) -> Path:
    out.mkdir(parents=True, exist_ok=True)
    (out / output.MARKER).write_text(output.MARKER_TEXT)
    return out


def statistics_rows(out: Path) -> int:
    with sqlite3.connect(out / "papertable.sqlite") as conn:
        return conn.execute("SELECT COUNT(*) FROM statistics").fetchone()[0]


# -- the output folder is the paper table's own --------------------------------------------


def checkout_like(folder: Path) -> None:
    """A folder of someone's own: a host page of theirs beside other files."""
    (folder / "host").mkdir(parents=True)
    (folder / "host" / "index.html").write_text("<html>their own page</html>\n")
    (folder / "host" / "notes.txt").write_text("kept\n")
    (folder / "README.md").write_text("theirs\n")


def a_file(folder: Path) -> None:
    folder.write_text("a file, not a folder\n")


@pytest.mark.parametrize(
    "where, fill, words",
    [
        ("given", checkout_like, "holds files that the paper table did not write"),
        (".", checkout_like, "holds files that the paper table did not write"),
        ("given", a_file, "is not a folder"),
    ],
)
def test_a_folder_of_other_things_is_refused_untouched(
    capsys, monkeypatch, tmp_path, where, fill, words
):
    folder = tmp_path / "theirs"
    if fill is checkout_like:
        folder.mkdir()
    fill(folder)
    before = tree(tmp_path)
    if where == ".":
        monkeypatch.chdir(folder)
    out = "." if where == "." else str(folder)
    assert cli.main(["play", "--no-chart", "--seed", "1", "--out", out]) == 2
    stdout, err = capsys.readouterr()
    assert stdout == "" and err.count("\n") == 1
    assert err.startswith(f"papertable: error: the output folder {out} {words}")
    assert tree(tmp_path) == before


def test_an_earlier_paper_tables_folder_is_refused_with_what_to_do(tmp_path):
    """Earlier versions wrote no marker: their folder is not taken for someone else's."""
    out = tmp_path / "papertable-out"
    assert play(out, "--seed", "1").returncode == 0
    (out / output.MARKER).unlink()
    before = tree(tmp_path)
    refused = play(out, "--seed", "2")
    assert refused.returncode == 2 and refused.stdout == ""
    (line,) = refused.stderr.splitlines()
    assert "earlier paper table" in line and f"create an empty file {output.MARKER}" in line
    assert tree(tmp_path) == before
    (out / output.MARKER).write_bytes(b"")
    assert play(out, "--seed", "2").returncode == 0
    assert len(Storage(out / "papertable.sqlite").records()) == 2


@pytest.mark.parametrize(
    "state, claimed",
    [("missing", True), ("empty", True), ("marked and full", True), ("full", False)],
)
def test_only_a_new_empty_or_marked_folder_is_claimed(tmp_path, state, claimed):
    folder = tmp_path / "out"
    if state != "missing":
        folder.mkdir()
    if state == "marked and full":
        made_by_the_paper_table(folder)
    if state.endswith("full"):
        (folder / "papertable.sqlite").write_bytes(b"")
    before = tree(tmp_path)
    if claimed:
        output.claim(folder)
        assert (folder / output.MARKER).is_file()
    else:
        with pytest.raises(InputError, match="did not write"):
            output.claim(folder)
        assert tree(tmp_path) == before


@pytest.mark.parametrize("state, marked", [("missing", True), ("empty", True), ("full", False)])
def test_analyse_marks_only_a_folder_it_may_own(tmp_path, state, marked):
    folder = tmp_path / "out"
    if state != "missing":
        folder.mkdir()
    if state == "full":
        (folder / "notes.txt").write_text("theirs\n")
    output.mark_if_new(folder)
    assert (folder / output.MARKER).exists() == marked


def test_play_replaces_its_page_files_and_keeps_the_rest_of_its_host_folder(tmp_path):
    out = made_by_the_paper_table(tmp_path / "out")
    host = out / "host"
    host.mkdir()
    # A page left registered by an earlier play, and a file put there by hand.
    (host / "index.html").write_text(f"<select>\n{OPTION}\n{OPTION}\n</select>\n")
    (host / "mine.txt").write_text("kept\n")
    proc = play(out, "--no-chart", "--seed", 3)
    assert proc.returncode == 0, proc.stderr
    assert (host / "mine.txt").read_text() == "kept\n"
    page = (host / "index.html").read_text(encoding="utf-8").splitlines()
    original = (ROOT / "host" / "index.html").read_text(encoding="utf-8").splitlines()
    # The page is a fresh copy, registered once.
    assert [line for line in page if OPTION not in line] == original
    assert len(page) == len(original) + 1


# -- every output is checked before the session --------------------------------------------


def read_only(path: Path) -> None:
    os.chmod(path, 0o555 if path.is_dir() else 0o444)


def without_root_overrides():
    """In the child, before it runs: root obeys the permission bits (its own are the owner's)."""
    libc = ctypes.CDLL(None, use_errno=True)
    for cap in (1, 2, 3):  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER
        if libc.prctl(24, cap, 0, 0, 0) != 0:  # PR_CAPBSET_DROP: gone after exec
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


def database_read_only(out):
    Storage(out / "papertable.sqlite").check()
    read_only(out / "papertable.sqlite")
    return out / "papertable.sqlite"


def journal_blocked(out):
    # SQLite cannot make its journal beside the database: no write goes through.
    Storage(out / "papertable.sqlite").check()
    (out / "papertable.sqlite-journal").mkdir()


def folder_read_only(name):
    def spoil(out):
        (out / name).mkdir()
        read_only(out / name)
        return out / name

    return spoil


def lets_it_be_written(path: Path) -> bool:
    """Whether this process can write `path` (a file) or in it (a folder)."""
    try:
        if path.is_dir():
            (path / "probe").write_bytes(b"")
            (path / "probe").unlink()
        else:
            with open(path, "r+b"):
                pass
    except PermissionError:
        return False
    return True


@pytest.mark.parametrize(
    "spoil, words",
    [
        (database_read_only, "cannot write the database"),
        (journal_blocked, "cannot write the database"),
        (folder_read_only("outbox"), "cannot write in"),
        (folder_read_only("charts"), "cannot write in"),
    ],
    ids=["database", "journal", "outbox", "charts"],
)
def test_an_output_that_cannot_be_written_stops_play_before_the_session(tmp_path, spoil, words):
    out = made_by_the_paper_table(tmp_path / "out")
    spoiled = spoil(out)
    # Windows applies no read-only flag to a folder, nor, under wine, to root's files:
    # where the platform lets it be written, the play writes it.
    written = ON_WINDOWS and spoiled is not None and lets_it_be_written(spoiled)
    try:
        proc = play(out, "--seed", 1, preexec_fn=without_root_overrides if AS_ROOT else None)
    finally:
        for path in [out, *out.rglob("*")]:
            os.chmod(path, 0o755 if path.is_dir() else 0o644)
    if written:
        assert proc.returncode == 0, proc.stderr
        assert list(out.glob("outbox/0001-report.eml")) and list(out.glob("charts/0001-*.png"))
        assert Storage(out / "papertable.sqlite").records()
        return
    assert (proc.returncode, proc.stdout) == (2, "")
    assert proc.stderr.startswith(f"papertable: error: {words}"), proc.stderr
    assert proc.stderr.count("\n") == 1
    assert not (out / "host").exists()  # nothing registered, nothing played


# -- a killed play leaves whole files, and all of its records or none ----------------------


@pytest.mark.parametrize(
    "name, folder, args",
    [("balance.png", "charts", []), ("report.eml", "outbox", ["--no-chart"])],
    ids=["chart", "e-mail"],
)
def test_a_play_killed_while_it_writes_leaves_no_cut_file(tmp_path, name, folder, args):
    out, signals = tmp_path / "out", tmp_path / "signals"
    signals.mkdir()
    proc = staged(signals, out, "--seed", 14, *args, pause=f"write:{name}")
    kill_when_paused(proc, signals)
    # At most a hidden temporary file: nothing under a name of the session's.
    assert [p.name for p in (out / folder).iterdir() if not p.name.startswith(".")] == []


def test_a_play_killed_before_its_record_leaves_nothing_for_the_next_one(tmp_path):
    out, signals = tmp_path / "out", tmp_path / "signals"
    signals.mkdir()
    proc = staged(signals, out, "--seed", 14, "--no-chart", pause="save_data")
    kill_when_paused(proc, signals)
    assert statistics_rows(out) == 0 and Storage(out / "papertable.sqlite").records() == []

    after = play(out, "--seed", 5, "--no-chart")
    assert after.returncode == 0, after.stderr
    store = Storage(out / "papertable.sqlite")
    (record,) = store.records()
    spins, balances = store.lists(record["id"])
    assert len(spins) == len(balances) and balances[-1] == record["final_balance"]
    assert statistics_rows(out) == len(spins) + len(balances)


# -- plays sharing one output folder ------------------------------------------------------

PLAYS = 3


def test_plays_sharing_a_folder_each_store_their_own_lists(tmp_path):
    out, signals = tmp_path / "out", tmp_path / "signals"
    signals.mkdir()
    # All start at one moment (the page copy races), and all have handed their lists
    # over before any stores its record.
    procs = [
        staged(
            signals,
            out,
            "--seed",
            seed,
            "--no-chart",
            barrier=PLAYS,
            at=["start", "save_data"],
        )
        for seed in range(1, PLAYS + 1)
    ]
    results = []
    try:
        for proc in procs:
            stdout, stderr = proc.communicate(timeout=WAIT)
            results.append((proc.returncode, decoded(stdout), decoded(stderr)))
    finally:
        for proc in procs:
            proc.kill()
            proc.communicate()
    assert [r[0] for r in results] == [0] * PLAYS, [r[2] for r in results]
    store = Storage(out / "papertable.sqlite")
    records = store.records()
    assert len(records) == PLAYS
    rows = 0
    for record in records:
        spins, balances = store.lists(record["id"])
        assert len(spins) == len(balances) and balances[-1] == record["final_balance"]
        rows += len(spins) + len(balances)
    assert statistics_rows(out) == rows
    numbers = sorted(
        int(stdout.split("Session record #", 1)[1].split(":")[0]) for _, stdout, _ in results
    )
    assert numbers == [r["id"] for r in records]
    assert len(list(out.glob("outbox/*.eml"))) == PLAYS
    page = (out / "host" / "index.html").read_text(encoding="utf-8")
    assert page.count(OPTION) == 1
