"""The spread of one session, many sessions by convolution, and `analyse --json` / `--grid`."""

import itertools
import json
import math
import os
import re
from pathlib import Path

import pytest

from papertable import spread as spreads
from papertable.analysis import simulated
from papertable.figure import EXACT
from papertable.host.formats import setting
from papertable.odds import bounds, exact, outlook
from papertable_run import TERMINAL, quick, run_cli, screen

ROOT = Path(__file__).resolve().parent.parent

PNG = b"\x89PNG\r\n\x1a\n"


def brute_ahead(b, n):
    """P(sum of n results > 0) over all n-tuples of the resolved values (cents, exactly)."""
    items = [(round(v * 100), m) for v, m in b.distribution.items()]
    total = 0.0
    for combo in itertools.product(items, repeat=n):
        if sum(c for c, _ in combo) > 0:
            total += math.prod(m for _, m in combo)
    return total


@pytest.mark.parametrize("settings", [(1000, 100, 500), (1000, 33, 500), (250, 100, 250)])
def test_convolution_matches_every_combination(settings):
    b = bounds.solve(*settings)
    assert b.unresolved == 0
    one = math.fsum(m for v, m in b.distribution.items() if v > 0)
    assert one in outlook.ahead_after(b, 1)
    assert outlook.ahead_after(b, 1).low == pytest.approx(b.probability.low, abs=1e-8)
    for n in (2, 3):
        assert brute_ahead(b, n) in outlook.ahead_after(b, n)


def test_convolution_carries_the_unresolved_mass():
    b = bounds.solve(3000, 100, 2000, budget=0.0)
    assert b.unresolved > 0.01
    odds = exact.solve(3000, 100, 2000)
    one = outlook.ahead_after(b, 1)
    # One session is ahead exactly when it reaches the goal here.
    assert float(odds.probability) in one
    # The mass the ceiling settles on the goal counts as ahead; the rest could end either way.
    assert b.settled_goal > 0
    assert one.width == pytest.approx(b.unresolved - b.settled_goal, abs=1e-8)
    assert one.low == pytest.approx(b.probability.low, abs=1e-8)
    ten = outlook.ahead_after(b, 10)
    pinned = outlook.ahead_after(bounds.solve(3000, 100, 2000), 10)
    assert ten.low <= pinned.low and pinned.high <= ten.high


@pytest.mark.parametrize("settings", [(1000, 100, 500), (1000, 33, 700)])
def test_quantiles_and_bars_of_the_spread(settings):
    b = bounds.solve(*settings)
    assert b.unresolved == 0
    res = simulated.simulated_results(b, None)
    sp = spreads.spread(res, {}, settings[2], lambda v: "")
    assert sp.source == EXACT and sp.distinct == len(res.values) == len(b.distribution)
    assert math.fsum(bar.chance.middle for bar in sp.bars) == pytest.approx(1)
    weight = dict(zip(res.values, res.weights, strict=True))
    for share, fig in [
        *zip(spreads.QUANTILE_SHARES, (q.result for q in sp.quantiles)),
        (0.5, sp.median),
    ]:
        x = fig.low
        assert fig.width == 0
        below = math.fsum(w for v, w in weight.items() if v < x)
        assert below < share <= below + weight[x] + 1e-12


# `analyse` in a fresh interpreter; `no_exact` switches the exact search off, `terminal`
# makes both standard streams say they are terminals.
ANALYSE = (
    TERMINAL
    + """
from papertable import cli
from papertable.odds import exact

def unavailable(*args, **kwargs):
    raise exact.ExactUnavailable("switched off")

if sys.argv[1] == "1":
    exact.solve = unavailable
if sys.argv[2] == "1":
    sys.stdout, sys.stderr = Terminal(sys.stdout), Terminal(sys.stderr)
sys.exit(cli.main(["analyse", *sys.argv[3:]]))
"""
)


def analyse(*args, no_exact=False, terminal=False):
    flags = [str(int(no_exact)), str(int(terminal))]
    return run_cli(*flags, *quick(["analyse", *args])[1:], code=ANALYSE, raw=terminal)


KEYS = {
    "settings",
    "exact",
    "method",
    "live",
    "written",
    "probability",
    "expected_result",
    "expected_staked",
    "expected_spins",
    "ahead_after",
    "simulated",
    "spread",
    "search",
    "details",
}


