"""The function boundary of both modules: re-entry from host callables ends in
RecursionError rather than a stack overflow, a C++ exception of any kind
becomes a Python error, and traceback lines tell the failing statements apart."""

import datetime as real_datetime
import os
import re
import sys
import traceback
from pathlib import Path

import pytest

import Percentages
import Velora
from brindle_probe import probe

SRC = Path(__file__).resolve().parent.parent / "src"

# Each case makes one function call itself again through a C callable, so
# only the C recursion check stops it. `call()` starts the recursion,
# `restore()` undoes the set-up.
REENTRY = {
    "simulator": """
        Percentages.spin_wheel = partial(bd.Brindle_Daroror_Simulator, 1, 1000, 100, 500)
        call = lambda: bd.Brindle_Daroror_Simulator(1, 1000, 100, 500)
        restore = lambda: setattr(Percentages, "spin_wheel", lambda: 0)
    """,
    "simulator through Python": """
        Percentages.spin_wheel = lambda: bd.Brindle_Daroror_Simulator(1, 1000, 100, 500)
        call = lambda: bd.Brindle_Daroror_Simulator(1, 1000, 100, 500)
        restore = lambda: setattr(Percentages, "spin_wheel", lambda: 0)
    """,
    "percentage": """
        Percentages.spin_wheel = partial(bd.Brindle_Daroror_Percentage, 1, 1000, 100, 500, 0, 1)
        call = lambda: bd.Brindle_Daroror_Percentage(1, 1000, 100, 500, 0, True)
        restore = lambda: setattr(Percentages, "spin_wheel", lambda: 0)
    """,
    "optimal base unit": """
        Velora.get_base_units = partial(
            bd.Brindle_Daroror_Optimal_Base_Unit,
            initial_balance=1000, goal=100, max_loss=500, username=0)
        call = lambda: bd.Brindle_Daroror_Optimal_Base_Unit("c", "t", "EUR", 1000, 100, 500, 0)
        restore = lambda: setattr(Velora, "get_base_units", lambda *a: [1])
    """,
    "strategy": """
        Velora.max_bets = partial(
            bd.Brindle_Daroror_Strategy, currency="EUR", base_unit=1, initial_balance=1000,
            goal=100, max_loss=30, number=0, to_addr="x", version=1, liveStats=False)
        call = lambda: bd.Brindle_Daroror_Strategy("c", "t", "EUR", 1, 1000, 100, 30, 0, "x", 1, 0)
        restore = lambda: setattr(Velora, "max_bets", lambda *a: [0] * 6)
    """,
    "couples": """
        bd.random = types.SimpleNamespace(choice=bd.choose_random_couples)
        squares = []
        squares.append(squares)
        call = lambda: bd.choose_random_couples(squares)
        restore = lambda: setattr(bd, "random", random)
    """,
}

REENTRY_RUN = """
import contextlib, io, os, random, sys, threading, types, traceback
from functools import partial
import Brindle_Daroror as bd, Percentages, Velora

{setup}

def depth_of_one_run():
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            call()
    except RecursionError as e:
        assert str(e).startswith("maximum recursion depth exceeded"), e
        return sum(f.filename == "Brindle_Daroror" for f in traceback.extract_tb(e.__traceback__))
    raise AssertionError("no RecursionError")

def run():
    first, second = depth_of_one_run(), depth_of_one_run()
    restore()
    with contextlib.redirect_stdout(io.StringIO()):
        call()  # once the callable no longer re-enters, the call simply runs
    print(first, second)

def report():
    try:
        run()
    except BaseException:
        traceback.print_exc()
        sys.stdout.flush()
        os._exit(1)

threading.stack_size({stack})
thread = threading.Thread(target=report)
thread.start()
thread.join()
"""


# Thread stacks: the default of a Windows thread, and smaller ones, where the
# interpreter's count of levels alone would let the stack run out.
STACKS = [pytest.param(size << 10, id=f"{size}KiB") for size in (1024, 512, 256)]


