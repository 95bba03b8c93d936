"""`make bench` fails on figures other than the module's known ones, not only on
contenders that disagree with each other."""

import importlib.util
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parent.parent / "bench" / "bench_percentage.py"


@pytest.fixture(scope="module")
def bench():
    spec = importlib.util.spec_from_file_location("bench_percentage", BENCH)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run_of(bench):
    """One run's figures, every wheel's the known ones of the default seed."""
    known = bench.EXPECTED[bench.DEFAULT_SEED]
    return {name: {**known, "draws": "d1", "seconds": {}} for name in bench.WHEELS}


@pytest.mark.parametrize(
    "wheel, figures, seed, said",
    [
        (None, {}, "default", []),
        ("cheap", {"value": 71.77}, "default", ["cheap wheel: value 71.77, not 71.78"]),
        (
            "randint(0, 36)",
            {"spins": 82385},
            "default",
            ["the randint(0, 36) wheel drew other", "randint(0, 36) wheel: spins 82385, not 82386"],
        ),
        ("randrange(37)", {"draws": "d2"}, "default", ["the randrange(37) wheel drew other"]),
        # Another seed has no known figures; the wheels must still agree.
        ("cheap", {"value": 70.0}, 1, []),
        ("randrange(37)", {"draws": "d2"}, 1, ["the randrange(37) wheel drew other"]),
    ],
)
def test_wrong_figures(bench, wheel, figures, seed, said):
    run = run_of(bench)
    if wheel is not None:
        run[wheel].update(figures)
    seed = bench.DEFAULT_SEED if seed == "default" else seed
    wrong = bench.wrong_figures(run, seed)
    assert len(wrong) == len(said)
    assert all(w.startswith(s) for w, s in zip(wrong, said))
