"""Interrupts and threads: a KeyboardInterrupt leaves a live session, a
percentage run or a file edit at once and stores nothing; eight threads using
the module at the same time get the results that one thread alone gets."""

from __future__ import annotations

import codecs
import contextlib
import io
import itertools
import os
import signal
import subprocess
import sys
import threading
import time
import traceback

import pytest

import Brindle_Daroror as bd
from conftest import FAKEHOST, ON_WINDOWS, native
from hostscript import SCRIPT, VirtualClock
from registration_module import reg

STORAGE = {"save_balance", "save_data", "send_email"}
END = {"format_time", "save_balance", "save_data", "send_email", "run"}  # after the last round
PLAYING = {
    "can_I_bet": True,
    "bet_time_closed": True,
    "find_best_combination": {5: 1, 1: 2},
    "result_check": itertools.cycle([0, 2]),
}


def interrupting(at, answer=None):
    """A responder that raises KeyboardInterrupt at its `at`-th call."""
    calls = itertools.count(1)

    def respond(*args, **kwargs):
        if next(calls) == at:
            raise KeyboardInterrupt
        return answer(*args, **kwargs) if callable(answer) else answer

    return respond


class InterruptedClock(VirtualClock):
    """A virtual clock whose `at`-th sleep of `seconds` is interrupted."""

    def __init__(self, seconds, at):
        super().__init__()
        self.seconds, self.at, self.seen = seconds, at, 0

    def sleep(self, seconds):
        super().sleep(seconds)
        if seconds == self.seconds:
            self.seen += 1
            if self.seen == self.at:
                raise KeyboardInterrupt


@pytest.fixture
def script(monkeypatch):
    SCRIPT.reset()
    yield SCRIPT
    SCRIPT.reset()


def entries(error):
    return [entry.name for entry in traceback.extract_tb(error.__traceback__)]


def play(clock, **responders):
    bd.time = clock
    for name, responder in responders.items():
        SCRIPT.on(name, responder)
    with pytest.raises(KeyboardInterrupt) as info:
        bd.Brindle_Daroror_Strategy("c", "t", "EUR", 1, 1000, 100, 500, 0, "to", "v", True)
    assert "Brindle_Daroror.Brindle_Daroror_Strategy" in entries(info.value)


@pytest.mark.parametrize(
    "seconds,at,light",
    [
        (1, 1, False),  # the first round's wait
        (1, 4, False),  # a later round's, with bets placed and settled
        (0.01, 9, False),  # between two chip clicks
        (7, 1, True),  # between the two spoken messages of the light wait
    ],
)
def test_interrupted_sleep(script, monkeypatch, seconds, at, light):
    monkeypatch.setattr(bd, "time", bd.time)  # restored afterwards
    play(InterruptedClock(seconds, at), **PLAYING, is_light=iter([light, False]))
    assert SCRIPT.calls[-1][:2] == ("time.sleep", (seconds,))
    assert not STORAGE & set(SCRIPT.names())


@pytest.mark.parametrize(
    "operation,at",
    [
        ("max_bets", 1),
        ("is_light", 1),
        ("can_I_bet", 3),
        ("find_best_combination", 2),
        ("click_at_base_unit", 3),
        ("click_on_square", 20),
        ("bet_time_closed", 2),
        ("result_check", 2),
        ("update_graph", 3),
        ("keep_alive", 1),
        ("format_time", 1),
        ("save_balance", 1),
        ("save_data", 1),
        ("send_email", 1),
        ("run", 1),
    ],
)
def test_interrupted_host_call(script, monkeypatch, operation, at):
    monkeypatch.setattr(bd, "time", bd.time)
    responders = dict(PLAYING, result_check=2)  # five wins: the session reaches its end
    default = responders.get(operation, SCRIPT.responders.get(operation))
    responders[operation] = interrupting(at, default)
    play(VirtualClock(), **responders)
    names = SCRIPT.names()
    # No host call after the interrupted one.
    assert names.count(operation) == at and names[-1] == operation
    if operation not in END:
        assert not STORAGE & set(names)


