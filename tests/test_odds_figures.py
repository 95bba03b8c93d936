"""The odds engine's Monte Carlo figures: against the exact odds, the house edge, and the
same figures for a seed on any number of threads."""

import os
import subprocess
import sys
from dataclasses import replace
from pathlib import Path

import pytest

from papertable.figure import Figure
from papertable.host.tables import TABLES
from papertable.odds import engine, exact

ROOT = Path(__file__).resolve().parent.parent


def inside(figure: Figure, value) -> bool:
    return figure.low <= float(value) <= figure.high


@pytest.mark.parametrize(
    "settings", [(1000, 100, 500), (100, 10, 50), (1000.37, 100, 500.5), (50, 20, 40)]
)
def test_estimates_agree_with_the_exact_odds(settings):
    odds = exact.solve(*settings)
    run = engine.simulate(*settings, variant="simulated", sessions=400_000, seed=7)
    assert inside(run.probability, odds.probability), (run.probability, float(odds.probability))
    assert inside(run.expected_result, odds.result)
    assert inside(run.expected_staked, odds.staked)
    assert inside(run.expected_spins, odds.spins)
    assert run.expected_booked_result == run.expected_result
    assert run.endings["goal"] == run.probability
    assert sum(f.value for f in run.endings.values()) == pytest.approx(1)


def test_the_known_chance_of_the_default_settings():
    run = engine.simulate(1000, 100, 500, variant="simulated", sessions=10**6, seed=2)
    assert run.probability.low <= 0.71467 <= run.probability.high
    assert run.probability.high - run.probability.low < 0.002


@pytest.mark.parametrize(
    "settings",
    [(1000, 100, 500), (5000.126, 37.5, 2500), (10**6, 1000, 10**6), (123.456, 12.3, 99.99)],
)
def test_the_house_edge_holds_for_the_simulated_session(settings):
    # Every spin gives back 36/37 of its stake on average; only the start's
    # rounding of the balance to the cent comes on top.
    balance = settings[0]
    run = engine.simulate(*settings, variant="simulated", sessions=300_000, seed=3)
    edge = -run.expected_staked.value / 37 + (round(balance, 2) - balance)
    slack = (run.expected_result.high - run.expected_result.value) + (
        run.expected_staked.high - run.expected_staked.value
    ) / 37
    assert abs(run.expected_result.value - edge) <= slack


def test_the_distribution_and_the_runs_ahead_count_the_same_sessions():
    run = engine.simulate(1000, 100, 500, variant="simulated", sessions=123_457, seed=5)
    assert run.distribution_complete
    assert sum(run.distribution.values()) == run.sessions == 123_457
    mean = sum(run.amount(v) * n for v, n in run.distribution.items()) / run.sessions
    assert mean == pytest.approx(run.expected_result.value, rel=1e-9)
    ahead = sum(n for v, n in run.distribution.items() if v > 0)
    # Whole runs only: 123 of 1000 sessions, 12345 of 10.
    assert run.ahead_after["1"].value == ahead / run.sessions
    assert [n for n in ("1", "10", "100", "1000")] == list(run.ahead_after)
    assert all(0 <= f.low <= f.value <= f.high <= 1 for f in run.ahead_after.values())


@pytest.mark.parametrize("variant", ["simulated", "live"])
def test_a_seed_gives_the_same_figures_on_any_number_of_threads(variant):
    table = TABLES["mini"] if variant == "live" else None
    runs = [
        engine.simulate(
            146, 14.6, 70, variant=variant, table=table, sessions=123_457, seed=11, threads=t
        )
        for t in (1, 2, 7)
    ]
    assert runs[0] == runs[1] == runs[2]
    other = engine.simulate(
        146, 14.6, 70, variant=variant, table=table, sessions=123_457, seed=12, threads=2
    )
    assert other.distribution != runs[0].distribution


def raw_run(variant, threads):
    """The engine's own tallies, which also say how many threads played them."""
    table = TABLES["mini"]
    chips, corner_limit, max_dozen = engine.table_arguments(variant, table)
    return engine.load().simulate(
        variant, 146, 14.6, 70, chips, corner_limit, max_dozen, 123_457, 11, threads, 0.0, 2**20, 0
    )


@pytest.mark.parametrize("variant", ["simulated", "live"])
def test_threads_the_system_refuses_leave_the_same_figures(monkeypatch, variant):
    alone = raw_run(variant, 1)
    assert alone.pop("threads") == 1
    for refused in (2, 3, 8):
        # The system refuses the refused-th thread: the run goes on with those before it.
        monkeypatch.setenv("BRINDLE_ODDS_FAIL_THREAD", str(refused))
        run = raw_run(variant, 8)
        assert (run.pop("threads"), run) == (refused - 1, alone)


def test_no_thread_at_all_is_one_line_of_ours(monkeypatch, tmp_path):
    monkeypatch.setenv("BRINDLE_ODDS_FAIL_THREAD", "1")
    with pytest.raises(OSError, match=r"^no thread could be started for the simulated sessions: "):
        raw_run("simulated", 4)
    argv = ["analyse", "--sessions", "1000", "--budget", "0", "--out", str(tmp_path)]
    proc = subprocess.run(
        [sys.executable, "-m", "papertable", *argv],
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONPATH=str(ROOT)),
        cwd=ROOT,
        timeout=300,
    )
    assert proc.returncode == 1
    (line,) = proc.stderr.splitlines()
    assert line.startswith("papertable: no thread could be started for the simulated sessions: ")


