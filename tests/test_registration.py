"""Importing Add_strategy_Brindle_Daroror registers the strategy in the host's
page; each case runs in a fresh interpreter."""

import errno
import importlib.util
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from conftest import ON_WINDOWS, UNDECODABLE, start_process

MODULE = "Add_strategy_Brindle_Daroror"
HOST = Path(__file__).resolve().parent.parent / "host"
OPTION = '<option value="Brindle Raduroz">Brindle Raduroz</option>'
ANCHOR = '<option value="Quillon">Quillon</option> '
CODE1 = "\n" + " " * 44 + OPTION + "\n"
NL = os.linesep.encode()


def untouched(before, after):
    # A rewrite replaces the file, so a new inode shows it even within one
    # tick of the clock.
    return (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)


def module_file():
    return importlib.util.find_spec(MODULE).origin


def importing(base, after=""):
    """Code that imports the module with `base` as the host's directory."""
    lines = ["import sys"]
    if base is not None:
        lines.append(f"sys._MEIPASS = {str(base)!r}")
    lines.append(f"import {MODULE} as m")
    return "\n".join(lines) + "\n" + after


def registered(text: str) -> bytes:
    """`text` with the option added under its first anchor line, as written back."""
    lines = text.splitlines(keepends=True)
    at = next(i for i, line in enumerate(lines) if ANCHOR in line)
    lines[at] = lines[at].rstrip("\n") + CODE1
    return "".join(lines).encode().replace(b"\n", NL)


@pytest.fixture
def host_dir(tmp_path):
    base = tmp_path / "host"
    shutil.copytree(HOST, base)
    return base


def test_stand_in_page_has_the_anchor():
    lines = (HOST / "index.html").read_text().splitlines(keepends=True)
    anchors = [i for i, line in enumerate(lines) if ANCHOR in line]
    assert len(anchors) == 1
    assert lines[anchors[0]].strip() == ANCHOR.strip() and lines[anchors[0]].endswith(" \n")
    assert "<option" in lines[anchors[0] + 1]
    assert "{" in (HOST / "scripts.js").read_text()


def test_import_binds_attributes_in_order_and_registers(python, host_dir):
    page = host_dir / "index.html"
    original = page.read_text()
    proc = python(
        importing(
            host_dir,
            """
import json, os
names = [k for k in vars(m) if not k.startswith("__")]
print(json.dumps({
    "names": names,
    "modules": [m.os is os, m.sys is sys],
    "paths": [m.code1, m.base_path, m.file_path_html, m.file_path_js],
}))
""",
        )
    )
    assert json.loads(proc.stdout) == {
        "names": [
            "os",
            "sys",
            "delete_line_from_file",
            "add_code_after_line",
            "add_code_after_two_lines",
            "add_code_after_three_lines",
            "delete_blocks_from_file",
            "code1",
            "base_path",
            "file_path_html",
            "file_path_js",
        ],
        "modules": [True, True],
        "paths": [
            CODE1,
            str(host_dir),
            os.path.join(host_dir, "index.html"),
            os.path.join(host_dir, "scripts.js"),
        ],
    }
    assert page.read_bytes() == registered(original)
    assert (host_dir / "scripts.js").read_bytes() == (HOST / "scripts.js").read_bytes()


def test_successive_processes_register_once(python, host_dir):
    page = host_dir / "index.html"
    original = page.read_text()
    assert python(importing(host_dir)).stdout == ""
    once = page.read_bytes()
    before = os.stat(page)
    for _ in range(2):
        assert python(importing(host_dir)).stdout == ""
    assert page.read_bytes() == once == registered(original)
    assert untouched(before, os.stat(page))
    assert page.read_text().count(OPTION) == 1


SELECT = "<select>\n"
END = "        <option>Other</option>\n</select>\n"