def test_the_recursion_guard_is_the_one_of_this_interpreter():
    # 3.14 dropped the thread state's count of C levels; `make test-guard` builds
    # the modules with that interpreter's guard forced on this one.
    forced = os.environ.get("BRINDLE_PUBLIC_RECURSION_GUARD") == "1"
    assert probe.public_recursion_guard == int(forced or sys.version_info >= (3, 14))


@pytest.mark.parametrize("stack", STACKS)
@pytest.mark.parametrize("case", REENTRY)
def test_reentry_through_a_host_callable_is_a_recursion_error(python, case, stack):
    setup = "\n".join(line.strip() for line in REENTRY[case].strip().splitlines())
    # A stack overflow kills the interpreter, here a child of its own.
    proc = python(REENTRY_RUN.replace("{setup}", setup).replace("{stack}", str(stack)))
    first, second = map(int, proc.stdout.split())
    # Every level left an entry on the way out, and a second run reaches the
    # same depth: no level of the recursion check is left behind. Where the
    # stack stops it, the depth is what the stack holds, which the
    # interpreter's own frames (specialised after the first run) shift by one,
    # and the sanitizer's larger frames make fewer. So do they where the
    # interpreter's own check alone stops it (the public guard).
    if stack == 1 << 20 and not probe.public_recursion_guard:
        assert first == second > 50
    elif stack == 1 << 20:
        assert first > 50 and abs(second - first) <= 1
    else:
        assert first > 10 and abs(second - first) <= 1


@pytest.mark.parametrize("stack", STACKS)
def test_reentry_into_the_registration_module(python, stack):
    # os.fspath() calls the path's __fspath__, here a partial that calls the
    # same editing function again. The deepest call fails with RecursionError;
    # every level above reports what it saw and returns None.
    proc = python(
        """
        import contextlib, io, sys, tempfile, threading
        from functools import partial
        sys._MEIPASS = tempfile.mkdtemp()
        with contextlib.redirect_stdout(io.StringIO()):
            import Add_strategy_Brindle_Daroror as reg

        class Path:
            pass
        Path.__fspath__ = partial(reg.delete_line_from_file, Path(), "x")

        def run():
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                result = reg.delete_line_from_file(Path(), "x")
            lines = out.getvalue().splitlines()
            print(result, len(lines))
            print(lines[0])

        threading.stack_size({stack})
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    """.replace("{stack}", str(stack))
    )
    counts, first = proc.stdout.splitlines()
    result, printed = counts.split()
    assert result == "None" and int(printed) > 50
    assert (
        first == "An error occurred: maximum recursion depth exceeded while calling a Python object"
    )


@pytest.mark.parametrize(
    "kind, error, message",
    [
        ("runtime", SystemError, "a C++ fault"),
        ("pending", SystemError, "thrown over a Python error"),
        ("memory", MemoryError, ""),
        ("int", SystemError, "unknown C++ exception"),
    ],
)
def test_any_cpp_exception_becomes_a_python_error(kind, error, message):
    with pytest.raises(error) as info:
        probe.fail(kind)
    assert type(info.value) is error and str(info.value) == message
    names = [f.name for f in traceback.extract_tb(info.value.__traceback__)]
    assert names[-1] == "_brindle_probe.fail"
    context = info.value.__context__
    if kind == "pending":
        assert type(context) is ValueError and str(context) == "already raised"
    else:
        assert context is None


def test_every_source_file_has_a_range_of_lines():
    files = probe.source_files()
    assert len(set(files)) == len(files)
    tree = sorted(
        p.relative_to(SRC).as_posix()
        for folder in ("strategy", "pyxx")
        for p in (SRC / folder).rglob("*.[ch]pp")
    )
    # A file without a range would report its bare line numbers, which other
    # files share; source_files.cpp itself raises nothing.
    assert sorted(set(tree) - {"strategy/source_files.cpp"}) == sorted(files)
    longest = max(len((SRC / f).read_text().splitlines()) for f in files)
    assert longest < 1000


