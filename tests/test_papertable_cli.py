"""The paper table's command line: bad input, and `play`/`analyse` end to end."""

import email
import email.policy
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

from papertable import cli  # noqa: E402
from papertable.exact import solve  # noqa: E402
from papertable.storage import Storage  # noqa: E402


def run_cli(*args, cwd=ROOT):
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    env["PYTHONPATH"] = str(ROOT)
    return subprocess.run(
        [sys.executable, "-m", "papertable", *map(str, args)],
        cwd=cwd,
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )


@pytest.mark.parametrize(
    "argv, status, message",
    [
        (["play", "--goal", "-5"], 2, "goal must not be negative"),
        (["analyse", "--max-loss", "1500"], 2, "max loss (1500) cannot exceed the balance (1000)"),
        (["play", "--balance", "200", "--max-loss", "200.5"], 2, "cannot exceed the balance"),
        (["analyse", "--table", "nowhere"], 2, "unknown table 'nowhere'"),
        (["play", "--base-unit", "3"], 2, "offers no base unit 3"),
        (["play", "--goal", "lots"], 2, "not a number: 'lots'"),
        (["play", "--balance", "nan"], 2, "not a finite number"),
        (["shuffle"], 2, "invalid choice"),
    ],
)
def test_bad_input_gets_one_line_and_a_status(capsys, argv, status, message):
    assert cli.main(argv) == status
    out, err = capsys.readouterr()
    assert out == ""
    assert err.count("\n") == 1 and message in err
    assert err.startswith("papertable: error: ")


def test_missing_matplotlib_is_one_line_before_anything_is_played(capsys, monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "matplotlib", None)  # makes `import matplotlib` fail
    assert cli.main(["play", "--out", str(tmp_path / "out")]) == 1
    out, err = capsys.readouterr()
    assert out == "" and err.count("\n") == 1
    assert "matplotlib is not installed" in err and "--no-chart" in err
    assert not (tmp_path / "out").exists()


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
    chart = out / "balance.png"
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
    assert not (tmp_path / "balance.png").exists()


def test_analyse_sets_the_exact_odds_beside_the_estimates():
    proc = run_cli("analyse", "--table", "mini", "--seed", 11, "--goal", 50, "--max-loss", 300)
    assert proc.returncode == 0, proc.stderr
    exact = 100 * float(solve(1000, 50, 300).probability)
    assert f"chance of the goal          {exact:.2f} %" in proc.stdout
    rows = re.findall(r"^\s+(\S+)\s+(\d+\.\d\d)\s+([-+]\d+\.\d se)?", proc.stdout, re.M)
    table = {unit: float(pct) for unit, pct, _ in rows}
    assert set(table) == {"0.5", "1", "5", "25"}
    best_unit, best = re.search(r"recommended: base unit (\S+) at (\S+) %", proc.stdout).groups()
    assert float(best) == max(table.values()) == table[best_unit]
    # All four are eligible here, and every estimate is exact +/- sampling noise.
    assert all(
        abs(pct - exact) < 4 * (exact * (100 - exact) / 10000) ** 0.5 for pct in table.values()
    )
    assert "sampling noise" in proc.stdout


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