@pytest.mark.parametrize(
    "text, changed, out",
    [
        pytest.param(SELECT + "        " + ANCHOR + "\n" + END, True, "", id="indented-anchor"),
        pytest.param(
            SELECT + ANCHOR.rstrip() + "\n" + END,
            False,
            f"Target line '{ANCHOR}' not found in file. Code not added.\n",
            id="no-trailing-blank",
        ),
        pytest.param(SELECT + ANCHOR + "\n" + ANCHOR + "\n" + END, True, "", id="two-anchors"),
        pytest.param(SELECT + ANCHOR, True, "", id="anchor-last-without-newline"),
        pytest.param((SELECT + ANCHOR + "\n" + END).replace("\n", "\r\n"), True, "", id="crlf"),
        pytest.param(
            SELECT + "  " + OPTION + "\n" + ANCHOR + "\n" + END,
            False,
            "",
            id="registered-elsewhere",
        ),
    ],
)
def test_page_cases(python, tmp_path, text, changed, out):
    page = tmp_path / "index.html"
    page.write_bytes(text.encode())
    assert python(importing(tmp_path)).stdout == out
    if changed:
        assert page.read_bytes() == registered(text.replace("\r\n", "\n"))
    else:
        assert page.read_bytes() == text.encode()


@pytest.mark.parametrize(
    "make_page",
    [
        pytest.param(lambda page: None, id="missing"),
        pytest.param(lambda page: page.mkdir(), id="directory"),
        pytest.param(
            lambda page: page.write_bytes(ANCHOR.encode() + b"\n" + UNDECODABLE + b"\n"),
            id="undecodable",
        ),
    ],
)
def test_unusable_page_never_fails_the_import(python, tmp_path, make_page):
    page = tmp_path / "index.html"
    make_page(page)
    try:
        open(str(page)).readlines()
    except Exception as e:  # noqa: BLE001
        expected = f"An error occurred: {e}\n"
    else:
        pytest.skip("the page is readable here")
    proc = python(importing(tmp_path, "print(m.file_path_js)"))
    assert proc.stdout == expected + os.path.join(tmp_path, "scripts.js") + "\n"


def test_base_path_is_the_module_directory_without_meipass(python, tmp_path, host_dir):
    app = tmp_path / "app"
    shutil.copytree(HOST, app)
    shutil.copy(module_file(), app)
    original = (app / "index.html").read_text()

    proc = python(importing(None, "print(m.base_path, hasattr(sys, '_MEIPASS'))"), path=(app,))
    assert proc.stdout == f"{app} False\n"
    assert (app / "index.html").read_bytes() == registered(original)

    # With _MEIPASS the unpacked directory wins over the module's own.
    (app / "index.html").write_text(original)
    proc = python(importing(host_dir, "print(m.base_path)"), path=(app,))
    assert proc.stdout == f"{host_dir}\n"
    assert (app / "index.html").read_text() == original
    assert (host_dir / "index.html").read_bytes() == registered(original)


def test_one_module_object_and_one_edit_per_process(python, host_dir):
    page = host_dir / "index.html"
    proc = python(
        importing(
            host_dir,
            f"""
import importlib
first = m
m.delete_line_from_file(m.file_path_html, {OPTION!r})
del sys.modules[{MODULE!r}]
import {MODULE} as again
print(again is first, importlib.reload(first) is first, sys.modules[{MODULE!r}] is first)
""",
        )
    )
    assert proc.stdout == "True True True\n"
    assert OPTION not in page.read_text()


def test_second_module_object_is_refused(python, host_dir):
    proc = python(f"""
import importlib.util, sys
sys._MEIPASS = {str(host_dir)!r}
spec = importlib.util.find_spec({MODULE!r})
one = importlib.util.module_from_spec(spec)
two = importlib.util.module_from_spec(spec)
spec.loader.exec_module(one)
try:
    spec.loader.exec_module(two)
except RuntimeError as e:
    print(e)
print(one is not two, sys.modules[{MODULE!r}] is one, hasattr(two, "code1"))
""")
    assert proc.stdout == (
        f"Module '{MODULE}' has already been imported. Re-initialisation is not supported.\n"
        "True True False\n"
    )
    assert (host_dir / "index.html").read_text().count(OPTION) == 1


