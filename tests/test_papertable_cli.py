"""The paper table's command line: bad input, and `play`/`analyse` end to end."""

import email
import email.policy
import os
import re
import shutil
import sqlite3
import subprocess
import sys
from pathlib import Path

import pytest

from papertable import cli, invocation, modules, output, settings
from papertable.errors import SetupError
from papertable.host.storage import Storage
from papertable.odds import live
from papertable.odds.exact import solve
from papertable_run import ROOT, TERMINAL, cli_env, run_cli, screen


@pytest.mark.parametrize(
    "argv, words",
    [
        (["play", "--goal", "-5"], "the goal must not be negative"),
        (["play", "--goal", "0"], "the goal must be at least 0.05"),
        (["analyse", "--goal", "0.04"], "the goal must be at least 0.05"),
        (["play", "--goal", "1e-400"], "the goal must be at least 0.05"),
        (["analyse", "--max-loss", "1500"], "the max loss (1500) cannot exceed the balance (1000)"),
        (["play", "--balance", "200", "--max-loss", "200.5"], "the max loss (200.5) cannot exceed"),
        (["play", "--max-loss", "-1"], "the max loss must not be negative"),
        (["play", "--balance", "1000.005"], "the balance must be a whole number of cents (got"),
        (["analyse", "--goal", "0.055"], "the goal must be a whole number of cents (got 0.055)"),
        (["analyse", "--max-loss", "250.001"], "the max loss must be a whole number of cents"),
        (["play", "--balance", "0"], "the balance must be above 0"),
        (["play", "--balance", "1e308"], "the balance must be at most 1000000000000"),
        (["analyse", "--balance", "1e20"], "the balance must be at most 1000000000000"),
        (["analyse", "--balance", "1" + "0" * 400], "the balance must be at most"),
        (["play", "--goal", "1e13"], "the goal must be at most 1000000000000"),
        (["analyse", "--table", "nowhere"], "argument --table: invalid choice: 'nowhere'"),
        (["play", "--base-unit", "3"], "table paper offers no base unit 3"),
        (["play", "--goal", "lots"], "argument --goal: not a number: 'lots'"),
        (["play", "--balance", "nan"], "argument --balance: not a finite number"),
        (["analyse", "--max-loss=-inf"], "argument --max-loss: not a finite number"),
        (["play", "--light", "inf"], "argument --light: a number of seconds from 0 to 3600"),
        (["play", "--light", "nan"], "argument --light: a number of seconds from 0 to 3600"),
        (["play", "--light", "1e9"], "argument --light: a number of seconds from 0 to 3600"),
        (["play", "--light=-1"], "argument --light: a number of seconds from 0 to 3600"),
        (["play", "--light", "soon"], "argument --light: not a number of seconds"),
        (["analyse", "--budget=-1"], "argument --budget: a number of units of work from 0 to 3600"),
        (["analyse", "--budget", "nan"], "argument --budget: a number of units of work from 0 to"),
        (["analyse", "--budget", "inf"], "argument --budget: a number of units of work from 0 to"),
        (["analyse", "--budget", "1e9"], "argument --budget: a number of units of work from 0 to"),
        (["analyse", "--json", "--budget", "a while"], "argument --budget: not a number of"),
        (["play", "--budget", "5"], "unrecognized arguments: --budget 5"),
        (["play", "--to", ""], "argument --to: no e-mail address"),
        (["play", "--to", "not an address"], "argument --to: not an e-mail address"),
        (["play", "--to", "a@"], "argument --to: not an e-mail address"),
        (["play", "--to", "a@b.org, c@d.org"], "argument --to: not one e-mail address"),
        (["play", "--to", "Jörg <jörg@example.org>"], "argument --to: the address itself must be"),
        (["play", "--to", "jm@exämple.org"], "argument --to: the address itself must be"),
        (["play", "--seed", "1.5"], "argument --seed: invalid int value"),
        (["shuffle"], "argument command: invalid choice"),
    ],
)
def test_bad_settings_get_one_line_and_status_2(capsys, monkeypatch, tmp_path, argv, words):
    monkeypatch.chdir(tmp_path)
    assert cli.main(argv) == 2
    out, err = capsys.readouterr()
    assert out == "" and err.count("\n") == 1
    assert err.startswith(f"papertable: error: {words}")
    assert not any(tmp_path.iterdir())  # refused before anything was written