def test_every_registration_file_has_a_range_of_lines():
    # The registration module has no probe: its list is read from the source.
    listing = (SRC / "registration" / "source_files.cpp").read_text()
    files = re.findall(r'^\s+"([\w/.]+)",$', listing, re.M)
    assert len(set(files)) == len(files)
    tree = {
        p.relative_to(SRC).as_posix()
        for folder in ("registration", "pyxx")
        for p in (SRC / folder).rglob("*.[ch]pp")
    }
    assert sorted(tree - {"registration/source_files.cpp"}) == sorted(files)


class Boom(Exception):
    pass


class Refusing:
    """A setting that cannot be divided or rounded: the list of ten entries
    (goal / 10) and the running balance (round(initial_balance, 2)) fail."""

    def __truediv__(self, other):
        raise ArithmeticError("no division")

    def __round__(self, digits=None):
        raise ArithmeticError("no rounding")


def module_entries(exc):
    return {
        f.name: f.lineno
        for f in traceback.extract_tb(exc.__traceback__)
        if f.filename == "Brindle_Daroror"
    }


# One whole live session (a light table, the window, one lost bet): every host
# operation in it, by name and occurrence, is made to fail in turn.
LIVE_STATEMENTS = [
    ("time.time", 1),
    ("max_bets", 1),
    ("is_light", 1),
    ("mute", 1),
    ("speak_message", 1),
    ("time.sleep", 1),
    ("speak_message", 2),
    ("LiveGraph", 1),
    ("update_graph", 1),
    ("keep_alive", 1),
    ("can_I_bet", 1),
    ("update_graph", 2),
    ("keep_alive", 2),
    ("find_best_combination", 1),
    ("choice", 1),
    ("click_at_base_unit", 1),
    ("click_on_square", 1),
    ("time.sleep", 2),
    ("time.sleep", 8),
    ("bet_time_closed", 1),
    ("can_I_bet", 2),
    ("result_check", 1),
    ("update_graph", 3),
    ("keep_alive", 3),
    ("time.time", 2),
    ("format_time", 1),
    ("datetime.now", 1),
    ("save_balance", 1),
    ("save_balance", 2),
    ("save_data", 1),
    ("send_email", 1),
    ("run", 1),
]


@pytest.fixture
def failing_session(host, bd, monkeypatch):
    """Runs the session with the n-th call of one operation raising Boom."""

    def run(name, nth):
        host.reset()
        host.on("is_light", iter([True, False]))
        host.on("can_I_bet", iter([True, True]))
        host.on("bet_time_closed", iter([True]))
        calls = {}
        for op in {n for n, _ in LIVE_STATEMENTS}:
            answer = host.responders.get(op)

            def respond(*args, op=op, answer=answer, **kwargs):
                calls[op] = calls.get(op, 0) + 1
                if (op, calls[op]) == (name, nth):
                    raise Boom(op)
                if callable(answer):
                    return answer(*args, **kwargs)
                return next(answer) if hasattr(answer, "__next__") else answer

            host.on(op, respond)

        class Datetime:
            @staticmethod
            def now():
                host.call("datetime.now")
                return real_datetime.datetime(2025, 1, 5)

        class Random:
            @staticmethod
            def choice(group):
                host.call("choice")
                return group[0]

        monkeypatch.setattr(bd, "datetime", Datetime)
        monkeypatch.setattr(bd, "random", Random)
        with pytest.raises(Boom) as info:
            bd.Brindle_Daroror_Strategy("c", "t", "EUR", 1, 1000, 100, 50, 0, "to", "v", True)
        assert str(info.value) == name
        return module_entries(info.value)["Brindle_Daroror.Brindle_Daroror_Strategy"]

    return run