def test_failed_initialisation_runs_again(python, host_dir):
    proc = python(f"""
import sys, traceback
sys._MEIPASS = {str(host_dir)!r}
saved = sys.modules["os"]
sys.modules["os"] = None
try:
    import {MODULE}
except ImportError as e:
    # Without source lines: reading them imports os, which is blocked (3.13).
    entry = traceback.StackSummary.extract(traceback.walk_tb(e.__traceback__), lookup_lines=False)[-1]
    print(type(e).__name__, entry.name, entry.filename, {MODULE!r} in sys.modules)
print(open(sys._MEIPASS + "/index.html").read().count("Brindle Raduroz"))
sys.modules["os"] = saved
import {MODULE} as m
print(m.os is saved, open(m.file_path_html).read().count("Brindle Raduroz"))
""")
    assert proc.stdout == (f"ModuleNotFoundError init {MODULE} {MODULE} False\n0\nTrue 2\n")


def test_second_interpreter_is_refused(python, host_dir, tmp_path):
    result = tmp_path / "result.txt"
    proc = python(
        importing(
            host_dir,
            f"""
try:
    import _testcapi
except ImportError:
    print("no _testcapi")
    raise SystemExit
code = '''
try:
    import {MODULE}
except ImportError as e:
    open({str(result)!r}, "w").write(str(e))
'''
print(_testcapi.run_in_subinterp(code))
""",
        )
    )
    if proc.stdout == "no _testcapi\n":
        pytest.skip("the interpreter has no _testcapi")
    assert proc.stdout == "0\n"
    assert result.read_text() == (
        "Interpreter change detected - this module can only be "
        "loaded into one interpreter per process."
    )
    assert (host_dir / "index.html").read_text().count(OPTION) == 1


@pytest.fixture
def no_host(tmp_path):
    d = tmp_path / "no-host"
    d.mkdir()
    return d


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX file-size limit")
def test_write_failing_midway_leaves_the_original(python, tmp_path, no_host):
    work = tmp_path / "work"
    work.mkdir()
    path = work / "big.txt"
    proc = python(
        importing(
            no_host,
            f"""
import contextlib, io, json, os, resource, signal
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
path = {str(path)!r}
with open(path, "w") as f:
    f.write("key\\n" + "a line of some text\\n" * 3000)
original = open(path, "rb").read()
soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
resource.setrlimit(resource.RLIMIT_FSIZE, (8192, hard))
calls = [
    ("delete_line_from_file", (path, "key")),
    ("add_code_after_line", (path, "X", "key")),
    ("add_code_after_two_lines", (path, "X", "key")),
    ("add_code_after_three_lines", (path, "X", "key")),
]
report = {{}}
for name, args in calls:
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        getattr(m, name)(*args)
    report[name] = [out.getvalue(), open(path, "rb").read() == original, os.listdir(os.path.dirname(path))]
try:
    m.delete_blocks_from_file(path, [])
except OSError as e:
    report["delete_blocks_from_file"] = [e.errno, open(path, "rb").read() == original, os.listdir(os.path.dirname(path))]
print(json.dumps(report))
""",
        )
    )
    report = json.loads(proc.stdout.splitlines()[-1])
    printed = f"An error occurred: [Errno {errno.EFBIG}] {os.strerror(errno.EFBIG)}\n"
    for name in [
        "delete_line_from_file",
        "add_code_after_line",
        "add_code_after_two_lines",
        "add_code_after_three_lines",
    ]:
        assert report[name] == [printed, True, ["big.txt"]], name
    assert report["delete_blocks_from_file"] == [errno.EFBIG, True, ["big.txt"]]


