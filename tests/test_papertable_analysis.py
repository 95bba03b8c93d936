"""What a player reads of `analyse` and `play`: the words, the charts' data, the help."""

import json
import math
import re
from pathlib import Path

import pytest

from papertable.odds import bounds
from papertable_run import run_cli

ROOT = Path(__file__).resolve().parent.parent


@pytest.fixture(scope="module")
def defaults(tmp_path_factory):
    """`analyse` at balance 1000, goal 100, max loss 500, where every figure is exact."""
    out = tmp_path_factory.mktemp("defaults")
    proc = run_cli("analyse", "--seed", 1, "--out", out, "--details")
    assert proc.returncode == 0, proc.stderr
    return out, proc.stdout


def test_the_base_unit_search_speaks_where_its_table_is(defaults):
    # Every figure is worked out before anything is printed; the search's own line
    # must still stand right above its table, not above the whole report.
    lines = defaults[1].splitlines()
    said = lines.index("Please wait while calculating the optimal base unit ...")
    assert lines[said + 1].startswith("The module's base-unit search over the base units")


def exact_results():
    b = bounds.solve(1000, 100, 500)
    assert b.unresolved == 0
    return b.distribution


def chance(dist, keep):
    return math.fsum(m for v, m in dist.items() if keep(v))


def test_tail_lines_give_true_chances_and_true_quantiles(defaults):
    _, out = defaults
    dist = exact_results()
    floor = chance(dist, lambda v: v <= -500 + 0.005)
    half = chance(dist, lambda v: v <= -250 + 0.005)
    assert (
        f"it loses at least 500.00 EUR (the whole max loss) in {100 * floor:.2f} % "
        f"(about one session in {1 / floor:.0f})" in out
    )
    assert f"it loses at least 250.00 EUR (half the max loss) in {100 * half:.2f} %" in out
    least = -max(v for v in dist if v < 0)
    assert f"none loses less than {least:.2f} EUR" in out
    said = re.findall(
        r"the worst (\S+ %(?: and \S+ %)*) of sessions end at (\S+) EUR or lower "
        r"\((\S+) % of sessions",
        out,
    )
    assert said
    for shares, result, below in said:
        # Shares that end at the same amount are said once, together.
        x = float(result)
        at_or_below = chance(dist, lambda v, x=x: v <= x + 0.005)
        for share in (float(s) / 100 for s in shares.replace(" %", "").split(" and ")):
            # A true quantile: at least that share ends there or lower, less than it below.
            assert at_or_below >= share > chance(dist, lambda v, x=x: v < x - 0.005)
        assert float(below) == pytest.approx(100 * at_or_below, abs=0.005)
    assert "one in 1000 ends at" not in out


@pytest.mark.parametrize(
    "argv",
    [
        ["--seed", 1],
        ["--seed", 2, "--balance", 3000, "--goal", 100, "--max-loss", 2000, "--budget=0", "--grid"],
        ["--seed", 3, "--table", "mini", "--balance", 20000, "--goal", 2000, "--max-loss", 10000],
    ],
)
def test_the_report_speaks_to_a_player(tmp_path, argv):
    proc = run_cli("analyse", *argv, "--out", tmp_path, "--details")
    assert proc.returncode == 0, proc.stderr
    words = proc.stdout.lower()
    for jargon in (
        *("unresolved", "pinned to", "pushing", " se ", "vs pooled", " mass", "midpoint"),
        # The solver's words and the module's function names; the strategy bets corners.
        *("merged chains", "ceiling", "units of work", "brindle_daroror", "dozen limit"),
    ):
        assert jargon not in words
    # Every figure line says how it is known, in the words explained at the top.
    labels = re.findall(r"   \[([^\]]+)\]$", proc.stdout, re.M)
    assert labels and set(labels) <= {
        "exact",
        "guaranteed range",
        *(f"estimate from {n} simulated sessions, 95 % interval" for n in (20000, 1250)),
    }
    assert "[guaranteed range]: the true figure lies inside" in proc.stdout


def spread_data(out, key="1000-100-500"):
    return json.loads((out / "charts" / f"{key}-spread.json").read_text(encoding="utf-8"))


def test_the_spread_chart_shows_every_result_in_percent(defaults):
    out, text = defaults
    dist = exact_results()
    data = spread_data(out)
    assert data["y_label"] == "share of sessions, %" and data["tail_y_scale"] == "log"
    # One bar per distinct result, each at its exact share, the loss floor's drawn and labelled.
    assert sorted(b["low"] for b in data["bars"]) == pytest.approx(sorted(dist))
    for b in data["bars"]:
        assert b["low"] == b["high"]
        assert b["percent"] == pytest.approx(100 * dist[min(dist, key=lambda v: abs(v - b["low"]))])
    worst = min(data["bars"], key=lambda b: b["low"])
    assert worst["ending"] == "loss floor" and worst["label"] == f"{worst['percent']:.2f} %"
    assert data["expected_result"] == pytest.approx(-16.74, abs=0.005)
    assert "goal reached 71.47 % (exact)" in data["title"]
    assert f"  {'spread chart data':<24}{out / 'charts' / '1000-100-500-spread.json'}" in text