def test_a_stated_precision_stops_at_a_block_boundary_the_same_on_any_threads():
    runs = [
        engine.simulate(
            1000, 100, 500, variant="simulated", sessions=10**8, seed=2, threads=t, precision=0.002
        )
        for t in (1, 3, 7)
    ]
    assert runs[0] == runs[1] == runs[2]
    run = runs[0]
    assert run.stopped == "precision" and run.sessions % 100_000 == 0
    assert (run.probability.high - run.probability.low) / 2 <= 0.002
    earlier = engine.simulate(
        1000, 100, 500, variant="simulated", sessions=run.sessions - 100_000, seed=2
    )
    assert (earlier.probability.high - earlier.probability.low) / 2 > 0.002


@pytest.mark.parametrize(
    "variant, settings, cap",
    [
        ("simulated", (1000, 100, 500), 3_000_000),
        ("simulated", (7777, 7.77, 7000), 1_234_567),  # long sessions: a few blocks' spins
        ("live", (1000, 100, 500), 2_000_000),
        ("live", (50000, 500, 49000), 777_777),  # short live sessions, mostly one spin
    ],
)
def test_a_count_of_spins_stops_at_the_first_block_that_reaches_it(variant, settings, cap):
    table = TABLES["paper"] if variant == "live" else None

    def played(sessions, threads=4, spins=None):
        return engine.simulate(
            *settings,
            variant=variant,
            table=table,
            sessions=sessions,
            seed=5,
            threads=threads,
            spins=spins,
        )

    runs = [played(10**8, threads=t, spins=cap) for t in (1, 3, 8)]
    assert runs[0] == runs[1] == runs[2]
    run = runs[0]
    assert run.stopped == "spins" and run.sessions % 10_000 == 0
    assert run.sessions * run.expected_spins.value >= cap
    # The same sessions as a plain run of that count; one block fewer falls short.
    assert played(run.sessions) == replace(run, stopped="sessions")
    earlier = played(run.sessions - 10_000)
    assert earlier.sessions * earlier.expected_spins.value < cap
    # A cap the asked sessions never reach leaves the count as asked.
    assert played(20_000, spins=10**12).stopped == "sessions"


def test_the_live_session_at_the_mini_table_mostly_meets_the_table_limit():
    run = engine.simulate(
        5000, 500, 2500, variant="live", table=TABLES["mini"], sessions=100_000, seed=4
    )
    assert run.table == "mini"
    assert run.endings["table limit"].low > 0.5
    assert run.probability.high < 0.2
    never = engine.simulate(
        20000, 2000, 10000, variant="live", table=TABLES["mini"], sessions=1000, seed=4
    )
    assert never.endings["table limit"].value == 1
    assert never.expected_spins.value == 0 and never.distribution == {0: 1000}


def test_the_live_purse_and_the_books_part_at_small_stakes():
    run = engine.simulate(
        7.3, 1.1, 5, variant="live", table=TABLES["paper"], sessions=100_000, seed=9
    )
    gap = run.expected_result.value - run.expected_booked_result.value
    assert abs(gap) > (run.expected_result.high - run.expected_result.low)
    assert run.decimals == 2 and all(isinstance(v, int) for v in run.distribution)


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"variant": "both"}, ValueError),
        ({"variant": "live"}, TypeError),
        ({"variant": "simulated", "sessions": 0}, ValueError),
        ({"variant": "simulated", "precision": 0}, ValueError),
        ({"variant": "simulated", "threads": 0}, ValueError),
        ({"variant": "simulated", "spins": 0}, ValueError),
    ],
)
def test_bad_requests_are_refused(kwargs, error):
    with pytest.raises(error):
        engine.simulate(1000, 100, 500, seed=1, **{"sessions": 10, **kwargs})


CHILD = """
import os, signal, sys, threading, time
from papertable.odds import engine
sent = []
def interrupt():
    sent.append(time.monotonic())
    if os.name == "nt":
        signal.raise_signal(signal.SIGINT)
    else:
        os.kill(os.getpid(), signal.SIGINT)
threading.Timer(0.5, interrupt).start()
try:
    engine.simulate(1000, 100, 500, variant="simulated", sessions=10**13, seed=1, threads=2)
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - sent[0])
"""


def test_a_real_signal_stops_a_long_run():
    env = dict(os.environ, PYTHONPATH=str(ROOT))
    proc = subprocess.run(
        [sys.executable, "-c", CHILD], capture_output=True, text=True, env=env, timeout=120
    )
    words = proc.stdout.split()
    assert words[:1] == ["interrupted"], proc.stderr
    # The run would take hours; it ends within the workers' next check.
    assert float(words[1]) < 5


@pytest.mark.parametrize("limit", [4, 16])
def test_too_many_distinct_results_fall_back_to_bins(monkeypatch, limit):
    full = engine.simulate(
        1000.001, 100.003, 5000.007, variant="simulated", sessions=50_000, seed=3
    )
    assert full.distribution_complete and len(full.distribution) > limit
    monkeypatch.setattr(engine, "DISTINCT_LIMIT", limit)
    binned = engine.simulate(
        1000.001, 100.003, 5000.007, variant="simulated", sessions=50_000, seed=3
    )
    assert not binned.distribution_complete
    assert 0 < len(binned.distribution) <= limit
    assert sum(binned.distribution.values()) == binned.sessions
    # One width for every bin, a power of two of units: each result counted in the bin below it.
    raw = engine.load().simulate(
        "simulated", 1000.001, 100.003, 5000.007, (), 0, 0.0, 50_000, 3, 2, 0.0, limit, 0
    )
    width = raw["bin_width"]
    assert width > 1 and width & (width - 1) == 0
    assert raw["distribution"] == binned.distribution
    expected = {}
    for v, n in full.distribution.items():
        edge = v // width * width
        expected[edge] = expected.get(edge, 0) + n
    assert binned.distribution == dict(sorted(expected.items()))
    assert binned.probability == full.probability