def made_by_the_paper_table(out):
    """An output folder as a play leaves it: with the marker that lets the next one use it."""
    out.mkdir()
    (out / output.MARKER).write_text(output.MARKER_TEXT)


def database_folder(out):
    made_by_the_paper_table(out)
    (out / "papertable.sqlite").mkdir()


def not_a_database(out):
    made_by_the_paper_table(out)
    (out / "papertable.sqlite").write_bytes(b"these are not the droids\n" * 100)


def other_columns(out):
    made_by_the_paper_table(out)
    with sqlite3.connect(out / "papertable.sqlite") as conn:
        conn.execute("CREATE TABLE session_records (id INTEGER PRIMARY KEY, who TEXT)")


def outbox_file(out):
    made_by_the_paper_table(out)
    (out / "outbox").write_text("not a folder")


@pytest.mark.parametrize(
    "spoil, words",
    [
        (database_folder, "cannot use the database"),
        (not_a_database, "cannot use the database"),
        (other_columns, "cannot use the database"),
        (outbox_file, "cannot create the folder"),
    ],
)
def test_unusable_output_is_one_line_before_the_session(tmp_path, spoil, words):
    out = tmp_path / "out"
    spoil(out)
    proc = run_cli("play", "--no-chart", "--seed", 1, "--out", out)
    assert (proc.returncode, proc.stdout) == (1, "")
    assert proc.stderr.startswith(f"papertable: {words}") and proc.stderr.count("\n") == 1
    # Nothing was registered or played for it.
    assert not (out / "host").exists() and not list(out.glob("outbox/*.eml"))


@pytest.mark.parametrize("extra", [[], ["--json", "--grid"]])
def test_analyse_refuses_an_unusable_chart_folder_before_it_starts(tmp_path, extra):
    (tmp_path / "charts").write_text("not a folder")
    proc = run_cli("analyse", "--seed", 1, "--out", tmp_path, *extra)
    assert (proc.returncode, proc.stdout) == (1, "")
    assert proc.stderr.startswith(f"papertable: cannot use {tmp_path / 'charts'}")
    assert proc.stderr.count("\n") == 1


def test_missing_matplotlib_is_one_line_before_anything_is_played(capsys, monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "matplotlib", None)  # makes `import matplotlib` fail
    assert cli.main(["play", "--out", str(tmp_path / "out")]) == 1
    out, err = capsys.readouterr()
    assert out == "" and err.count("\n") == 1
    assert "matplotlib is not installed" in err and "--no-chart" in err
    assert not (tmp_path / "out").exists()


# Runs the command line with the odds engine nowhere to be imported.
WITHOUT_ENGINE = """
import sys

class NoEngine:
    def find_spec(self, name, path=None, target=None):
        if name.rpartition(".")[2] == "_brindle_odds":
            raise ModuleNotFoundError(f"No module named {name!r}")
        return None

sys.meta_path.insert(0, NoEngine())
from papertable.__main__ import main
sys.exit(main(sys.argv[1:]))
"""


def test_a_missing_engine_is_one_line(tmp_path):
    # The table replays the strategy's stakes on the engine's rules.
    env = cli_env(BRINDLE_PROBE_DIR=str(tmp_path / "nothing built"))
    proc = run_cli("play", "--no-chart", "--out", tmp_path / "out", env=env, code=WITHOUT_ENGINE)
    assert proc.returncode == 1 and proc.stderr.count("\n") == 1, proc.stderr
    assert "_brindle_odds not found" in proc.stderr and "make install" in proc.stderr


def report_fields(stdout):
    """The record's nine fields as the report prints them."""
    block = stdout.split("Session record #", 1)[1].split("Balances:", 1)[0]
    lines = block.splitlines()[1:]
    return [re.split(r"\s{2,}", line.strip(), maxsplit=1)[1] for line in lines if line.strip()]


@pytest.fixture(scope="module")
def two_plays(tmp_path_factory):
    """The same seed played twice, in two fresh folders."""
    runs = []
    for name in ("first", "second"):
        out = tmp_path_factory.mktemp(name)
        proc = run_cli("play", "--seed", 20261222, "--out", out)
        assert proc.returncode == 0, proc.stderr
        runs.append((out, proc.stdout))
    return runs