def test_where_the_bounds_stop_the_spread_chart_still_shows_the_loss(tmp_path):
    argv = ["--seed", 1, "--balance", 100000, "--goal", 10, "--max-loss", 100000, "--budget", 1]
    proc = run_cli("analyse", *argv, "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    data = spread_data(tmp_path, "100000-10-100000")
    assert data["y_label"] == "share of sessions, %" and data["tail_y_scale"] == "log"
    # The sessions that lose are drawn, as results of their own or inside the range of
    # those not followed to the end, and the worst has its share written on its bar.
    worst = min(data["bars"], key=lambda b: b["low"])
    assert worst["ending"] in ("loss floor", "behind", "open") and worst["percent"] > 0
    assert worst["label"] and worst["low"] < -50000
    assert data["endings"]["loss floor"] > 0
    assert "(exact)" not in data["title"]
    assert re.search(
        r"goal reached \S+( to \S+)? % \((guaranteed range|estimate from \d+ sessions)\)",
        data["title"],
    )


def test_the_session_chart_puts_each_stake_at_the_round_that_settles_it(tmp_path):
    proc = run_cli("play", "--seed", 14, "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    data = json.loads((tmp_path / "charts" / "0001-balance.json").read_text(encoding="utf-8"))
    rounds = data["rounds"]
    assert rounds == list(range(len(rounds)))
    # Seed 14 stakes 40 on the first round, settled as round 1.
    assert data["stakes"][0] == [1.0, 40.0]
    assert [k for k, _ in data["stakes"]] == rounds[1:]
    line = data["balance_line"]
    assert line["x"][-1] > line["x"][-2] and line["y"][-1] == line["y"][-2] == data["balances"][-1]
    assert data["x_limits"][1] > rounds[-1]


def test_a_session_of_no_rounds_says_so_on_its_chart(tmp_path):
    argv = ["--seed", 1, "--table", "mini", "--balance", 20000, "--goal", 2000, "--max-loss", 10000]
    proc = run_cli("play", *argv, "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    data = json.loads((tmp_path / "charts" / "0001-balance.json").read_text(encoding="utf-8"))
    assert data["note"].startswith("no round was played: the first stake is already over")
    assert data["x_limits"] == [0.0, 1.0] and data["stakes"] == []
    assert data["y_limits"] == [10000.0, 22000.0]  # the floor and the goal, not a sliver


def test_a_lost_session_above_the_floor_says_why(tmp_path):
    proc = run_cli("play", "--seed", 6, "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "  the strategy reports it as Lost (" in proc.stdout
    above, need = re.search(
        r"  note: it counts as Lost with (\S+) EUR still above the loss floor: the next stake "
        r"needs (\S+) EUR clear of the floor",
        proc.stdout,
    ).groups()
    assert 0 < float(above) < float(need)
    books = float(re.search(r"strategy books\s+(\S+)", proc.stdout).group(1))
    assert float(above) == pytest.approx(books - 500, abs=0.005)
    data = json.loads((tmp_path / "charts" / "0001-balance.json").read_text(encoding="utf-8"))
    assert f"it counts as Lost with {above} EUR still above the loss floor" in data["note"]


def test_a_live_session_that_cannot_start_is_reported_as_such(tmp_path):
    argv = ["--table", "mini", "--balance", 20000, "--goal", 2000, "--max-loss", 10000, "--seed", 1]
    proc = run_cli("analyse", *argv, "--out", tmp_path, "--details")
    assert proc.returncode == 0, proc.stderr
    assert re.search(
        r"^  it ends after 0 rounds: its first stake, 800\.00 USD, is over the table limit: the "
        r"strategy bets only while the two ends of its stake list, 400\.00 USD here, stay within "
        r"150\.00 USD",
        proc.stdout,
        re.M,
    )
    data = json.loads(run_cli("analyse", *argv, "--json", "--out", tmp_path).stdout)
    assert data["live"]["table"] == "mini"
    assert data["live"]["ends_at_once"].startswith("its first stake, 800.00 USD, is over the table")


@pytest.mark.parametrize(
    "argv, warned",
    [
        (["--base-unit", 500], "base unit 500 is above the goal"),
        (["--base-unit", 100, "--goal", 200], ""),
    ],
)
def test_play_says_when_the_base_unit_cannot_matter(tmp_path, argv, warned):
    proc = run_cli("play", *argv, "--seed", 1, "--no-chart", "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    if warned:
        assert proc.stderr.startswith(f"papertable: note: {warned}")
        assert proc.stderr.count("\n") == 1
    else:
        assert proc.stderr == ""


@pytest.mark.parametrize(
    "argv, words",
    [
        (
            [],
            [
                *("examples:", "play --seed 14", "analyse --table mini", "nothing at stake"),
                "the goal a tenth of it, the max loss half of it",
            ],
        ),
        (
            ["play"],
            ["report e-mail", "'light' (not ready: the strategy mutes the table", "e-mail outbox"],
        ),
        (
            ["analyse"],
            [
                *("--sessions N", "--threads N", "folder for the charts", "95 % interval"),
                # The budget's help speaks of the unit its error names.
                *("0 to 3600 units of work", "--details", "half the balance, to the cent"),
            ],
        ),
    ],
)
def test_the_help_explains_the_commands(argv, words):
    proc = run_cli(*argv, "--help")
    assert proc.returncode == 0, proc.stderr
    text = " ".join(proc.stdout.split())  # the help wraps its lines where it likes
    for word in words:
        assert word in text
    if argv == ["analyse"]:
        assert "database" not in text and "outbox" not in text


@pytest.mark.parametrize(
    "argv, words",
    [
        (["--sessions", "0"], "argument --sessions: a number of sessions from 1 to"),
        (["--sessions", "many"], "argument --sessions: not a whole number of sessions"),
        (["--threads", "0"], "argument --threads: a number of threads from 1 to 1024"),
        (["--threads", "1.5"], "argument --threads: not a whole number of threads"),
    ],
)
def test_bad_engine_settings_get_one_line_and_status_2(tmp_path, argv, words):
    proc = run_cli("analyse", *argv, "--out", tmp_path)
    assert (proc.returncode, proc.stdout) == (2, "")
    assert proc.stderr.startswith(f"papertable: error: {words}") and proc.stderr.count("\n") == 1


def test_the_live_session_at_the_table_stands_beside_the_simulated_one(tmp_path):
    argv = ["--table", "mini", "--balance", 5000, "--goal", 500, "--max-loss", 2500, "--seed", 1]
    proc = run_cli("analyse", *argv, "--out", tmp_path, "--details")
    assert proc.returncode == 0, proc.stderr
    live = proc.stdout.split("The live session at table mini in full", 1)[1]
    live = live.split("The host's", 1)[0]
    assert "  most sessions end on the table limit, not on the goal" in live
    # The live session's own exact odds at the table: its search fits here.
    assert re.search(r"^  chance of the goal +\S+ %   \[exact\]$", live, re.M)
    assert re.search(
        r"^  the strategy books +[-+]\d+\.\d\d.* USD per session; the whole", live, re.M
    )
    data = json.loads(run_cli("analyse", *argv, "--json", "--out", tmp_path).stdout)
    est, live = data["estimate"], data["live"]
    assert {"sessions", "seed", "probability", "ahead_after"} <= set(est)
    assert est["sessions"] == live["sessions"] == 20000 and est["seed"] == live["seed"] == 1
    assert {"goal", "loss floor", "table limit"} <= set(live["endings"])
    limit = live["endings"]["table limit"]
    assert limit["low"] <= limit["value"] <= limit["high"] and limit["value"] > 0.5
    for key in ("probability", "expected_result", "expected_booked_result", "expected_staked"):
        fig = live[key]
        assert fig["low"] <= fig["value"] <= fig["high"]
    # The exact chances lie inside the engine's intervals of them.
    assert est["probability"]["low"] <= data["probability"]["low"] <= est["probability"]["high"]
    exact = live["exact"]
    assert live["method"] == "exact" and "bounds" not in live
    assert set(exact["endings"]) == {"goal", "loss floor", "table limit"}
    for name, fig in exact["endings"].items():
        assert fig["low"] == fig["high"]
        assert live["endings"][name]["low"] <= fig["low"] <= live["endings"][name]["high"]
    assert live["probability"]["low"] <= exact["probability"]["low"] <= live["probability"]["high"]


def imported(path: Path) -> set[str]:
    """The papertable modules a file imports, at any depth of its code."""
    import ast

    names = set()
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if (
            isinstance(node, ast.ImportFrom)
            and node.module
            and node.module.startswith("papertable")
        ):
            names.add(node.module)
            names.update(f"{node.module}.{alias.name}" for alias in node.names)
        elif isinstance(node, ast.Import):
            names.update(a.name for a in node.names if a.name.startswith("papertable"))
    return names


COMMAND_LAYER = {"cli", "play", "play_report", "analyse", "analysis", "report", "charts", "spread"}


@pytest.mark.parametrize(
    "files, never",
    [
        # The host and the odds know nothing of the command line above them.
        (["host/*.py", "host/modules/*.py", "odds/*.py"], COMMAND_LAYER | {"figures"}),
        # The analysis works the figures out; printing and drawing them is above it.
        (["analysis/*.py", "spread.py", "figures.py"], {"report", "charts", "analyse", "cli"}),
        # The report and the charts read the one value; they work nothing out again.
        (["report.py", "charts.py"], {"analysis", "analyse", "cli", "odds"}),
    ],
)
def test_no_import_runs_back_up(files, never):
    package = ROOT / "papertable"
    paths = [p for pattern in files for p in package.glob(pattern)]
    assert paths
    for path in paths:
        for name in imported(path):
            parts = name.split(".")[1:]
            assert not set(parts) & never, f"{path.relative_to(ROOT)} imports {name}"


def test_the_same_seed_gives_the_same_figures_on_any_number_of_threads(tmp_path):
    argv = ["--json", "--seed", 9, "--balance", 2000, "--goal", 50, "--max-loss", 1500]
    runs = [
        json.loads(run_cli("analyse", *argv, "--threads", n, "--out", tmp_path).stdout)
        for n in (1, 3)
    ]
    for key in ("estimate", "live"):
        assert runs[0][key] == runs[1][key]
    assert [r["settings"]["threads"] for r in runs] == [1, 3]
    other = json.loads(run_cli("analyse", *argv[:2], 10, *argv[3:], "--out", tmp_path).stdout)
    assert other["estimate"] != runs[0]["estimate"]  # the seed is what makes them the same


def test_the_paper_wheel_counts_its_spins_for_a_watcher():
    from papertable.host.clock import VirtualClock
    from papertable.host.paper_host import SPINS_PER_CALL, Host

    host = Host(VirtualClock(), 1)
    seen = []
    host.watcher = seen.append
    numbers = [host.spin_wheel() for _ in range(2 * SPINS_PER_CALL + 5)]
    assert seen == [SPINS_PER_CALL, 2 * SPINS_PER_CALL] and host.spins == len(numbers)
    # Watched or not, the wheel draws the same numbers.
    plain = Host(VirtualClock(), 1)
    assert [plain.spin_wheel() for _ in numbers] == numbers


# The module's base-unit search, its table and its progress, as `analyse` works them out;
# then the search alone on a fresh wheel of the same seed.
SEARCH = """
import io, json, sys
from contextlib import redirect_stdout
from dataclasses import asdict
from papertable.analysis import module_runs
from papertable.host.clock import VirtualClock
from papertable.host.paper_host import Host, install
from papertable.host.tables import CASINO, TABLES
from papertable.modules import load_strategy
from papertable.settings import Settings

class Status:
    def __init__(self):
        self.lines = []
    def show(self, text):
        self.lines.append(text)
    def throttled(self, text_of, first=False):
        self.lines.append(text_of())
    def end(self):
        pass

bd = load_strategy()
settings = Settings(table="paper", base_unit=1, balance=1000, goal=100, max_loss=500, seed=4)
host = Host(VirtualClock(), 4)
install(host)
host.open_table(settings.rules, 1000)
status = Status()
found = module_runs.search(bd, host, settings, status)
after = host.wheel.random()
alone = Host(VirtualClock(), 4)
install(alone)
alone.open_table(settings.rules, 1000)
with redirect_stdout(io.StringIO()):
    best = bd.Brindle_Daroror_Optimal_Base_Unit(CASINO, "paper", "EUR", 1000, 100, 500, "paper")
print(json.dumps({"found": asdict(found), "best": best, "same_wheel": after == alone.wheel.random(),
                  "lines": status.lines}))
"""


def test_the_search_table_is_the_modules_own_and_its_work_is_shown():
    proc = run_cli(code=SEARCH)
    assert proc.returncode == 0, proc.stderr
    data = json.loads(proc.stdout)
    found, (best_unit, best_percent) = data["found"], data["best"]
    assert (found["best_unit"], found["best_percent"]) == (best_unit, best_percent)
    percents = [u["percent"] for u in found["units"]]
    assert max(p for p in percents if p is not None) == best_percent
    assert percents[[u["base_unit"] for u in found["units"]].index(best_unit)] == best_percent
    assert len({p for p in percents if p is not None}) > 1  # each unit on spins of its own
    # The table leaves the wheel where the search alone leaves it.
    assert data["same_wheel"]
    # The status line follows the wheel while the module works: the search, then each unit.
    spins = [int(m.group(1)) for t in data["lines"] if (m := re.search(r": (\d+) spins$", t))]
    assert "  searching the base units: 0 spins" in data["lines"]
    assert "  simulating base unit 1: 0 spins" in data["lines"]
    assert max(spins) > 10000  # ten thousand sessions of at least one spin each, as it went