# After setuid the leak checker of `make test-sanitize` can no longer map the
# process's own stacks, so it cannot tell the interpreter's immortal objects
# from leaks; the check is left to the other tests there.
LEAK_CHECK_OFF = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}


@pytest.mark.skipif(not hasattr(os, "setuid"), reason="POSIX ownership")
def test_read_only_file_is_not_rewritten(python, no_host):
    # The directory is writable, so only the file's own permission stops the edit.
    work = Path(tempfile.mkdtemp())
    try:
        os.chmod(work, 0o777)
        path = work / "page.txt"
        path.write_bytes(b"key\nb\n")
        os.chmod(path, 0o444)
        proc = python(
            importing(
                no_host,
                f"""
import os
if os.geteuid() == 0:
    os.setuid(65534)
print("---")
m.add_code_after_line({str(path)!r}, "X", "key")
m.delete_line_from_file({str(path)!r}, "b")
try:
    m.delete_blocks_from_file({str(path)!r}, ["key"])
except PermissionError as e:
    print(e)
""",
            ),
            env=LEAK_CHECK_OFF,
        )
        denied = f"[Errno {errno.EACCES}] {os.strerror(errno.EACCES)}: {str(path)!r}"
        assert proc.stdout.split("---\n")[1] == (
            f"An error occurred: {denied}\n" * 2 + denied + "\n"
        )
        assert path.read_bytes() == b"key\nb\n"
        assert os.listdir(work) == ["page.txt"]
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o444
    finally:
        shutil.rmtree(work)


# --- processes registering at the same moment ----------------------------------------------

PAGE = SELECT + "        " + ANCHOR + "\n" + END
LOCK = ".index.html.lock"

# Imports at the moment given on stdin, with the module's library already
# loaded, so that the imports of all racers overlap.
RACER = """
import ctypes, importlib.util, sys, time
sys._MEIPASS = sys.argv[1]
ctypes.CDLL(importlib.util.find_spec("Add_strategy_Brindle_Daroror").origin)
print("ready", flush=True)
start = float(sys.stdin.readline())
while time.time() < start:
    pass
import Add_strategy_Brindle_Daroror
"""