def test_interrupted_wheel_stops_the_percentage(script):
    SCRIPT.on("spin_wheel", interrupting(500, lambda: 0))
    with pytest.raises(KeyboardInterrupt) as info:
        bd.Brindle_Daroror_Percentage(1, 1000, 100, 500, None, True)
    assert "Brindle_Daroror.Brindle_Daroror_Percentage" in entries(info.value)
    assert SCRIPT.names().count("spin_wheel") == 500


def test_interrupted_simulator_stops_the_percentage(script, monkeypatch):
    runs = []

    def simulator(*args):
        runs.append(args)
        if len(runs) == 37:
            raise KeyboardInterrupt
        return "yes"

    monkeypatch.setattr(bd, "Brindle_Daroror_Simulator", simulator)
    with pytest.raises(KeyboardInterrupt):
        bd.Brindle_Daroror_Percentage(1, 1000, 100, 500, None, True)
    assert len(runs) == 37


def test_interrupted_percentage_stops_the_optimum(script, monkeypatch):
    SCRIPT.on("get_base_units", [1, 2, 5, 10])
    calls = []

    def percentage(*args):
        calls.append(args[0])
        if len(calls) == 2:
            raise KeyboardInterrupt
        return 50.0

    monkeypatch.setattr(bd, "Brindle_Daroror_Percentage", percentage)
    with pytest.raises(KeyboardInterrupt) as info:
        bd.Brindle_Daroror_Optimal_Base_Unit("c", "t", "EUR", 1000, 100, 500, None)
    assert "Brindle_Daroror.Brindle_Daroror_Optimal_Base_Unit" in entries(info.value)
    assert calls == [1, 2]


class Interrupts(str):
    """A text whose strip() or addition (the line-editing functions use both) is interrupted."""

    def strip(self, *args):
        raise KeyboardInterrupt

    def __add__(self, other):
        raise KeyboardInterrupt


@pytest.mark.parametrize(
    "name,args",
    [
        ("delete_line_from_file", (Interrupts("b"),)),
        ("add_code_after_three_lines", (Interrupts("X"), "key")),
    ],
)
def test_interrupt_is_not_an_ordinary_error_of_the_editing_functions(tmp_path, name, args):
    page = tmp_path / "page.txt"
    page.write_bytes(b"key\nb\n")
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(KeyboardInterrupt):
        getattr(reg, name)(page, *args)
    assert out.getvalue() == ""
    assert page.read_bytes() == b"key\nb\n"
    assert [p.name for p in tmp_path.iterdir()] == ["page.txt"]


@contextlib.contextmanager
def failing_encoders(at=None, error=KeyboardInterrupt):
    """Counts the text encoders created for the default encoding (every file
    opened for writing or appending makes one); the `at`-th raises `error`."""
    info = codecs.lookup(io.TextIOWrapper(io.BytesIO()).encoding)
    real = info.incrementalencoder
    made = []

    def encoder(*args):
        made.append(None)
        if len(made) == at:
            raise error
        return real(*args)

    info.incrementalencoder = encoder
    try:
        yield made
    finally:
        info.incrementalencoder = real


EDITS = [
    ("delete_line_from_file", ("key",)),
    ("add_code_after_line", ("X", "key")),
    ("add_code_after_two_lines", ("X", "key")),
    ("add_code_after_three_lines", ("X", "key")),
    ("delete_blocks_from_file", (["c"],)),
]


