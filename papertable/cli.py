"""Command line of the paper table: `play` one live session, `analyse` the settings."""

from __future__ import annotations

import argparse
import difflib
import math
import random
import shutil
import sys
import time
from pathlib import Path

from papertable import chart, exact, outlook
from papertable.clock import RealClock, VirtualClock
from papertable.host import Host, install
from papertable.mail import amount
from papertable.progress import ProgressLine, StakeReplay
from papertable.storage import RECORD_FIELDS
from papertable.tables import CASINO, TABLES, TableRules

ROOT = Path(__file__).resolve().parent.parent
HOST_MODULES = Path(__file__).resolve().parent / "hostmodules"
PAGE_DIR = ROOT / "host"
VERSION = "papertable"
RUNS = 10000  # sessions per Brindle_Daroror_Percentage call
Z95 = 1.959963984540054


class InputError(Exception):
    """A mistake in what the person asked for: one line, exit status 2."""


class SetupError(Exception):
    """Something the run needs is missing or unusable: one line, exit status 1."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise InputError(message)


def number(text: str) -> int | float:
    """An int when the text is one, as the host passes whole amounts; else a float."""
    try:
        return int(text)
    except ValueError:
        pass
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
    return value


def build_parser() -> Parser:
    parser = Parser(
        prog="python -m papertable",
        description="Play and analyse the Brindle Raduroz strategy on a paper table.",
    )
    sub = parser.add_subparsers(dest="command", required=True, parser_class=Parser)
    common = Parser(add_help=False)
    common.add_argument(
        "--table", default="paper", help=f"table to sit at: {', '.join(TABLES)} (default paper)"
    )
    common.add_argument("--base-unit", type=number, default=1, help="base unit (default 1)")
    common.add_argument(
        "--balance", type=number, default=1000, help="initial balance (default 1000)"
    )
    common.add_argument("--goal", type=number, default=100, help="profit aimed at (default 100)")
    common.add_argument("--max-loss", type=number, default=500, help="loss accepted (default 500)")
    common.add_argument(
        "--seed",
        type=int,
        default=None,
        help="seed of the wheel and the corner picks (default: a fresh one)",
    )

    play = sub.add_parser("play", parents=[common], help="play one live session")
    play.add_argument(
        "--out",
        type=Path,
        default=Path("papertable-out"),
        help="folder for the page, database, outbox and chart (default papertable-out)",
    )
    play.add_argument("--to", default="player@paper-table.invalid", help="report e-mail recipient")
    play.add_argument(
        "--realtime", action="store_true", help="keep real time instead of the virtual clock"
    )
    play.add_argument("--no-chart", action="store_true", help="no live statistics, no chart")
    play.add_argument(
        "--light",
        type=float,
        default=0.0,
        metavar="SECONDS",
        help="the table reports light for its first SECONDS seconds (default 0)",
    )

    analyse_parser = sub.add_parser(
        "analyse", parents=[common], help="exact odds beside the module's estimates"
    )
    analyse_parser.add_argument(
        "--budget",
        type=outlook.budget_seconds,
        default=20.0,
        metavar="SECONDS",
        help="time for the bounded odds (default 20)",
    )
    analyse_parser.add_argument(
        "--grid", action="store_true", help="also chart goal x max loss around the settings"
    )
    analyse_parser.add_argument(
        "--json", action="store_true", help="print one JSON object of the figures, nothing else"
    )
    analyse_parser.add_argument(
        "--out",
        type=Path,
        default=Path("papertable-out"),
        help="folder for the charts (default papertable-out)",
    )
    return parser


def check_settings(args) -> TableRules:
    rules = TABLES.get(args.table)
    if rules is None:
        raise InputError(f"unknown table {args.table!r} (tables: {', '.join(TABLES)})")
    if args.balance <= 0:
        raise InputError(f"the balance must be above 0 (got {args.balance})")
    if args.goal < 0:
        raise InputError(f"the goal must not be negative (got {args.goal})")
    if args.max_loss < 0:
        raise InputError(f"the max loss must not be negative (got {args.max_loss})")
    if args.max_loss > args.balance:
        raise InputError(
            f"the max loss ({args.max_loss}) cannot exceed the balance ({args.balance})"
        )
    if rules.chip_for(args.base_unit) is None:
        offered = ", ".join(f"{c:g}" for c in rules.chips)
        raise InputError(
            f"table {rules.name} offers no base unit {args.base_unit} (it offers {offered})"
        )
    if getattr(args, "light", 0) < 0:
        raise InputError(f"--light must not be negative (got {args.light})")
    return rules


def load_strategy():
    """Imports the strategy module against the paper host modules."""
    if str(HOST_MODULES) not in sys.path:
        sys.path.insert(0, str(HOST_MODULES))
    try:
        import Brindle_Daroror
    except ImportError as exc:
        raise SetupError(
            f"cannot import the strategy module ({exc}); run `make install` first"
        ) from None
    import Velora

    if not str(getattr(Velora, "__file__", "")).startswith(str(HOST_MODULES)):
        raise SetupError(f"another Velora module was imported first ({Velora.__file__})")
    return Brindle_Daroror


def register(out_dir: Path) -> tuple[Path, list[str]]:
    """Copies the stand-in host page and lets the registration module edit the copy."""
    if not (PAGE_DIR / "index.html").is_file():
        raise SetupError(f"the stand-in host page {PAGE_DIR / 'index.html'} is missing")
    dest = out_dir / "host"
    if dest.exists():
        shutil.rmtree(dest)
    shutil.copytree(PAGE_DIR, dest)
    page = dest / "index.html"
    before = page.read_text(encoding="utf-8").splitlines()
    # The registration module edits the page in sys._MEIPASS when that is set.
    sys._MEIPASS = str(dest)
    try:
        import Add_strategy_Brindle_Daroror  # noqa: F401  (importing it is the registration)
    except ImportError as exc:
        raise SetupError(
            f"cannot import the registration module ({exc}); run `make install` first"
        ) from None
    finally:
        del sys._MEIPASS
    after = page.read_text(encoding="utf-8").splitlines()
    inserted = [line[2:] for line in difflib.ndiff(before, after) if line.startswith("+ ")]
    if not inserted:
        raise SetupError(f"the registration left {page} unchanged")
    return page, inserted


def play(args, rules: TableRules) -> int:
    if not args.no_chart:
        try:
            chart.require_matplotlib()
        except chart.ChartUnavailable as exc:
            raise SetupError(str(exc)) from None
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(10**9)
    out: Path = args.out
    try:
        out.mkdir(parents=True, exist_ok=True)
    except OSError as exc:
        raise SetupError(f"cannot create the output folder {out}: {exc.strerror}") from None

    page, inserted = register(out)
    print(f"Registered the strategy in {page}:")
    for line in inserted:
        print(f"  + {line}")

    bd = load_strategy()
    clock = RealClock() if args.realtime else VirtualClock()
    host = Host(clock, seed, out)
    install(host)
    table = host.open_table(rules, args.balance, args.light)
    host.chart_lines = {
        "currency": rules.currency,
        "goal": args.balance + args.goal,
        "floor": args.balance - args.max_loss,
    }
    replay = StakeReplay(args.balance, args.goal)
    progress = ProgressLine(replay, every=1 if args.realtime else 10)
    table.on_bet.append(progress.bet)
    table.on_result_read.append(progress)
    bd.time = clock
    bd.random = random.Random(f"{seed}/corners")

    print(
        f"Playing on {CASINO} / {rules.name} ({rules.currency}, {table.limits_text()}), "
        f"seed {seed}, {'real' if args.realtime else 'virtual'} clock"
    )
    print(
        f"  base unit {args.base_unit}, balance {args.balance}, goal {args.goal}, "
        f"max loss {args.max_loss}"
    )
    real_start = time.perf_counter()
    table_start = clock.time()
    try:
        bd.Brindle_Daroror_Strategy(
            CASINO,
            rules.name,
            rules.currency,
            args.base_unit,
            args.balance,
            args.goal,
            args.max_loss,
            0,
            args.to,
            VERSION,
            not args.no_chart,
        )
    finally:
        progress.finish()
    real_seconds = time.perf_counter() - real_start
    session_seconds = clock.time() - table_start
    if table.current.stakes and table.current.winning is None:
        print("The session left a bet on the table; waiting for the wheel to settle it ...")
    left = table.run_to_result()
    report(args, rules, host, table, replay, seed, session_seconds, real_seconds, left)
    return 0


def report(args, rules, host, table, replay, seed, table_seconds, real_seconds, left) -> None:
    if not host.record_ids:
        raise SetupError("the session ended without storing a record")
    record_id = host.record_ids[-1]
    storage = host.storage
    record = storage.record(record_id)
    cur = rules.currency
    bets = [rec for rec in table.history if rec.clicked and rec is not left]
    won = sum(rec.player_won for rec in bets)
    staked = sum(rec.staked for rec in table.history) / 100
    paid = sum(rec.paid for rec in table.history) / 100
    books = record["final_balance"]
    purse = table.balance

    print(
        f"Session over: {record['outcome']} after {len(bets)} rounds "
        f"({table_seconds / 60:.1f} min at the table, {real_seconds:.1f} s real)"
    )
    print(f"Session record #{record_id}:")
    labels = {
        "first_corner_stake": "first corner stake",
        "initial_balance": "initial balance",
        "final_balance": "final balance",
        "total_time": "total time",
    }
    for name in RECORD_FIELDS:
        value = record[name]
        shown = amount(value) if isinstance(value, float) else value
        print(f"  {labels.get(name, name):<20}{shown}")
    print("Balances:")
    print(f"  {'strategy books':<20}{books:.2f} {cur}")
    print(
        f"  {'table purse':<20}{purse:.2f} {cur}  ({purse - books:+.2f}: the strategy booked "
        f"stakes of {replay.staked:.2f}, the table took {staked:.2f} in whole chips and paid "
        f"back {paid:.2f})"
    )
    agree = "agrees" if math.isclose(replay.balance, books, abs_tol=0.005) else "DIFFERS"
    print(
        f"  {'replayed rules':<20}{replay.balance:.2f} {cur}  ({agree} with the books; "
        f"{won} rounds won, {len(bets) - won} lost)"
    )
    if left is not None:
        verdict = f"won, paid back {left.paid / 100:.2f}" if left.paid else "lost"
        print(
            f"  {'left on the table':<20}{left.staked / 100:.2f} in chips when the session "
            f"ended; the wheel then gave {left.winning}: {verdict}"
        )
    rejected = ", ".join(f"{n} {why}" for why, n in table.rejected.items()) or "none"
    print(f"  {'rejected clicks':<20}{rejected}")
    print("Written:")
    for email_path in host.emails:
        print(f"  {'e-mail':<20}{email_path}")
    print(f"  {'database':<20}{storage.path}")
    for graph in host.graphs:
        if graph.written:
            print(f"  {'chart':<20}{graph.written}")
    print(
        f"Seed {seed}: replay with `python -m papertable play --seed {seed}{settings_flags(args)}`"
    )


def settings_flags(args) -> str:
    flags = []
    defaults = {"table": "paper", "base_unit": 1, "balance": 1000, "goal": 100, "max_loss": 500}
    for name, default in defaults.items():
        value = getattr(args, name)
        if value != default:
            flags.append(f" --{name.replace('_', '-')} {value}")
    if getattr(args, "light", 0):
        flags.append(f" --light {args.light}")
    return "".join(flags)


def wilson(successes: int, n: int, z: float = Z95) -> tuple[float, float]:
    p = successes / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    return centre - half, centre + half


def ineligible_reason(base_unit, args) -> str | None:
    # The same tests, in the same order, as the optimal-base-unit search.
    for limit, name in (
        (args.goal, "goal"),
        (args.balance, "balance"),
        (args.max_loss, "max loss"),
    ):
        if not base_unit <= limit:
            return f"above the {name}"
    return None


def analyse(args, rules: TableRules) -> int:
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(10**9)
    bd = load_strategy()
    host = Host(VirtualClock(), seed)
    install(host)
    host.open_table(rules, args.balance)
    cur = rules.currency
    if args.json:
        return outlook.report_json(args, bd)

    print(
        f"Analysis on {CASINO} / {rules.name} ({cur}): balance {args.balance}, goal {args.goal}, "
        f"max loss {args.max_loss}, wheel seed {seed}"
    )
    try:
        odds = exact.solve(args.balance, args.goal, args.max_loss)
    except exact.ExactUnavailable as exc:
        odds = None
        print(f"Exact odds: not available: {exc}.")
        print("  The pooled estimate of all the simulated sessions below stands in for them.")
    if odds is not None:
        staked = float(odds.staked)
        print(f"Exact, by recursion over {odds.states} session states with p = 24/37 per spin:")
        print(f"  {'chance of the goal':<28}{100 * float(odds.probability):.2f} %")
        print(f"  {'expected result':<28}{float(odds.result):+.2f} {cur} per session")
        print(
            f"  {'expected total staked':<28}{staked:.2f} {cur} per session "
            f"(the house keeps 1/37 of it: {staked / 37:.2f})"
        )
        print(f"  {'expected spins':<28}{float(odds.spins):.2f}")
    outlook.report_text(args, odds, cur)

    pct = bd.Brindle_Daroror_Percentage(
        args.base_unit, args.balance, args.goal, args.max_loss, "paper", True
    )
    low, high = wilson(round(pct * RUNS / 100), RUNS)
    print(f"Brindle_Daroror_Percentage, {RUNS} simulated sessions at base unit {args.base_unit}:")
    where = ""
    if odds is not None:
        inside = low <= odds.probability <= high
        where = f" (the exact {100 * float(odds.probability):.2f} % lies "
        where += "inside)" if inside else "OUTSIDE)"
    print(f"  {pct:.2f} %, 95 % interval {100 * low:.2f} to {100 * high:.2f} %{where}")

    original = bd.Brindle_Daroror_Percentage
    estimates: list[tuple[object, float]] = []

    def recording(base_unit, initial_balance, goal, max_loss, username, quiet):
        result = original(base_unit, initial_balance, goal, max_loss, username, quiet)
        estimates.append((base_unit, result))
        return result

    # The search looks its percentage function up by name at each call.
    bd.Brindle_Daroror_Percentage = recording
    try:
        best_unit, best_pct = bd.Brindle_Daroror_Optimal_Base_Unit(
            CASINO, rules.name, cur, args.balance, args.goal, args.max_loss, "paper"
        )
    finally:
        bd.Brindle_Daroror_Percentage = original

    if odds is not None:
        prob, ref = float(odds.probability), "exact"
    else:
        pooled = [pct] + [est for _, est in estimates]
        prob, ref = sum(pooled) / (100 * len(pooled)), "pooled"

    se = math.sqrt(prob * (1 - prob) / RUNS)
    print(f"Brindle_Daroror_Optimal_Base_Unit over the base units of table {rules.name}:")
    print(f"  {'base unit':>9}  {'success %':>9}  {'vs ' + ref:>9}  note")
    simulated = iter(estimates)
    eligible_pcts = []
    for unit in host.get_base_units(CASINO, rules.name, cur):
        reason = ineligible_reason(unit, args)
        if reason:
            print(f"  {unit:>9g}  {0.0:9.2f}  {'':>9}  not simulated: {reason}")
            continue
        _, est = next(simulated)
        eligible_pcts.append(est)
        z = f"{(est / 100 - prob) / se:+.1f} se" if se else "-"
        mark = "  <- recommended" if unit == best_unit and est == best_pct else ""
        print(f"  {unit:>9g}  {est:9.2f}  {z:>9}{mark}")
    print(f"  recommended: base unit {best_unit:g} at {best_pct:.2f} %")

    band = Z95 * se * 100
    print("What this shows:")
    print(
        f"  The simulated session never uses the base unit, so every eligible base unit has the "
        f"same true chance, {100 * prob:.2f} % ({ref})."
    )
    if eligible_pcts:
        print(
            f"  With {RUNS} sessions per estimate, 95 % of estimates fall within "
            f"{100 * prob:.2f} +/- {band:.2f} "
            f"({100 * prob - band:.2f} to {100 * prob + band:.2f} %);"
        )
        print(
            f"  the {len(eligible_pcts)} estimates here spread from {min(eligible_pcts):.2f} to "
            f"{max(eligible_pcts):.2f} %: that is sampling noise (one estimate in twenty falls"
        )
        print(
            "  outside the band), and the recommended base unit is the luckiest draw, "
            "not a better choice."
        )
    if odds is not None:
        print(
            f"  Each session is expected to end {float(odds.result):+.2f} {cur}, whatever the "
            f"chance of the goal: the house keeps 1/37 of every stake."
        )
    return 0


def main(argv=None) -> int:
    try:
        args = build_parser().parse_args(argv)
        rules = check_settings(args)
        if args.command == "play":
            return play(args, rules)
        return analyse(args, rules)
    except InputError as exc:
        print(f"papertable: error: {exc}", file=sys.stderr)
        return 2
    except SetupError as exc:
        print(f"papertable: {exc}", file=sys.stderr)
        return 1
    except OSError as exc:
        where = f" {exc.filename}" if exc.filename else ""
        print(f"papertable: cannot use{where}: {exc.strerror or exc}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("papertable: interrupted", file=sys.stderr)
        return 130