def spawn(code, *args, env=None):
    return start_process(
        lambda: subprocess.Popen(
            [sys.executable, "-c", code, *map(str, args)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=None if env is None else {**os.environ, **env},
        )
    )


def finish(procs):
    """(exit code, output) of each process, all of them waited for."""
    outputs = [p.communicate(timeout=120) for p in procs]
    return [(p.returncode, *out) for p, out in zip(procs, outputs)]


# Runs RACER as an unprivileged user: the module is found and loaded first,
# while the checkout may be out of that user's reach, and only its body runs
# as them.
UNPRIVILEGED_RACER = """
import ctypes, importlib.util, os, sys, time
sys._MEIPASS = sys.argv[1]
spec = importlib.util.find_spec("Add_strategy_Brindle_Daroror")
m = importlib.util.module_from_spec(spec)
if os.geteuid() == 0:
    os.setuid(65534)
print("ready", flush=True)
start = float(sys.stdin.readline())
while time.time() < start:
    pass
spec.loader.exec_module(m)
"""


def start_racers(procs, racers, code, base, env=None):
    """Starts `racers` children into `procs`; the line each said first.

    Under wine a child now and then dies in its start-up, before its "ready"
    and so before it touched anything: it is started again, as the spawn is."""
    procs.extend(spawn(code, base, env=env) for _ in range(racers))
    said = [p.stdout.readline() for p in procs]
    for _ in range(4):
        dead = [i for i, line in enumerate(said) if line == ""]
        if not dead or not ON_WINDOWS:
            break
        for i in dead:
            procs[i].communicate()
            procs[i] = spawn(code, base, env=env)
        for i in dead:
            said[i] = procs[i].stdout.readline()
    return said


def race(base, racers, code=RACER, env=None, ready=None):
    """Starts `racers` importers at one moment; their (exit code, output)."""
    procs = []
    try:
        assert start_racers(procs, racers, code, base, env) == ["ready\n"] * racers
        if ready is not None:
            ready()
        start = time.time() + 0.05
        for p in procs:
            p.stdin.write(f"{start!r}\n")
            p.stdin.flush()
        return finish(procs)
    finally:
        for p in procs:
            p.kill()


def test_processes_importing_at_once_register_once(tmp_path):
    for round_ in range(20):
        base = tmp_path / f"round-{round_}"
        base.mkdir()
        page = base / "index.html"
        page.write_bytes(PAGE.encode())
        racers = []
        try:
            assert start_racers(racers, 8, RACER, base) == ["ready\n"] * 8
            start = time.time() + 0.05
            for p in racers:
                p.stdin.write(f"{start!r}\n")
                p.stdin.flush()
            results = finish(racers)
        finally:
            for p in racers:
                p.kill()
        assert [r[:2] for r in results] == [(0, "")] * 8, results
        assert page.read_bytes() == registered(PAGE), f"round {round_}"
        assert os.listdir(base) == ["index.html"], f"round {round_}"


# Takes the registration's lock of the page in sys.argv[1] the way the module
# does, says so, then does what stdin tells it.
HOLDER = r"""
import os, sys
lock = os.path.join(sys.argv[1], ".index.html.lock")
fd = os.open(lock, os.O_RDWR | os.O_CREAT)
if os.name == "nt":
    import msvcrt
    msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
else:
    import fcntl
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
print("holding", flush=True)
command = sys.stdin.readline()
if command == "die\n":
    os._exit(9)
with open(os.path.join(sys.argv[1], "index.html"), "a") as f:
    f.write(command)
if os.name == "nt":
    msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)
os.close(fd)
"""


def test_import_waits_for_the_holder_of_the_lock(tmp_path):
    # The holder registers the strategy while the import waits: the import
    # then finds it registered, so the check ran under the lock.
    page = tmp_path / "index.html"
    page.write_bytes(PAGE.encode())
    holder = spawn(HOLDER, tmp_path)
    try:
        assert holder.stdout.readline() == "holding\n"
        importer = spawn(importing(tmp_path))
        try:
            time.sleep(0.5)
            assert importer.poll() is None
            assert page.read_bytes() == PAGE.encode()
            holder.stdin.write(f"{OPTION}\n")
            holder.stdin.flush()
            results = finish([holder, importer])
        finally:
            importer.kill()
    finally:
        holder.kill()
    assert [r[:2] for r in results] == [(0, ""), (0, "")]
    assert page.read_text() == PAGE + OPTION + "\n"
    assert os.listdir(tmp_path) == ["index.html"]


@pytest.mark.parametrize("left_by", ["holder-that-died", "file-alone"])
def test_lock_left_behind_holds_nobody_up(python, tmp_path, left_by):
    page = tmp_path / "index.html"
    page.write_bytes(PAGE.encode())
    if left_by == "holder-that-died":
        holder = spawn(HOLDER, tmp_path)
        try:
            assert holder.stdout.readline() == "holding\n"
            holder.stdin.write("die\n")
            holder.stdin.flush()
            assert holder.wait(timeout=60) == 9
        finally:
            holder.kill()
            holder.communicate()
    else:
        (tmp_path / LOCK).write_bytes(b"")
    assert sorted(os.listdir(tmp_path)) == [LOCK, "index.html"]
    assert python(importing(tmp_path)).stdout == ""
    assert page.read_bytes() == registered(PAGE)
    assert os.listdir(tmp_path) == ["index.html"]


@pytest.mark.skipif(not hasattr(os, "setuid"), reason="POSIX ownership")
def test_writable_files_in_a_read_only_folder_are_edited_in_place(python):
    # The folder refuses new files (no temporary file, no lock file), the
    # writable files in it are edited; a read-only one is still refused.
    work = Path(tempfile.mkdtemp())
    try:
        page = work / "index.html"
        page.write_bytes(PAGE.encode())
        text = work / "notes.txt"
        text.write_bytes(b"key\nb\nc\n")
        fixed = work / "fixed.txt"
        fixed.write_bytes(b"key\n")
        for path in (page, text):
            os.chmod(path, 0o666)
        os.chmod(fixed, 0o444)
        os.chmod(work, 0o555)
        proc = python(
            f"""
import fcntl, importlib.util, io, os, sys, time
# Everything the import reads is found and loaded while the checkout may
# still be out of the unprivileged user's reach; only its body runs as them.
spec = importlib.util.find_spec({MODULE!r})
m = importlib.util.module_from_spec(spec)
if os.geteuid() == 0:
    os.setuid(65534)
sys._MEIPASS = {str(work)!r}
spec.loader.exec_module(m)
print("---")
m.add_code_after_two_lines({str(text)!r}, "X\\n", "key")
m.delete_blocks_from_file({str(text)!r}, ["c"])
m.delete_line_from_file({str(fixed)!r}, "key")
""",
            env=LEAK_CHECK_OFF,
        )
        denied = f"[Errno {errno.EACCES}] {os.strerror(errno.EACCES)}: {str(fixed)!r}"
        assert proc.stdout == f"---\nAn error occurred: {denied}\n"
        assert page.read_bytes() == registered(PAGE)
        assert text.read_bytes() == b"key\nb\nX\n".replace(b"\n", NL)
        assert fixed.read_bytes() == b"key\n"
        assert sorted(os.listdir(work)) == ["fixed.txt", "index.html", "notes.txt"]
    finally:
        os.chmod(work, 0o755)
        shutil.rmtree(work)


# --- importers at once without the lock in force --------------------------------------------

# 32 importers at once, 50 rounds in each situation, but for the importers
# that wait out a holder (10 s a round): 3 rounds, 50 by hand with
# BRINDLE_RACE_ROUNDS=50 (which sets the rounds of every situation).
RACE_ROUNDS = os.environ.get("BRINDLE_RACE_ROUNDS")
RACERS = 32


def rounds(situation):
    if RACE_ROUNDS is not None:
        return int(RACE_ROUNDS)
    return 3 if situation is waiters_give_up else 50


AS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


def waiters_give_up(base):
    """A holder that never lets go: every importer waits 10 s, then goes ahead."""
    holder = spawn(HOLDER, base)
    assert holder.stdout.readline() == "holding\n"
    return RACER, [LOCK, "index.html"], holder


def lock_file_of_another_user(base):
    """A lock file that the importers may not open for writing, and not remove."""
    lock = base / LOCK
    lock.write_bytes(b"")
    os.chmod(lock, 0o444)
    if ON_WINDOWS:
        return RACER, [LOCK, "index.html"], None
    os.chmod(base, 0o1777)  # sticky, as /tmp: nobody removes another's file
    if AS_ROOT:
        os.chown(base / "index.html", 65534, -1)  # the importers' own page
    return (UNPRIVILEGED_RACER if AS_ROOT else RACER), [LOCK, "index.html"], None


def read_only_folder(base):
    """No lock file can be made: the page itself is locked."""
    os.chmod(base, 0o555)
    return (UNPRIVILEGED_RACER if AS_ROOT else RACER), ["index.html"], None


@pytest.mark.parametrize(
    "situation",
    [
        pytest.param(waiters_give_up, id="waiters-give-up"),
        pytest.param(lock_file_of_another_user, id="lock-file-of-another-user"),
        pytest.param(
            read_only_folder,
            id="read-only-folder",
            marks=pytest.mark.skipif(not hasattr(os, "setuid"), reason="POSIX permissions"),
        ),
    ],
)
def test_one_option_line_whoever_holds_the_lock(situation):
    for round_ in range(rounds(situation)):
        base = Path(tempfile.mkdtemp())
        holder = None
        try:
            os.chmod(base, 0o777)
            page = base / "index.html"
            page.write_bytes(PAGE.encode())
            os.chmod(page, 0o666)
            code, left, holder = situation(base)
            results = race(base, RACERS, code, env=LEAK_CHECK_OFF)
            assert [r[:2] for r in results] == [(0, "")] * RACERS, (round_, results)
            assert page.read_bytes() == registered(PAGE), f"round {round_}"
            assert sorted(os.listdir(base)) == left, f"round {round_}"
        finally:
            if holder is not None:
                holder.kill()
                holder.communicate()
            os.chmod(base, 0o755)
            for name in os.listdir(base):
                os.chmod(base / name, 0o666)
            shutil.rmtree(base)


# --- what a killed import leaves behind ------------------------------------------------------

# Kills itself the moment the temporary file is complete, before it replaces
# the page: as a kill -9 at the worst moment would.
KILLED_IMPORT = """
import os, sys
sys._MEIPASS = sys.argv[1]
os.replace = lambda *args: os.kill(os.getpid(), 9)
import Add_strategy_Brindle_Daroror
"""


def test_leftover_temporary_files_are_removed_after_a_minute(tmp_path):
    page = tmp_path / "index.html"
    page.write_bytes(PAGE.encode())
    killed = spawn(KILLED_IMPORT, tmp_path)
    killed.communicate(timeout=120)
    assert killed.returncode != 0
    (left,) = [name for name in os.listdir(tmp_path) if name.endswith(".tmp")]
    assert left.startswith(".index.html.") and len(left) == len(".index.html.") + 16
    old = time.time() - 120
    os.utime(tmp_path / left, (old, old))
    # A fresh one may be another import's, still writing; the others are not
    # the registration's names.
    others = [
        ".index.html.0123456789ab.tmp",  # fresh
        ".index.html.ABCDEF012345.tmp",  # upper case: not a name it makes
        ".index.html.0123456789ab.tmp.bak",
        ".index.htm.0123456789ab.tmp",
        ".notes.txt.0123456789ab.tmp",
    ]
    for name in others:
        (tmp_path / name).write_bytes(b"x")
        if name != others[0]:
            os.utime(tmp_path / name, (old, old))
    assert run_python_in(tmp_path) == ""
    assert page.read_bytes() == registered(PAGE)
    assert sorted(os.listdir(tmp_path)) == sorted(["index.html", *others])
    # Also when the page is already registered and nothing is written.
    killed_again = tmp_path / left
    killed_again.write_bytes(b"x")
    os.utime(killed_again, (old, old))
    assert run_python_in(tmp_path) == ""
    assert sorted(os.listdir(tmp_path)) == sorted(["index.html", *others])


def run_python_in(base):
    proc = subprocess.run(
        [sys.executable, "-c", importing(base)], capture_output=True, text=True, timeout=120
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


@pytest.mark.skipif(
    not hasattr(os, "symlink") or os.name != "posix",
    reason="symlinks (on Windows only with a privilege)",
)
def test_a_symlink_in_place_of_the_lock_file_is_not_followed(python, tmp_path):
    page = tmp_path / "index.html"
    page.write_bytes(PAGE.encode())
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (tmp_path / LOCK).symlink_to(elsewhere / "created-through-the-link")
    assert python(importing(tmp_path)).stdout == ""
    assert page.read_bytes() == registered(PAGE)
    assert os.listdir(elsewhere) == []
    assert sorted(os.listdir(tmp_path)) == [LOCK, "elsewhere", "index.html"]
    assert os.readlink(tmp_path / LOCK) == str(elsewhere / "created-through-the-link")
