"""The spread of one session, many sessions by convolution, and `analyse --json` / `--grid`."""

import itertools
import json
import math
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

from papertable import bounds, exact, outlook  # noqa: E402
from test_papertable_cli import run_cli  # noqa: E402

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
    assert one.width >= b.unresolved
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


def analyse_json(*args, no_exact=False):
    code = "import sys; from papertable import cli, exact\n"
    if no_exact:
        code += (
            "def unavailable(*a, **k):\n"
            "    raise exact.ExactUnavailable('switched off')\n"
            "exact.solve = unavailable\n"
        )
    code += f"sys.exit(cli.main({['analyse', '--json', *map(str, args)]!r}))"
    return subprocess.run(
        [sys.executable, "-c", code],
        cwd=ROOT,
        env={**os.environ, "PYTHONPATH": str(ROOT)},
        capture_output=True,
        text=True,
        timeout=300,
    )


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
def test_analyse_json_is_one_object_of_the_figures(no_exact):
    proc = analyse_json("--seed", 5, "--goal", 50, "--max-loss", 300, no_exact=no_exact)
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
    assert sim["low"] < sim["percentage"] < sim["high"]
    assert sim["low"] <= 100 * float(odds.probability) <= sim["high"]


def test_analyse_grid_draws_and_tabulates_the_trade_off(tmp_path):
    proc = run_cli("analyse", "--seed", 2, "--max-loss", 600, "--grid", "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    for name in ("result-spread.png", "trade-off.png"):
        assert (tmp_path / name).read_bytes().startswith(PNG)
    header = re.search(r"^\s+max loss((?:\s+goal \S+)+)$", proc.stdout, re.M).group(1)
    assert header.split() == ["goal", "50", "goal", "100", "goal", "200", "goal", "400"]
    rows = dict(re.findall(r"^\s+(\d+)((?:\s+\d+\.\d\d % / [-+]\d+\.\d\d)+)$", proc.stdout, re.M))
    assert list(rows) == ["300", "600", "900"]  # 1200 is beyond the balance
    cells = re.findall(r"(\d+\.\d\d) % / ([-+]\d+\.\d\d)", rows["900"])
    odds = exact.solve(1000, 200, 900)
    assert cells[2] == (f"{100 * float(odds.probability):.2f}", f"{float(odds.result):+.2f}")
