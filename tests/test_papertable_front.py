"""What a player reads first: `analyse`'s front page, its JSON, its charts, and `play`'s purse."""

import itertools
import json
import math
import re
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from papertable import invocation
from papertable.settings import Settings
from papertable_run import run_cli

LABELS = re.compile(
    r"   \[(exact|guaranteed range|estimate from \d+ simulated sessions, 95 % interval)\]"
)
MONEY = (
    "ends ahead",
    "typical gain",
    "ends behind",
    "typical loss",
    "the worst 1 % end at",
    "expected result",
    "over 100 sessions",
    "expected time",
    "the strategy's report",
)

# Settings where the old report misled a player, each kept quick: (argv, what it shows).
CASES = {
    # The strategy books a win that the purse does not hold: whole chips of 0.50 on six
    # corners for a booked stake of 0.20, and the purse can end past the max loss.
    "chips": ["--table", "mini", "--balance", 20, "--goal", 0.5, "--max-loss", 10],
    # The defaults: the purse passes the max loss by a few cents at worst.
    "defaults": [],
    # The live session cannot place its first bet, for each of the guard's reasons.
    "over the table limit": ["--table", "mini", "--balance", 50000, "--goal", 5000],
    "beyond the purse": ["--balance", 100, "--goal", 1000, "--max-loss", 100],
    "past the loss floor": ["--max-loss", 10],
    # Whole results of a few amounts far apart: the chart must still show each of them.
    "highroller": ["--table", "highroller", "--balance", 50000, "--goal", 5000],
}
CANNOT = {
    "over the table limit": "its first stake, 2000.00 USD, is over the table limit",
    "beyond the purse": "its first stake, 400.00 EUR, is more than the purse holds (100.00 EUR)",
    "past the loss floor": "its first stake, 40.00 EUR, would take the purse below the loss floor",
}


# The cases' runs are shared: every test of this file runs on the one worker that has them.
pytestmark = pytest.mark.xdist_group("front page")


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """Each case's front page, its details and its JSON, run once, three at a time."""
    jobs = {}
    with ThreadPoolExecutor(3) as pool:
        for name, argv in CASES.items():
            # A folder each, so that no two runs write the same chart at once.
            outs = [tmp_path_factory.mktemp(name.replace(" ", "-")) for _ in range(3)]
            args = ["analyse", *argv, "--seed", 7, "--budget", 0]
            jobs[name] = (
                outs[2],
                [
                    pool.submit(run_cli, *args, "--out", out, *extra)
                    for out, extra in zip(outs, ([], ["--details"], ["--json"]), strict=True)
                ],
            )
    found = {}
    for name, (out, done) in jobs.items():
        front, details, data = (job.result() for job in done)
        for proc in (front, details, data):
            assert proc.returncode == 0, proc.stderr
        found[name] = (front.stdout, details.stdout, json.loads(data.stdout), out)
    return found


@pytest.mark.parametrize("name", list(CASES))
def test_the_front_page_says_what_happens_to_the_money_in_thirty_lines(runs, name):
    front, details, data, _ = runs[name]
    lines = front.splitlines()
    assert len(lines) <= 30
    assert details.startswith(front.split("More with --details")[0])
    # One label per figure, in the same words everywhere.
    for text in lines + details.splitlines():
        assert len(LABELS.findall(text)) <= (2 if text.startswith("  after ") else 1), text
    if name in CANNOT:
        assert lines[0].startswith(f"The live session at table {data['live']['table']} cannot")
        assert CANNOT[name] in lines[0]
        assert not any(text.startswith("  ends ahead") for text in lines)
        # Nothing is recommended, and the endings are shares that add up to the whole.
        assert "<- recommended" not in details and "recommended: base unit" not in details
        assert data["search"]["recommended"] is None
        assert data["live"]["money"]["cannot_start"] == data["live"]["ends_at_once"]
        ends = data["details"]["live_how_it_ends"]
        assert math.fsum(f["value"] for f in ends.values()) == pytest.approx(1.0)
        assert re.search(r"^  how it ends +no first bet 100\.00 %$", details, re.M)
        return
    assert "cannot place its first bet" not in front
    shown = [next(i for i, t in enumerate(lines) if t.startswith(f"  {label} ")) for label in MONEY]
    assert shown == sorted(shown)  # the money first, the strategy's own report after it
    money = data["live"]["money"]
    ahead = money["ahead"]["value"]
    assert f"ends ahead                {100 * ahead:.2f} %" in front
    assert money["ahead"]["value"] + money["behind"]["value"] <= 1.0
    won = re.search(r'^  the strategy\'s report +"Won" in (\S+) %', front, re.M)
    assert float(won.group(1)) == pytest.approx(100 * money["won"]["value"], abs=0.005)
    first = money["first_stake"]
    chips = [t for t in lines if t.startswith("  whole chips ")]
    if abs(first["chips"] - first["booked"]) > first["booked"] / 10:
        (chips,) = chips
        assert f"booked as {first['booked']:.2f}" in chips
        assert f"takes {first['chips']:.2f}" in chips
    else:
        assert not chips
    past = [t for t in lines if t.startswith("  past the max loss ")]
    if money["past_max_loss_by"] > 0.005:
        (past,) = past
        assert f"{money['past_max_loss_by']:.2f} {data['settings']['currency']} past it" in past
        assert money["worst"]["value"] < -data["settings"]["max_loss"]
    else:
        assert not past
    if name == "chips":
        assert chips and past and ahead < money["won"]["value"] - 0.2