def analysis_failures(bd):
    """(statement, set-up, function whose entry is read, call) for the analysis
    functions; each set-up takes the monkeypatch to make its change with."""

    def failing(*args):
        raise Boom

    def fail_spin(m):
        m.setattr(Percentages, "spin_wheel", failing)

    def fail_base_units(m):
        m.setattr(Velora, "get_base_units", failing)

    def fail_percentage(m):
        m.setattr(bd, "Brindle_Daroror_Percentage", failing)

    def fail_choice(m):
        m.setattr(bd, "random", type("R", (), {"choice": staticmethod(failing)}))

    def fail_simulator(m):
        m.setattr(bd, "Brindle_Daroror_Simulator", failing)

    sim = "Brindle_Daroror.Brindle_Daroror_Simulator"
    pct = "Brindle_Daroror.Brindle_Daroror_Percentage"
    obu = "Brindle_Daroror.Brindle_Daroror_Optimal_Base_Unit"
    return [
        ("spin_wheel", fail_spin, sim, lambda: bd.Brindle_Daroror_Simulator(1, 1000, 100, 500)),
        (
            "simulator in percentage",
            fail_simulator,
            pct,
            lambda: bd.Brindle_Daroror_Percentage(1, 1000, 100, 500, 0, True),
        ),
        (
            "get_base_units",
            fail_base_units,
            obu,
            lambda: bd.Brindle_Daroror_Optimal_Base_Unit("c", "t", "EUR", 1000, 100, 500, 0),
        ),
        (
            "percentage in optimal base unit",
            fail_percentage,
            obu,
            lambda: bd.Brindle_Daroror_Optimal_Base_Unit("c", "t", "EUR", 1000, 100, 500, 0),
        ),
        (
            "choice",
            fail_choice,
            "Brindle_Daroror.choose_random_couples",
            lambda: bd.choose_random_couples([[1]]),
        ),
    ]


def test_failing_statements_report_lines_of_their_own(
    failing_session, bd, host, monkeypatch, capsys
):
    lines = {("live", name, nth): failing_session(name, nth) for name, nth in LIVE_STATEMENTS}
    # The same statement failing at another call reports the same line.
    assert failing_session("click_on_square", 3) == lines["live", "click_on_square", 1]
    assert failing_session("is_light", 2) == lines["live", "is_light", 1]
    for statement, make_it_fail, function, call in analysis_failures(bd):
        with monkeypatch.context() as m:
            m.setattr(Percentages, "spin_wheel", lambda: 0)
            make_it_fail(m)
            with pytest.raises(Boom) as info:
                call()
        lines["analysis", statement] = module_entries(info.value)[function]
    # Statements of the stake rules, in a header the session files include.
    for setting, value in (("goal", Refusing()), ("initial_balance", Refusing())):
        with pytest.raises(ArithmeticError) as info:
            bd.Brindle_Daroror_Strategy(
                "c",
                "t",
                "EUR",
                1,
                **{"initial_balance": 1000, "goal": 100, setting: value},
                max_loss=50,
                number=0,
                to_addr="to",
                version="v",
                liveStats=False,
            )
        line = module_entries(info.value)["Brindle_Daroror.Brindle_Daroror_Strategy"]
        assert probe.source_files()[line // 1000 - 1] == "strategy/progression.hpp"
        lines["rules", setting] = line
    # A binding error reports the function's definition.
    for name in (
        "choose_random_couples",
        "Brindle_Daroror_Strategy",
        "Brindle_Daroror_Simulator",
        "Brindle_Daroror_Percentage",
        "Brindle_Daroror_Optimal_Base_Unit",
    ):
        with pytest.raises(TypeError) as info:
            getattr(bd, name)()
        lines["binding", name] = module_entries(info.value)[f"Brindle_Daroror.{name}"]
    shared = {}
    for statement, line in lines.items():
        shared.setdefault(line, []).append(statement)
    assert [s for s in shared.values() if len(s) > 1] == []
