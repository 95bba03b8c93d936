"""The benchmark's plain-Python strategy, which `make bench` also times compiled
with Cython, plays the same sessions as the module."""

import importlib.util
import random
from pathlib import Path

import pytest

import Percentages
from brindle_probe import probe

PLAIN = Path(__file__).resolve().parent.parent / "bench" / "plain_strategy.py"


@pytest.fixture(scope="module")
def plain():
    spec = importlib.util.spec_from_file_location("plain_strategy", PLAIN)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def seeded_wheel(monkeypatch, seed):
    rng = random.Random(seed)
    monkeypatch.setattr(Percentages, "spin_wheel", lambda: rng.randrange(37))
    return rng


@pytest.mark.parametrize(
    "settings",
    [
        (1, 1000, 100, 500),
        (5, 200.5, 37.3, 120),  # amounts that need rounding
        (1, 1000, 10, 5000),  # stakes past 4 x goal are split in halves
        (1, 1000, 100, 30),  # the first stake is not affordable
        (1, 1000, 0, 500),
    ],
)
def test_sessions_match_the_module(bd, plain, monkeypatch, settings):
    outcomes = {}
    for name, simulator in (("module", bd.Brindle_Daroror_Simulator), ("plain", plain.Simulator)):
        rng = seeded_wheel(monkeypatch, 7)
        outcomes[name] = ([simulator(*settings) for _ in range(300)], rng.getstate())
    assert outcomes["plain"] == outcomes["module"]
    assert {"yes", "no"} >= set(outcomes["module"][0])


@pytest.mark.parametrize("settings", [(1, 1000, 100, 500), (1, 500, 50, 400)])
def test_percentage_matches_the_module(bd, plain, monkeypatch, settings):
    results = {}
    for name, percentage in (
        ("module", bd.Brindle_Daroror_Percentage),
        ("plain", plain.Percentage),
    ):
        rng = seeded_wheel(monkeypatch, 11)
        results[name] = (percentage(*settings, None, True), rng.getstate())
    assert results["plain"] == results["module"]
    assert 0 < results["module"][0] < 100


def test_call_n_floor_calls_exactly_n_times_and_stops_at_an_error():
    calls = []
    assert probe.call_n(lambda: calls.append(None), 1000) is None
    assert len(calls) == 1000

    def failing():
        calls.append(None)
        if len(calls) == 1003:
            raise KeyError("third")

    with pytest.raises(KeyError, match="third"):
        probe.call_n(failing, 10)
    assert len(calls) == 1003