@pytest.mark.parametrize("in_place", [False, True], ids=["replacing", "in-place"])
@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError])
@pytest.mark.parametrize("name,args", EDITS, ids=[name for name, _ in EDITS])
def test_failure_while_a_file_opens_leaves_nothing_behind(
    tmp_path, monkeypatch, name, args, error, in_place
):
    # The text layer of open() runs Python code once the file exists, where a
    # pending signal is delivered: the file has to be cleaned up from then on.
    if in_place:
        real_open = os.open

        def refusing(path, *rest):
            if os.fsdecode(path).endswith(".tmp"):
                raise PermissionError(13, "no files here", path)
            return real_open(path, *rest)

        monkeypatch.setattr(os, "open", refusing)
    page = tmp_path / "page.txt"
    original = b"key\nb\nc\nd\n"
    page.write_bytes(original)
    with failing_encoders() as made:
        getattr(reg, name)(page, *args)
    edited = page.read_bytes()
    assert edited != original and len(made) >= 2
    for k in range(1, len(made) + 1):
        page.write_bytes(original)
        out = io.StringIO()
        raises = error is KeyboardInterrupt or name == "delete_blocks_from_file"
        with contextlib.redirect_stdout(out), failing_encoders(k, error):
            if raises:
                with pytest.raises(error):
                    getattr(reg, name)(page, *args)
            else:
                getattr(reg, name)(page, *args)
        # A MemoryError is an ordinary error; without a text, its type is shown.
        assert out.getvalue() == ("" if raises else "An error occurred: MemoryError\n"), k
        assert page.read_bytes() == original, k
        assert os.listdir(tmp_path) == ["page.txt"], k


def test_a_real_signal_interrupts_a_live_session(python):
    # A real SIGINT during the real one-second wait of the round loop; Windows
    # sends none to a process, but its C runtime raises one.
    out = python("""
        import os, signal, threading
        import Brindle_Daroror as bd
        from hostscript import SCRIPT
        # A child of a shell's background job starts with SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        if os.name == "nt":
            threading.Timer(0.3, signal.raise_signal, (signal.SIGINT,)).start()
        else:
            threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            bd.Brindle_Daroror_Strategy("c", "t", "EUR", 1, 1000, 100, 500, 0, "to", "v", False)
        except KeyboardInterrupt:
            print("interrupted", sorted(set(SCRIPT.names())))
    """).stdout
    # Within the first pass's wait: nothing settled, nothing stored.
    assert out == "interrupted ['can_I_bet', 'is_light', 'max_bets']\n"


CHILD = """
import itertools, signal, sys, types
import Brindle_Daroror as bd
from hostscript import SCRIPT
# A child of a shell's background job starts with SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
spins = itertools.count()
bd.Percentages = types.SimpleNamespace(spin_wheel=spins.__next__)
SCRIPT.on("get_base_units", [1] * 400)
print("started", flush=True)
try:
    bd.Brindle_Daroror_Optimal_Base_Unit("c", "t", "EUR", 1000, 100, 500, None)
except KeyboardInterrupt:
    print("interrupted after", next(spins))
"""


@pytest.mark.skipif(ON_WINDOWS, reason="Windows cannot send SIGINT to another process")
def test_a_real_signal_interrupts_an_optimum_search_with_a_wheel_in_c():
    # The wheel is a C function (itertools.count: 0, 1, 2, ..., one loss after
    # another from 37 on), so no Python code runs between two spins: only the
    # module itself can notice the signal before the search is over, which
    # would take 400 x 30000 spins. The signal comes from outside: no thread
    # of the child runs while the search holds the interpreter lock.
    env = dict(os.environ, PYTHONPATH=str(FAKEHOST))
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD], stdout=subprocess.PIPE, text=True, env=env
    )
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(0.2)
        child.send_signal(signal.SIGINT)
        out = child.communicate(timeout=120)[0].splitlines()
    finally:
        child.kill()
    assert out[-1].startswith("interrupted after ")
    assert int(out[-1].split()[-1]) < 400 * 30000 // 2


# --- the paper table's start ---------------------------------------------------------------

ROOT = FAKEHOST.parent.parent
PAPERTABLE = ["-m", "papertable"]
CONSOLE_SCRIPT = ["-c", "import sys; from papertable.__main__ import main; sys.exit(main())"]