def test_play_registers_the_strategy_in_a_copy_of_the_page(two_plays):
    out, stdout = two_plays[0]
    page = (out / "host" / "index.html").read_text(encoding="utf-8").splitlines()
    original = (ROOT / "host" / "index.html").read_text(encoding="utf-8").splitlines()
    added = [line for line in page if line not in original]
    assert [line.strip() for line in added] == [
        '<option value="Brindle Raduroz">Brindle Raduroz</option>'
    ]
    anchor = next(i for i, line in enumerate(page) if 'value="Quillon"' in line)
    assert page[anchor + 1] == added[0]
    assert f"  + {added[0]}" in stdout
    assert (ROOT / "host" / "index.html").read_text(encoding="utf-8").splitlines() == original


def test_registration_puts_back_an_existing_meipass(tmp_path):
    code = """
import sys
from pathlib import Path
from papertable.modules import register
sys._MEIPASS = "the bundle's own"
page, inserted = register(Path(sys.argv[1]))
print(sys._MEIPASS, len(inserted), page.parent == Path(sys.argv[1]) / "host")
"""
    proc = run_cli(tmp_path, code=code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "the bundle's own 1 True\n"


def test_play_stores_mails_and_reports_the_same_record(two_plays):
    out, stdout = two_plays[0]
    store = Storage(out / "papertable.sqlite")
    (rec,) = store.records()
    fields = [
        rec[name]
        for name in (
            "date",
            "casino",
            "strategy",
            "first_corner_stake",
            "initial_balance",
            "goal",
            "final_balance",
            "outcome",
            "total_time",
        )
    ]
    assert fields[1:4] == ["Paper Casino", "Brindle Raduroz", 6.67]
    assert fields[7] in ("Won", "Lost", "Tied", "Table Limit")

    printed = report_fields(stdout)
    assert printed[:3] + printed[7:] == fields[:3] + fields[7:]
    assert [float(v) for v in printed[3:7]] == fields[3:7]

    (mail_path,) = (out / "outbox").glob("*.eml")
    raw = mail_path.read_bytes()
    assert b"\r\n" in raw and b"\n" not in raw.replace(b"\r\n", b"")
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    body = dict(line.split(":", 1) for line in msg.get_content().splitlines() if ":" in line)
    body = {k: v.strip() for k, v in body.items()}
    assert msg["To"] == "player@paper-table.invalid" and msg["From"]
    assert msg["Date"].datetime.strftime("%d/%m/%Y") == fields[0]
    assert [body["Casino"], body["Strategy"], body["Outcome"], body["Session time"]] == [
        fields[1],
        fields[2],
        fields[7],
        fields[8],
    ]
    assert [float(body[k]) for k in ("Initial balance", "Goal", "Final balance")] == [
        fields[4],
        fields[5],
        fields[6],
    ]

    spins, balances = store.lists(rec["id"])
    assert len(spins) == len(balances) >= 2
    assert spins[0] == 0 and balances[0] == 1000 and balances[-1] == fields[6]


def test_play_balances_the_table_against_the_strategy(two_plays):
    _, stdout = two_plays[0]
    books = float(re.search(r"strategy books\s+(\S+)", stdout).group(1))
    purse, diff, took, paid = map(
        float,
        re.search(
            r"table purse\s+(\S+) EUR\s+\(([-+][\d.]+): .* took ([\d.]+) .* back ([\d.]+)\)", stdout
        ).groups(),
    )
    assert purse - books == pytest.approx(diff, abs=0.005)
    assert purse == pytest.approx(1000 - took + paid, abs=0.005)
    # The table's replay of the stake rules reaches the strategy's own final balance.
    assert "(agrees with the books" in stdout
    assert re.search(r"rejected clicks\s+none", stdout)


def test_play_writes_the_chart_as_a_png(two_plays):
    from PIL import Image

    out, stdout = two_plays[0]
    chart = out / "charts" / "0001-balance.png"  # named after session record #1
    assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    with Image.open(chart) as img:
        img.verify()
    with Image.open(chart) as img:
        assert img.format == "PNG" and img.size[0] > 300
    assert f"chart               {chart}" in stdout


def test_the_same_seed_plays_the_same_session(two_plays, tmp_path):
    (first, out1), (second, out2) = two_plays
    lists = [Storage(out / "papertable.sqlite").lists(1) for out in (first, second)]
    assert lists[0] == lists[1]

    def stable(stdout, out):
        text = stdout.replace(str(out), "OUT")
        return re.sub(r"\d+\.\d s real", "", text)

    assert stable(out1, first) == stable(out2, second)

    other = run_cli("play", "--seed", 7, "--out", tmp_path, "--no-chart")
    assert other.returncode == 0, other.stderr
    assert Storage(tmp_path / "papertable.sqlite").lists(1) != lists[0]


def test_play_waits_while_the_table_is_light(tmp_path):
    proc = run_cli("play", "--seed", 3, "--light", 12, "--no-chart", "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    host_lines = [
        line.split(":")[0] for line in proc.stdout.splitlines() if line.startswith("[Velora]")
    ]
    assert host_lines == [
        "[Velora] is_light",
        "[Velora] mute",
        "[Velora] speak_message",
        "[Velora] speak_message",
        "[Velora] is_light",
    ]
    assert "table paper is light" in proc.stdout and "table paper is clear" in proc.stdout
    assert not list(tmp_path.glob("charts/*"))


def test_analyse_sets_the_exact_odds_beside_the_estimates(tmp_path):
    argv = ["--table", "mini", "--seed", 11, "--goal", 50, "--max-loss", 300, "--out", tmp_path]
    proc = run_cli("analyse", *argv, "--details")
    assert proc.returncode == 0, proc.stderr
    exact = 100 * float(solve(1000, 50, 300).probability)
    assert f"  chance of the goal        {exact:.2f} %   [exact]" in proc.stdout
    rows = re.findall(r"^\s+(\S+)\s+(\d+\.\d\d)  [-+]\d+\.\d\d points, ", proc.stdout, re.M)
    table = {unit: float(pct) for unit, pct in rows}
    assert set(table) == {"0.5", "1", "5", "25"}
    best_unit, best = re.search(r"recommended: base unit (\S+) at (\S+) %", proc.stdout).groups()
    assert float(best) == max(table.values()) == table[best_unit]
    # All four are eligible here, and every estimate is exact +/- sampling noise.
    assert all(
        abs(pct - exact) < 4 * (exact * (100 - exact) / 10000) ** 0.5 for pct in table.values()
    )
    assert "the recommended base unit is the luckiest draw" in proc.stdout
    assert re.search(
        r"One estimate of 10000 sessions scatters around it: 95 % of them fall within", proc.stdout
    )


def test_analyse_recommends_no_base_unit_when_none_is_eligible(tmp_path):
    argv = ["--seed", 2, "--balance", 2, "--goal", 0.08, "--max-loss", 1, "--out", tmp_path]
    proc = run_cli("analyse", *argv, "--details")
    assert proc.returncode == 0, proc.stderr
    assert "  recommended: none (no base unit of table paper is eligible)" in proc.stdout
    assert "<- recommended" not in proc.stdout


@pytest.mark.parametrize(
    "seed, balance, outcome, rounds",
    [
        (3, 960.0, "Lost", "0 rounds won, 1 lost"),  # the wheel takes the bet: it ends
        (1, 1100.0, "Won", "5 rounds won, 0 lost"),  # it pays: the session bets on
    ],
)
def test_a_bet_down_when_the_guard_fails_is_settled_before_the_session_ends(
    tmp_path, seed, balance, outcome, rounds
):
    # With max loss 50 the first stake of 40 is affordable, but the 960 left
    # after it is not enough for the next guard; the session waits for the wheel.
    proc = run_cli("play", "--seed", seed, "--max-loss", 50, "--no-chart", "--out", tmp_path)
    assert proc.returncode == 0, proc.stderr
    (rec,) = Storage(tmp_path / "papertable.sqlite").records()
    assert (rec["final_balance"], rec["outcome"]) == (balance, outcome)
    purse, took, paid = map(
        float,
        re.search(
            r"table purse\s+(\S+) EUR\s+\(.* took ([\d.]+) .* back ([\d.]+)\)", proc.stdout
        ).groups(),
    )
    assert purse == pytest.approx(1000 - took + paid, abs=0.005)
    assert f"(agrees with the books; {rounds})" in proc.stdout
    assert "on the table" not in proc.stdout


@pytest.mark.parametrize(
    "argv, outcome, why",
    [
        (["--seed", 14], "Won", "the stake list was emptied"),
        (["--seed", 1, "--goal", 0.05], "Won", "the goal was reached (1000.05 EUR)"),
        (
            ["--goal", 100000],
            "Tied after 0 rounds",
            "the first stake, 40000.00 EUR, is already too large",
        ),
        (
            ["--max-loss", 0],
            "Tied after 0 rounds",
            "the first stake, 40.00 EUR, is already too large",
        ),
        (["--seed", 3, "--max-loss", 100], "Lost", "the next stake would pass the loss floor"),
        (
            ["--table", "mini", "--goal", 2000, "--balance", 10**6, "--max-loss", 10**5],
            "Tied after 0 rounds",
            "the first stake is already over the table limit",
        ),
    ],
)
def test_the_report_says_why_the_session_ended(tmp_path, argv, outcome, why):
    proc = run_cli("play", "--no-chart", "--out", tmp_path, *argv)
    assert proc.returncode == 0, proc.stderr
    rounds, reason, said = re.search(
        r"^Session over after (\d+ rounds?) .*\n  why it ended: (.*)\n"
        r"  the strategy reports it as (.+?) \(",
        proc.stdout,
        re.M,
    ).groups()
    assert f"{said} after {rounds}".startswith(outcome) and reason.startswith(why)


# Runs the command line with a standard output that says it is a terminal.
ON_A_TERMINAL = (
    TERMINAL
    + """
sys.stdout = Terminal(sys.stdout)
from papertable.cli import main
sys.exit(main(sys.argv[1:]))
"""
)


def test_on_a_terminal_the_progress_line_ends_before_the_hosts_messages(tmp_path):
    proc = run_cli("play", "--seed", 14, "--out", tmp_path, code=ON_A_TERMINAL, raw=True)
    assert proc.returncode == 0, proc.stderr
    assert "\r  round " in proc.stdout  # the line is redrawn in place
    shown = screen(proc.stdout)
    graph = next(i for i, line in enumerate(shown) if "[Live_Graph]" in line)
    assert shown[graph].startswith("[Live_Graph] run: chart written to ")
    assert shown[graph - 1].startswith("  round ")  # the last progress line stays


@pytest.mark.parametrize(
    "argv",
    [
        ["play", "--no-chart", "--seed", "3"],  # a few lines, written as the command ends
        ["analyse", "--details", "--sessions", "20000"],  # pages, written while it runs
    ],
)
def test_a_reader_that_goes_away_is_not_an_error(tmp_path, argv):
    """`papertable ... | head`: the rest of the output goes nowhere, without a word."""
    proc = subprocess.Popen(
        [sys.executable, "-m", "papertable", *argv, "--out", str(tmp_path)],
        cwd=ROOT,
        env=cli_env(),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    proc.stdout.close()  # before the command writes its first line
    err = proc.stderr.read()
    assert proc.wait(timeout=300) == 1
    assert err == b""


def test_on_a_terminal_analyse_shows_its_slow_steps_then_wipes_them(tmp_path):
    argv = ["analyse", "--seed", 4, "--goal", 50, "--max-loss", 300, "--out", tmp_path]
    piped = run_cli(*argv, raw=True)
    proc = run_cli(*argv, code=ON_A_TERMINAL, raw=True)
    assert piped.returncode == proc.returncode == 0, proc.stderr
    assert "\r" not in piped.stdout.replace(os.linesep, "\n")
    assert "\r  simulating base unit 1: " in proc.stdout
    assert "\r  exact odds: " in proc.stdout
    assert "\r  guaranteed ranges: spin 1, " in proc.stdout

    def measured_apart(lines):
        # The process's peak memory is measured, and may differ by a megabyte between runs.
        return [re.sub(r"peak memory \d+ MB", "peak memory N MB", line) for line in lines]

    shown = measured_apart(screen(proc.stdout))
    assert shown == measured_apart(piped.stdout.replace(os.linesep, "\n").splitlines())


@pytest.mark.parametrize(
    "command, given, repeated",
    [
        ("play", {}, []),
        ("play", {"balance": 1234.56}, ["--balance"]),  # the goal and the max loss follow it
        ("play", {"balance": 5000, "goal": 100, "max_loss": 2500}, ["--balance", "--goal"]),
        (
            "play",
            {"table": "mini", "base_unit": 0.5, "goal": 30.5, "light": 2.5, "max_loss": 500},
            ["--table", "--base-unit", "--goal", "--light"],
        ),
        (
            "play",
            {"out": Path("a b"), "to_addr": "Jörg Müller <jm@example.org>", "realtime": True},
            ["--out", "--to", "--realtime"],
        ),
        (
            "play",
            {"chart": False, "table": "highroller", "base_unit": 25},
            ["--table", "--base-unit", "--no-chart"],
        ),
        (
            "analyse",
            # Sessions asked for are all played, with no cap of spins.
            {"budget": 3.5, "sessions": 1000, "spins": None, "threads": 3, "grid": True},
            ["--budget", "--sessions", "--threads", "--grid"],
        ),
        (
            "analyse",
            {"details": True, "as_json": True, "goal": 7},
            ["--goal", "--details", "--json"],
        ),
        ("analyse", {"sessions": settings.SESSIONS, "threads": None, "max_loss": 500}, []),
        ("analyse", {"sessions": settings.SESSIONS, "spins": None}, ["--sessions"]),
    ],
)
def test_the_replay_options_read_back_as_the_same_settings(command, given, repeated):
    # The replay names what is not a default, in the order of the help, and the command
    # line reads it back into the same settings.
    followed = settings.followed(given.get("balance", settings.BALANCE))
    played = settings.Settings(seed=7, **{**followed, **given})
    words = invocation.replay_words(played, command)
    assert words[3:6] == [command, "--seed", "7"]
    assert [w for w in words[6:] if w.startswith("--")] == repeated
    back = cli.check_settings(cli.build_parser().parse_args(words[3:]))
    assert back == played


@pytest.mark.parametrize("where", ["checkout", "elsewhere"])
def test_the_replay_hint_runs_as_printed(tmp_path, where):
    cwd = ROOT if where == "checkout" else tmp_path
    out = tmp_path / "out"
    argv = ["play", "--seed", 5, "--table", "mini", "--goal", 30.5, "--max-loss", 300]
    argv += ["--to", "Jörg Müller <jm@example.org>", "--no-chart", "--out", out]
    first = run_cli(*argv, cwd=cwd)
    assert first.returncode == 0, first.stderr
    hint = re.search(r"^Seed 5: replay with `(.+)`$", first.stdout, re.M).group(1)
    # It names this interpreter, which a bare `python` need not be.
    word = hint.split()[0]
    named = shutil.which(word) if os.sep not in word else os.path.join(cwd, word)
    assert os.path.abspath(named) == os.path.abspath(sys.executable)

    again = subprocess.run(
        hint, shell=True, cwd=cwd, env=cli_env(), capture_output=True, text=True, timeout=300
    )
    assert again.returncode == 0, again.stderr

    def session(stdout):
        text = stdout.split("Playing on", 1)[1].split("Written:", 1)[0]
        text = re.sub(r"Session record #\d+", "", text)
        return re.sub(r"\d+\.\d s real", "", text)

    assert session(again.stdout) == session(first.stdout)
    store = Storage(out / "papertable.sqlite")
    assert store.lists(1) == store.lists(2)


def test_the_interpreter_is_named_so_that_it_runs_from_here(tmp_path, monkeypatch):
    name = "python.exe" if os.name == "nt" else "python"
    exe = tmp_path / "env" / "bin" / name
    monkeypatch.setenv("PATH", str(tmp_path / "nowhere"))
    assert invocation.interpreter(str(exe), tmp_path) == os.path.join("env", "bin", name)
    assert invocation.interpreter(str(tmp_path / name), tmp_path) == os.path.join(".", name)
    assert invocation.interpreter(str(exe), tmp_path / "other") == str(exe)
    exe.parent.mkdir(parents=True)
    exe.write_text("")
    exe.chmod(0o755)
    monkeypatch.setenv("PATH", str(exe.parent))
    assert invocation.interpreter(str(exe), tmp_path / "other") == name


@pytest.mark.parametrize("built", [True, False])
def test_missing_modules_say_where_they_are(monkeypatch, tmp_path, built):
    venv = tmp_path / "venv" / "bin" / "python"
    monkeypatch.setattr(modules, "venv_interpreter", lambda: venv if built else None)
    monkeypatch.setattr(sys, "path", list(sys.path))
    monkeypatch.setitem(sys.modules, "Brindle_Daroror", None)  # makes the import fail
    with pytest.raises(SetupError) as raised:
        modules.load_strategy()
    message = str(raised.value)
    assert "cannot import the strategy module" in message
    if built:
        assert f"installed for {venv}" in message and "make install" not in message
    else:
        assert "run `make install` first" in message


def test_a_name_the_output_cannot_encode_is_escaped(tmp_path):
    # As a piped cp1252 stream on Windows cannot show "Ł".
    to = "Łukasz Nowak <ln@example.org>"
    env = cli_env(PYTHONIOENCODING="ascii")
    proc = run_cli("play", "--seed", 1, "--no-chart", "--out", tmp_path, "--to", to, env=env)
    assert proc.returncode == 0, proc.stderr
    assert "\\u0141ukasz" in proc.stdout


def test_charts_and_mails_are_named_after_their_session_record(tmp_path):
    to = '"Müller, Jörg" <jm@example.org>'
    for seed in (1, 2):
        proc = run_cli("play", "--seed", seed, "--out", tmp_path, "--to", to)
        assert proc.returncode == 0, proc.stderr
        assert f"Session record #{seed}:" in proc.stdout
        assert f"{tmp_path / 'charts' / f'{seed:04d}-balance.png'}" in proc.stdout
    assert sorted(p.name for p in (tmp_path / "charts").iterdir()) == [
        "0001-balance.json",
        "0001-balance.png",
        "0002-balance.json",
        "0002-balance.png",
    ]
    mails = sorted((tmp_path / "outbox").iterdir())
    assert [p.name for p in mails] == ["0001-report.eml", "0002-report.eml"]
    raw = mails[0].read_bytes()
    assert raw.isascii()
    (address,) = email.message_from_bytes(raw, policy=email.policy.default)["To"].addresses
    assert (address.display_name, address.addr_spec) == ("Müller, Jörg", "jm@example.org")


# The address space a paper table run gets: the exact searches may hold 128 and 160 MB and,
# once they have given up, the bounded odds 128 MB, beside the interpreter, numpy, the
# engine's threads and what the C library reserves for them.
MEMORY_CAP = 768 * 2**20


def capped():
    import resource

    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))