# Numbers every report has that are words, not figures: the labels, the fixed shares
# and counts in the sentences, the seed and the files written.
FIXED = [
    r"\[[^\]]*\]",
    r"95 % interval",
    r"95 runs of 100",
    r"95 % of them",
    r"the 95 % band",
    r"the worst 1 % end at",
    r"over 100 sessions",
    r"1/37",
    r"after \d+ sessions?",
    r"six corners",
    r"ends after 0 rounds",
    r"seed \d+",
    r"the worst [\d.]+ %(?: and [\d.]+ %)* of",
    r"under 0\.005 % each",
    r"\d+ simulated sessions",
    r"--details",
    r"#+",
]
NUMBER = re.compile(r"[-+]?\d+(?:\.\d+)?")


def json_numbers(value) -> list[float]:
    if isinstance(value, bool) or value is None:
        return []
    if isinstance(value, int | float):
        return [value]
    if isinstance(value, dict):
        keys = [float(k) for k in value if NUMBER.fullmatch(k)]
        return keys + [x for v in value.values() for x in json_numbers(v)]
    if isinstance(value, list):
        return [x for v in value for x in json_numbers(v)]
    return []


def found_in(text: str, numbers: list[float]) -> bool:
    """Whether the printed number is one of the JSON's, as printed: amounts or counts as
    they are, chances as percents."""
    places = len(text.split(".")[1]) if "." in text else 0
    want = float(text)
    for x in numbers:
        for shown in (x, 100 * x):
            if math.isfinite(shown) and f"{shown:.{places}f}" in (f"{want:.{places}f}",):
                return True
    return False


@pytest.mark.parametrize("name", list(CASES))
@pytest.mark.parametrize("part", ["front", "details"])
def test_the_json_holds_every_number_the_text_shows(runs, name, part):
    front, details, data, _ = runs[name]
    text = front if part == "front" else details
    # The files written are named in the JSON, not read back as numbers.
    text = text.split("\nWritten:\n")[0]
    # Lines the module printed itself, and the settings line, are not the report's figures.
    text = "\n".join(t for t in text.splitlines() if not t.startswith("Please wait"))
    for fixed in FIXED:
        text = re.sub(fixed, " ", text)
    numbers = json_numbers(data)
    missing = [n for n in NUMBER.findall(text) if not found_in(n, numbers)]
    assert not missing


def chart_data(out: Path, kind: str) -> list[dict]:
    return [json.loads(p.read_text(encoding="utf-8")) for p in out.glob(f"charts/*{kind}.json")]