def default_sigint():
    # A child of a shell's background job would start with SIGINT ignored, which it keeps.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


@pytest.mark.parametrize(
    "start, module, loading",
    [
        (PAPERTABLE, "papertable.cli", True),  # the first of the command line's modules
        (PAPERTABLE, "numpy", True),  # deep inside their imports
        (CONSOLE_SCRIPT, "numpy", True),
        (PAPERTABLE, "imageio", False),  # as the strategy module loads, within the command
    ],
)
def test_ctrl_c_while_the_paper_table_loads_is_one_line(tmp_path, start, module, loading):
    # The child raises a real SIGINT as it starts to import `module`.
    env = dict(os.environ, PYTHONPATH=str(ROOT), PAPERTABLE_INTERRUPT_AT_IMPORT=module)
    out = tmp_path / "out"
    proc = subprocess.run(
        [sys.executable, *start, "play", "--seed", "1", "--out", str(out)],
        capture_output=True,
        text=True,
        env=env,
        cwd=tmp_path,
        timeout=300,
        preexec_fn=None if ON_WINDOWS else default_sigint,
    )
    assert (proc.returncode, proc.stderr) == (130, "papertable: interrupted\n"), proc.stdout
    if loading:  # nothing is written before the modules are loaded
        assert proc.stdout == "" and not out.exists()


# --- threads -------------------------------------------------------------------------------

WHEELS = {  # per thread: the wheel's numbers, cycled
    "wins": [1],
    "losses": [0],
    "mixed": [0, 1, 1, 3, 2, 35, 0],
    "other": [36, 2, 5, 0],
}


@pytest.fixture
def threaded_host(script, monkeypatch):
    """A wheel that follows the calling thread's own sequence."""
    local = threading.local()

    def spin():
        return next(local.wheel)

    SCRIPT.on("spin_wheel", spin)
    monkeypatch.setattr(sys, "getswitchinterval", sys.getswitchinterval)
    return local


def percentage_alone(local, wheel):
    local.wheel = itertools.cycle(WHEELS[wheel])
    return bd.Brindle_Daroror_Percentage(1, 1000, 100, 500, None, True)


def editing(directory, k):
    """A run of edits of this thread's own file; returns the final bytes."""
    page = directory / f"page-{k}.txt"
    page.write_bytes(b"a\nkey\nb\nfunction f() {\n  x\n}\n")
    for _ in range(20):
        reg.add_code_after_line(str(page), f"\nX{k}\n", "key")
        reg.add_code_after_two_lines(page, "Y\n", "key")
        reg.delete_line_from_file(page, f"X{k}")
    reg.delete_blocks_from_file(page, ["function f"])
    return page.read_bytes()


def test_eight_threads(threaded_host, tmp_path):
    expected = {wheel: percentage_alone(threaded_host, wheel) for wheel in WHEELS}
    assert expected["wins"] == 100.0 and expected["losses"] == 0.0
    expected_page = native(b"a\nkey\n" + b"Y\n" * 20 + b"b\n")

    results, errors = {}, []
    start = threading.Barrier(8)

    def worker(k):
        try:
            start.wait()
            if k % 2:
                wheel = list(WHEELS)[k // 2]
                results[k] = (percentage_alone(threaded_host, wheel), expected[wheel])
            else:
                results[k] = (editing(tmp_path, k), expected_page)
        except BaseException as e:  # noqa: BLE001 - reported by the main thread
            errors.append(e)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # switch threads as often as the interpreter allows
    try:
        threads = [threading.Thread(target=worker, args=(k,)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert errors == []
    assert {k: got == want for k, (got, want) in results.items()} == {k: True for k in range(8)}
    assert sorted(p.name for p in tmp_path.iterdir()) == [f"page-{k}.txt" for k in (0, 2, 4, 6)]
