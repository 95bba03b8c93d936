"""The odds engine's live session against `papertable play` on the same spins and corner picks."""

import json
import os
import random
import subprocess
import sys
from pathlib import Path

import pytest

from amounts import styled
from papertable.host.tables import TABLES
from papertable.odds import engine

odds = engine.load()
ROOT = Path(__file__).resolve().parent.parent

# Why `play` says a session ended, by the engine's name for the ending.
REASONS = {
    "goal": ("the stake list was emptied", "the goal was reached"),
    "loss floor": ("the next stake would pass the loss floor",),
    "first stake too large": ("the first stake, ",),
    "table limit": ("the table limit",),
}

# The table-limit and chip-rounding cases of the mini table, and sessions
# whose stakes fall between the chips of each table.
CHOSEN = [
    ("mini", 5000, 500, 2500),
    ("mini", 20000, 2000, 10000),
    ("mini", 146, 14.6, 70),
    ("paper", 1000, 100, 500),
    ("paper", 7.3, 1.1, 5),
    ("paper", 100000, 10, 100000),
    ("highroller", 1000, 100, 500),
    ("highroller", 200000, 20000, 100000),
]


def random_cases(count: int):
    rng = random.Random("live")
    for _ in range(count):
        name = rng.choice(sorted(TABLES))
        chip = TABLES[name].chips[0]
        balance = styled(rng, chip * 10 ** rng.uniform(1, 5))
        goal = max(styled(rng, balance * 10 ** rng.uniform(-3, 0)), 0.05)
        max_loss = styled(rng, goal * 10 ** rng.uniform(-0.3, 1.5))
        yield name, balance, goal, max_loss


def played(cases):
    words = [[*case, seed] for seed, case in enumerate(cases)]
    env = dict(os.environ, PYTHONPATH=str(ROOT))
    proc = subprocess.run(
        [sys.executable, str(ROOT / "tests" / "played_sessions.py")],
        input=json.dumps(words),
        capture_output=True,
        text=True,
        env=env,
        timeout=600,
        check=False,
    )
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def trace(name, balance, goal, max_loss, numbers, picks):
    chips, corner_limit, max_dozen = engine.table_arguments("live", TABLES[name])
    return odds.trace(
        "live", balance, goal, max_loss, chips, corner_limit, max_dozen, numbers, picks
    )


@pytest.fixture(scope="module")
def sessions():
    cases = CHOSEN + list(random_cases(300))
    return list(zip(cases, played(cases), strict=True))


def test_sessions_match_play_on_the_same_spins(sessions):
    for case, seen in sessions:
        got = trace(*case, seen["numbers"], seen["picks"])
        where = (case, seen)
        assert got["spins"] == seen["rounds"], where
        assert got["balance"] == seen["balance"] == seen["replay_balance"], where
        assert got["purse"] == round(seen["purse"] * 100), where
        assert got["staked"] == seen["staked"], where
        assert seen["reason"].startswith(REASONS[got["ending"]]) or any(
            r in seen["reason"] for r in REASONS[got["ending"]]
        ), where


def test_the_cases_reach_every_ending_and_the_chips_part_from_the_books(sessions):
    """The comparison above covers what makes the live session differ."""
    endings = {trace(*case, s["numbers"], s["picks"])["ending"] for case, s in sessions}
    assert endings == set(REASONS)
    assert any(round(s["purse"] * 100) != round(s["balance"] * 100) for _, s in sessions)


def test_a_first_stake_over_the_table_limit_plays_no_round(sessions):
    case = ("mini", 20000, 2000, 10000)
    seen = dict(sessions)[case]
    got = trace(*case, [], [])
    assert (got["spins"], got["ending"], got["result"], got["booked"]) == (0, "table limit", 0, 0)
    assert seen["rounds"] == 0


def test_a_chip_rounded_stake_is_paid_on_the_chips_placed():
    # paper table, goal 1.1: entries 0.11, first stake 0.44, a corner 0.07
    # rounded up to the 0.10 chip: six corners hold 0.60 where 0.44 is
    # booked; a win on one pays 9 x 0.10.
    got = trace("paper", 7.3, 1.1, 5, [1] + [0] * 50, [0] * 51)
    stake, number, balance, purse, corners = got["trace"][0]
    assert (stake, number, corners) == (0.44, 1, [10] * 6)
    assert (balance, purse) == (7.52, 730 - 60 + 90)