@pytest.mark.parametrize("name", list(CASES))
def test_every_result_of_a_thousandth_shows_as_a_bar_of_its_own(runs, name):
    *_, data, out = runs[name]
    charts = chart_data(out, "spread")
    assert len(charts) == 2  # the live session's and the simulated session's
    for chart in charts:
        left, right = chart["x_limits"]
        span = right - left
        bottom = chart["tail_y_limits"][0]
        drawn = sorted(chart["bars"], key=lambda b: b["x"])
        for bar in drawn:
            if bar["percent"] >= 0.1:
                # Wide enough to see on the axis, tall enough to see on the log axis below.
                assert bar["width"] >= span / 100
                assert left <= bar["x"] - bar["width"] / 2 and bar["x"] + bar["width"] / 2 <= right
                assert bar["percent"] > bottom
        for a, b in itertools.pairwise(drawn):
            assert b["x"] - a["x"] >= (a["width"] + b["width"]) / 2  # none hides another
        assert left <= chart["expected_x"] <= right
    # The live chart's bars are the spread the JSON gives, row for row.
    live = next(c for c in charts if c["title"].startswith("Live"))
    rows = data["live"]["spread"]["rows"]
    assert sorted((b["low"], b["high"]) for b in live["bars"]) == sorted(
        (r["low"], r["high"]) for r in rows
    )
    # Beside the rows, every distinct result with its share, all of them together.
    results = data["live"]["spread"]["results"]
    assert len(results) == data["live"]["spread"]["distinct"]
    assert math.fsum(r["share"]["value"] for r in results) == pytest.approx(1.0)
    for row in rows:
        inside = [r for r in results if row["low"] <= r["amount"] <= row["high"]]
        total = math.fsum(r["share"]["value"] for r in inside)
        assert total == pytest.approx(row["share"]["value"], abs=1e-12)
    if name == "highroller":
        assert any(b["ending"] == "ahead" and b["percent"] >= 0.1 for b in live["bars"])


def test_every_cell_of_the_trade_off_is_drawn(tmp_path):
    argv = ["--seed", 2, "--balance", 1000, "--goal", 100, "--max-loss", 600, "--grid"]
    proc = run_cli("analyse", *argv, "--budget", 0, "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    (grid,) = chart_data(tmp_path, "trade-off")
    cells = {(c["goal"], c["max_loss"]) for c in grid["cells"]}
    assert cells == {(g, m) for g in grid["goals"] for m in grid["losses"]}
    assert len(grid["cells"]) == len(cells)


@pytest.mark.parametrize(
    "argv, purse, says",
    [
        # The books say Won; the purse, after whole chips, is behind.
        (["--table", "mini", "--goal", 1, "--seed", 7], "998.50 USD, 1.50 USD behind", "Won"),
        # The books say Lost; the purse is well ahead.
        (
            ["--goal", 2000, "--max-loss", 1000, "--seed", 7],
            "1799.80 EUR, 799.80 EUR ahead",
            "Lost",
        ),
    ],
)
def test_play_leads_with_the_purse(tmp_path, argv, purse, says):
    proc = run_cli("play", *argv, "--no-chart", "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    over = next(i for i, t in enumerate(lines) if t.startswith("Session over after "))
    assert lines[over].endswith(f"the purse holds {purse}")
    assert lines[over + 2].startswith(f"  the strategy reports it as {says} (")
    assert lines[over + 3 + (says == "Lost")].startswith("Session record #1: the strategy's")


def test_the_note_line_is_for_a_lost_session_only(tmp_path):
    # A first stake of 40 is more than the 10 above the floor: the session ends Tied at once.
    proc = run_cli("play", "--max-loss", 10, "--seed", 1, "--no-chart", "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "  the strategy reports it as Tied (" in proc.stdout
    assert "  note:" not in proc.stdout


@pytest.mark.parametrize(
    "balance, goal, max_loss",
    [(200, 20, 100), (2000, 200, 1000), (1000.5, 100.05, 500.25), (12.34, 1.23, 6.17)],
)
def test_the_goal_and_the_max_loss_follow_the_balance(tmp_path, balance, goal, max_loss):
    proc = run_cli("play", "--balance", balance, "--seed", 1, "--no-chart", "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert f"balance {balance:.2f} EUR, goal {goal:.2f} EUR, max loss {max_loss:.2f} EUR" in (
        proc.stdout
    )
    # The replay leaves out what follows from the balance, and keeps what does not.
    assert "--goal" not in proc.stdout.split("replay with", 1)[1]
    other = Settings(balance=balance, goal=100, max_loss=max_loss, seed=1)
    words = invocation.replay_words(other)
    assert words[words.index("--goal") + 1] == "100" and "--max-loss" not in words