@pytest.mark.skipif(sys.platform != "linux", reason="RLIMIT_AS caps the address space on Linux")
@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer reserves terabytes of address space for its shadow memory",
)
@pytest.mark.parametrize(
    "argv",
    [
        ["analyse", "--balance", "1e12", "--goal", "0.05", "--max-loss", "1e12"],
        ["analyse", "--balance", "1e9", "--goal", "10", "--max-loss", "1e9"],
        ["play", "--balance", "1e12", "--goal", "0.05", "--max-loss", "1e12", "--no-chart"],
    ],
)
def test_the_largest_settings_stay_within_their_memory_budgets(tmp_path, argv):
    argv += ["--out", tmp_path]
    # One BLAS thread: numpy's thread pool alone would reserve more than the cap.
    env = cli_env(OPENBLAS_NUM_THREADS="1")
    if argv[0] == "analyse":
        argv.append("--details")
    proc = run_cli(*argv, "--seed", 1, preexec_fn=capped, env=env)
    assert proc.returncode == 0, proc.stderr
    # At a goal of 0.05 every chip is above the goal, and `play` says so.
    assert all(line.startswith("papertable: note: base unit") for line in proc.stderr.splitlines())
    if argv[0] == "analyse":
        # The live session's exact search gives up at its memory limit.
        gave_up = (
            f"not worked out exactly: more than {live.MAX_BYTES // 2**20} MB for the exact "
            "calculation"
        )
        assert gave_up in proc.stdout
        assert re.search(
            r"the guaranteed ranges stopped where the (memory|work) allowed", proc.stdout
        )


@pytest.mark.parametrize(
    "argv, sessions, spins",
    [
        ([], 10**8, 200_000_000),  # by default: up to 10^8, as many as fit in the spins
        (["--sessions", "5000"], 5000, None),  # asked for: exactly that many
        (["--sessions", "100000000"], 10**8, None),
    ],
)
def test_the_default_estimates_are_capped_by_spins_and_an_asked_count_is_not(argv, sessions, spins):
    settings = cli.check_settings(cli.build_parser().parse_args(["analyse", *argv]))
    assert (settings.sessions, settings.spins) == (sessions, spins)