@pytest.mark.parametrize("no_exact", [False, True])
def test_analyse_json_is_one_object_of_the_figures(tmp_path, no_exact):
    argv = ["--seed", 5, "--goal", 50, "--max-loss", 300, "--out", tmp_path]
    proc = analyse("--json", *argv, no_exact=no_exact)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""
    data = json.loads(proc.stdout)
    assert set(data) - {"estimate"} == KEYS
    assert data["settings"] == {
        "table": "paper",
        "currency": "EUR",
        "base_unit": 1,
        "balance": 1000,
        "goal": 50,
        "max_loss": 300,
        "seed": 5,
        "budget": 2.0,
        "sessions": 20000,
        "threads": None,
        "grid": False,
    }
    assert data["exact"] is (not no_exact)
    assert data["method"] == ("bounds" if no_exact else "exact")
    # The same charts as the text's, each with its data, all of them there.
    assert {"spread chart", "spread chart data", "live spread chart"} <= set(data["written"])
    assert all(Path(path).is_file() for path in data["written"].values())
    odds = exact.solve(1000, 50, 300)
    for key, value in [
        ("probability", odds.probability),
        ("expected_result", odds.result),
        ("expected_staked", odds.staked),
        ("expected_spins", odds.spins),
    ]:
        iv = data[key]
        assert set(iv) == {"low", "high"}
        assert iv["low"] <= float(value) <= iv["high"]
        if not no_exact:
            assert iv["low"] == iv["high"] == float(value)
    assert set(data["ahead_after"]) == {"1", "10", "100", "1000"}
    chances = [data["ahead_after"][n]["low"] for n in ("1", "10", "100", "1000")]
    assert chances == sorted(chances, reverse=True)  # the house edge shows over more sessions
    sim = data["simulated"]
    assert set(sim) == {"percentage", "probability", "low", "high", "sessions"}
    # Every chance is a fraction; the module's percentage alone keeps its own unit.
    assert sim["probability"] == pytest.approx(sim["percentage"] / 100)
    assert sim["low"] < sim["probability"] < sim["high"]
    assert sim["low"] <= float(odds.probability) <= sim["high"]
    # The module's own estimate, on the wheel of this seed.
    text = run_cli("analyse", *argv, "--details").stdout
    assert f"  {sim['percentage']:.2f} %, 95 % interval {100 * sim['low']:.2f} to " in text


def test_on_a_terminal_json_keeps_standard_output_to_the_object(tmp_path):
    argv = ["--json", "--seed", 6, "--balance", 3000, "--goal", 100, "--max-loss", 2000]
    argv += ["--budget", 1]
    proc = analyse(*argv, "--out", tmp_path, terminal=True)
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout.replace(os.linesep, "\n")
    assert out.count("\n") == 1 and "\r" not in out
    assert json.loads(out)["exact"] is True
    # The slow steps were shown on standard error, and wiped from it.
    for step in ("exact odds: ", "guaranteed ranges: spin 1, ", "simulating base unit 1: "):
        assert f"\r  {step}" in proc.stderr
    assert screen(proc.stderr) == [""]


@pytest.mark.parametrize(
    "argv, no_exact, name",
    [
        (["--goal", 50, "--max-loss", 300], False, "exact"),
        (["--goal", 50, "--max-loss", 300], True, "guaranteed range"),
        (
            ["--balance", 3000, "--goal", 100, "--max-loss", 2000, "--budget", 0],
            True,
            "all estimates pooled",
        ),
    ],
)
def test_the_estimates_are_set_against_the_best_chance_to_be_had(tmp_path, argv, no_exact, name):
    proc = analyse("--seed", 3, *argv, "--out", tmp_path, "--details", no_exact=no_exact)
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    sim = out.split("The host's simulated session", 1)[1]
    chance = re.search(
        r"^  chance of the goal +(\S+)(?: to (\S+))?(?: % \((\S+) to (\S+))? %\)?   \[(.+)\]$",
        sim,
        re.M,
    )
    # An exact chance, a guaranteed range, or an estimate with its interval.
    low = float(chance.group(3) or chance.group(1))
    high = float(chance.group(4) or chance.group(2) or chance.group(1))
    how = chance.group(5)
    true = float(re.search(rf"same true chance, (\S+) % \({name}\)", out).group(1))
    assert re.search(rf"^  base unit  success %  off the {name} {true:.2f} %$", out, re.M)
    if no_exact:
        assert "  not worked out exactly: switched off" in out
    # However wide the bounds, the house edge keeps a session's expected result below 0.
    ends = re.search(
        r"Each simulated session is expected to end (\S+)(?: to (\S+))?(?: \(\S+ to (\S+)\))? EUR",
        out,
    )
    assert float(ends.group(3) or ends.group(2) or ends.group(1)) < 0
    if name == "all estimates pooled":
        assert high - low > 0.2  # far too wide beside the estimates' noise
        assert how != "exact"
        assert "The chance of the goal is known only to " in out
        assert f"[{how}], too wide beside that scatter" in out
        not_followed = re.search(r"; (\S+) % of sessions were not followed to their end", out)
        sure = re.search(r"; (\S+) % of all sessions are sure to reach the goal\)", out)
        assert 0 < float(sure.group(1)) <= float(not_followed.group(1))
        estimates = re.findall(r"^ +(?:\S+) +(\d+\.\d\d)  [-+]\d+\.\d\d points", out, re.M)
        pct = float(re.search(r"^  (\S+) %, 95 % interval", out, re.M).group(1))
        pooled = (pct + sum(map(float, estimates))) / (1 + len(estimates))
        assert true == pytest.approx(pooled, abs=0.006)
    else:
        assert how == name
        assert low - 0.005 <= true <= high + 0.005  # printed to two places
        assert f"(the {name} {true:.2f} % lies inside)" in out
        assert "too wide" not in out


