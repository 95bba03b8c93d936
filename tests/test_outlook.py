"""The spread of one session, many sessions by convolution, and `analyse --json` / `--grid`."""

import itertools
import json
import math
import os
import re
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

from papertable.odds import bounds, exact, outlook  # noqa: E402
from test_papertable_cli import TERMINAL, run_cli, screen  # noqa: E402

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
def test_quantiles_and_bins_of_the_spread(settings):
    b = bounds.solve(*settings)
    s = outlook.spread(b)
    assert s.distinct == len(b.distribution)
    assert math.fsum(m for _, _, m in s.bins) == pytest.approx(1 - b.unresolved)
    values = sorted(b.distribution)
    for share, iv in [(1 / 20, s.quantiles[0][1]), (0.5, s.median)]:
        x = iv.low
        below = math.fsum(b.distribution[v] for v in values if v < x)
        upto = below + b.distribution[x]
        assert below < share <= upto + 1e-12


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
    return run_cli(*flags, *args, code=ANALYSE, raw=terminal)


KEYS = {
    "settings",
    "exact",
    "probability",
    "expected_result",
    "expected_staked",
    "expected_spins",
    "ahead_after",
    "simulated",
}


@pytest.mark.parametrize("no_exact", [False, True])
def test_analyse_json_is_one_object_of_the_figures(tmp_path, no_exact):
    argv = ["--seed", 5, "--goal", 50, "--max-loss", 300, "--out", tmp_path]
    proc = analyse("--json", *argv, no_exact=no_exact)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""
    data = json.loads(proc.stdout)
    assert set(data) == KEYS
    assert data["settings"] == {"balance": 1000, "goal": 50, "max_loss": 300}
    assert data["exact"] is (not no_exact)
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
    assert set(sim) == {"percentage", "low", "high"}
    assert sim["low"] < sim["percentage"] < sim["high"]
    assert sim["low"] <= 100 * float(odds.probability) <= sim["high"]
    # The module's own estimate, on the wheel of this seed.
    text = run_cli("analyse", *argv).stdout
    assert f"  {sim['percentage']:.2f} %, 95 % interval {sim['low']:.2f} to " in text


def test_on_a_terminal_json_keeps_standard_output_to_the_object(tmp_path):
    argv = ["--json", "--seed", 6, "--balance", 3000, "--max-loss", 2000, "--budget", 1]
    proc = analyse(*argv, "--out", tmp_path, terminal=True)
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout.replace(os.linesep, "\n")
    assert out.count("\n") == 1 and "\r" not in out
    assert json.loads(out)["exact"] is True
    # The slow steps were shown on standard error, and wiped from it.
    for step in ("exact odds: ", "bounded odds: spin 1, ", "simulating base unit 1: "):
        assert f"\r  {step}" in proc.stderr
    assert screen(proc.stderr) == [""]


@pytest.mark.parametrize(
    "argv, no_exact, name",
    [
        (["--goal", 50, "--max-loss", 300], False, "exact"),
        (["--goal", 50, "--max-loss", 300], True, "bounded"),
        (["--balance", 3000, "--max-loss", 2000, "--budget", 0], True, "pooled"),
    ],
)
def test_the_estimates_are_set_against_the_best_chance_to_be_had(tmp_path, argv, no_exact, name):
    proc = analyse("--seed", 3, *argv, "--out", tmp_path, no_exact=no_exact)
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    chance = re.search(r"^Bounded, .*\n  chance of the goal +(\S+)(?: to (\S+))? %$", out, re.M)
    low, high = float(chance.group(1)), float(chance.group(2) or chance.group(1))
    assert re.search(rf"^  base unit  success % +vs {name}  note$", out, re.M)
    true = float(re.search(rf"same true chance, (\S+) % \({name}\)", out).group(1))
    if no_exact:
        assert "Exact odds: not available: switched off.\n  The bounded odds below stand in" in out
    # However wide the bounds, the house edge keeps a session's expected result below 0.
    ends = re.search(r"Each session is expected to end (\S+)(?: to (\S+))? EUR", out).groups()
    assert float(ends[1] or ends[0]) < 0
    if name == "pooled":
        assert high - low > 1  # far too wide beside the estimates' noise
        assert f"The bounds, {low:.2f} to {high:.2f} %, are too wide beside" in out
        settled = re.search(
            r"^  unresolved +(\S+) of the mass \(at least (\S+) of it is sure", out, re.M
        )
        assert 0 < float(settled.group(2)) <= float(settled.group(1))
        estimates = re.findall(r"^ +(?:\S+) +(\d+\.\d\d) +[-+]\d+\.\d se", out, re.M)
        pct = float(re.search(r"^  (\S+) %, 95 % interval", out, re.M).group(1))
        pooled = (pct + sum(map(float, estimates))) / (1 + len(estimates))
        assert true == pytest.approx(pooled, abs=0.006)
    else:
        assert low - 0.005 <= true <= high + 0.005  # printed to two places
        assert f"(the {name} {true:.2f} % lies inside)" in out
        assert "too wide" not in out


def test_analyse_grid_draws_and_tabulates_the_trade_off(tmp_path):
    proc = run_cli("analyse", "--seed", 2, "--max-loss", 600, "--grid", "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    # Named after the settings, as a session's chart is after its record.
    for label, name in (("spread chart", "spread"), ("trade-off chart", "trade-off")):
        path = tmp_path / "charts" / f"1000-100-600-{name}.png"
        assert path.read_bytes().startswith(PNG)
        assert f"  {label:<20}{path}" in proc.stdout
    header = re.search(r"^\s+max loss((?:\s+goal \S+)+)$", proc.stdout, re.M).group(1)
    assert header.split() == ["goal", "50", "goal", "100", "goal", "200", "goal", "400"]
    rows = dict(re.findall(r"^\s+(\d+)((?:\s+\d+\.\d\d % / [-+]\d+\.\d\d)+)$", proc.stdout, re.M))
    assert list(rows) == ["300", "600", "900"]  # 1200 is beyond the balance
    cells = re.findall(r"(\d+\.\d\d) % / ([-+]\d+\.\d\d)", rows["900"])
    odds = exact.solve(1000, 200, 900)
    assert cells[2] == (f"{100 * float(odds.probability):.2f}", f"{float(odds.result):+.2f}")


def test_off_the_lattice_the_expected_result_is_one_figure_below_zero(tmp_path):
    # Entries of 3.3 and a budget cut short: the set-aside mass could end far above the
    # start, but not on average, and the report says the same range twice.
    proc = run_cli(
        "analyse", "--balance", 3333, "--goal", 33, "--max-loss", 3333, "--budget", 0.2,
        "--seed", 1, "--out", tmp_path,
    )  # fmt: skip
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    first = re.search(r"^  expected result +(\S+)(?: to (\S+))? EUR per session$", out, re.M)
    again = re.search(r"Each session is expected to end (\S+)(?: to (\S+))? EUR", out)
    assert first.groups() == again.groups()
    assert float(first.group(2) or first.group(1)) < 0
    assert "stopped at the work budget" in out