def grid_rows(stdout):
    """The trade-off table as {(max loss, goal): (chance, result, how it is known, marked)}."""
    block = stdout.split("Trade-off at balance", 1)[1]
    block = block.split("The module's success percentage", 1)[0]
    cells, loss = {}, None
    for line in block.splitlines()[1:]:
        if m := re.match(r"^  max loss (\S+):$", line):
            loss = m.group(1)
        elif m := re.match(
            r"^    goal +(\S+)  chance (.+?) +result (.+?) +\[(.+?)\]( +\? .*)?$", line
        ):
            cells[loss, m.group(1)] = (m.group(2).strip(), m.group(3), m.group(4), bool(m.group(5)))
    return cells


def test_analyse_grid_draws_and_tabulates_the_trade_off(tmp_path):
    argv = ["--seed", 2, "--max-loss", 600, "--grid", "--details", "--out", tmp_path]
    proc = run_cli("analyse", *argv)
    assert proc.returncode == 0, proc.stderr
    # Named after the settings, as a session's chart is after its record.
    for label, name in (("spread chart", "spread"), ("trade-off chart", "trade-off")):
        path = tmp_path / "charts" / f"1000-100-600-{name}.png"
        assert path.read_bytes().startswith(PNG)
        assert f"  {label:<24}{path}" in proc.stdout
    cells = grid_rows(proc.stdout)
    assert sorted({loss for loss, _ in cells}, key=float) == ["300", "600", "900"]  # 1200 > balance
    assert sorted({goal for _, goal in cells}, key=float) == ["50", "100", "200", "400"]
    odds = exact.solve(1000, 200, 900)
    assert cells["900", "200"][:3] == (
        f"{100 * float(odds.probability):.2f} %",
        f"{float(odds.result):+.2f}",
        "exact",
    )


def test_the_trade_off_shows_each_cells_interval_and_marks_what_it_cannot_order(tmp_path):
    argv = ["--seed", 2, "--balance", 3000, "--goal", 100, "--max-loss", 2000, "--budget", 0]
    argv.append("--grid")
    proc = run_cli("analyse", *argv, "--details", "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    cells = grid_rows(proc.stdout)
    # A cell the exact search cannot do keeps its whole range, not the range's midpoint.
    wide = cells["3000", "50"]
    assert wide[2] != "exact" and " to " in wide[0] and " to " in wide[1]
    assert wide[3]  # its range covers a neighbour's figure: their order is not known
    odds = exact.solve(3000, 400, 1000)
    assert cells["1000", "400"][:3] == (
        f"{100 * float(odds.probability):.2f} %",
        f"{float(odds.result):+.2f}",
        "exact",
    )
    assert not cells["1000", "400"][3]
    # The chart's data: every cell with its interval, the same marks, and a title that
    # claims nothing the cells could contradict.
    data = json.loads((tmp_path / "charts" / "3000-100-2000-trade-off.json").read_text())
    assert "costs" not in data["title"]
    drawn = {(setting(c["max_loss"]), setting(c["goal"])): c for c in data["cells"]}
    assert set(drawn) == set(cells)
    for key, (_, _, how, marked) in cells.items():
        c = drawn[key]
        assert c["unsure"] is marked
        assert c["result_low"] <= c["result"] <= c["result_high"]
        assert (c["result_low"] < c["result_high"]) is (how != "exact")
    # The same cells in the JSON, with the chart it drew.
    js = json.loads(run_cli("analyse", *argv, "--json", "--out", tmp_path).stdout)
    grid = {(setting(c["max_loss"]), setting(c["goal"])): c for c in js["grid"]}
    assert set(grid) == set(cells)
    cell = grid["3000", "50"]
    assert cell["method"] in ("bounds", "estimate") and cell["unsure"]
    chance = cell["probability"]
    assert chance["low"] < chance["high"]
    # A guaranteed range has no single value; an estimate lies inside its interval.
    if cell["method"] == "bounds":
        assert chance["value"] is None
    else:
        assert chance["low"] <= chance["value"] <= chance["high"]
    assert js["written"]["trade-off chart"].endswith("3000-100-2000-trade-off.png")


def test_off_the_lattice_the_expected_result_is_one_figure_below_zero(tmp_path):
    # Entries of 3.3 and a budget cut short: the set-aside mass could end far above the
    # start, but not on average, and the report says the same figure twice.
    argv = ["--balance", 3333, "--goal", 33, "--max-loss", 3333, "--budget", 0.2, "--seed", 1]
    proc = run_cli("analyse", *argv, "--details", "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    sim = out.split("The host's simulated session", 1)[1]
    first = re.search(r"^  expected result +(.+) EUR per session   \[(.+)\]$", sim, re.M)
    again = re.search(r"Each simulated session is expected to end (.+) EUR \[(.+)\], whatever", out)
    assert first.groups() == again.groups()
    assert "the guaranteed ranges stopped where the work allowed (--budget) ran out" in out
    # The guaranteed range itself, as the JSON keeps it, lies below zero.
    data = json.loads(run_cli("analyse", *argv, "--json", "--out", tmp_path).stdout)
    assert data["method"] == "bounds" and data["expected_result"]["high"] < 0
