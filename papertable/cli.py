"""Command line of the paper table: `play` one live session, `analyse` the settings.

This module reads and checks the settings; `play` and `analysis` do the work,
`report` prints it.
"""

from __future__ import annotations

import argparse
import math
import random
import sqlite3
import sys
from pathlib import Path

from papertable import analyse, play
from papertable.errors import InputError, SetupError
from papertable.host.formats import setting
from papertable.host.mail import parse_address
from papertable.host.tables import TABLES
from papertable.invocation import DEFAULT_OUT, DEFAULT_TO, DEFAULTS, defaults_for, interpreter
from papertable.odds.bounds import BUDGET
from papertable.odds.work import ENGINE_SPINS
from papertable.session import Settings

# Amounts up to here keep every cent apart in the strategy's floating-point
# arithmetic (a double's spacing there is about 0.0001); far above it, at
# 2**53 / 100, even whole cents are no longer exact.
MAX_AMOUNT = 10**12
MIN_GOAL = 0.05  # the smallest goal whose list entries, goal / 10 to the cent, are not 0
MAX_LIGHT = 3600.0  # seconds: an hour of light is more than any table shows
# Units of work for the guaranteed ranges (each about a second of one core): 3600, far past
# the default, is as much as a setting is worth.
MAX_BUDGET = 3600.0
SESSIONS = 10**8  # the engine's simulated sessions per estimate, by default
MAX_SESSIONS = 10**12
MAX_THREADS = 1024

DESCRIPTION = """\
Play and analyse the Brindle Raduroz strategy on a paper table: a simulated
single-zero table and host, with nothing at stake.

  play      plays one live session of the strategy and reports it
  analyse   works out what sessions at these settings do: the chance of the
            goal, the expected result and how a session ends, for a live
            session at the table and for the host's simulated session

Amounts are to the cent. Where the goal or the max loss is not given it
follows the balance: the goal a tenth of it, the max loss half of it.
"""

EXAMPLES = """\
examples:
  %(prog)s play --seed 14
  %(prog)s play --table mini --balance 5000 --goal 500 --max-loss 2500
  %(prog)s analyse --table mini --balance 5000 --goal 500 --max-loss 2500
  %(prog)s analyse --balance 10000 --goal 100 --max-loss 10000 --grid
  %(prog)s analyse --json --sessions 1000000 > figures.json
"""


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


def seconds(limit: float, unit: str = "seconds"):
    """The type of an argument of 0 to `limit` seconds, or of another `unit`."""

    def parse(text: str) -> float:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number of {unit}: {text!r}") from None
        if not 0 <= value <= limit:  # also refuses nan
            raise argparse.ArgumentTypeError(
                f"a number of {unit} from 0 to {limit:g} is needed, not {text!r}"
            )
        return value

    return parse


def whole(name: str, limit: int):
    """The type of a whole number from 1 to `limit`."""

    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number of {name}: {text!r}") from None
        if not 1 <= value <= limit:
            raise argparse.ArgumentTypeError(
                f"a number of {name} from 1 to {limit} is needed, not {text!r}"
            )
        return value

    return parse


def recipient(text: str) -> str:
    try:
        return str(parse_address(text))
    except ValueError as exc:
        raise argparse.ArgumentTypeError(f"{exc}: {text!r}") from None


def build_parser() -> Parser:
    parser = Parser(
        prog=f"{interpreter()} -m papertable",
        description=DESCRIPTION,
        epilog=EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    sub = parser.add_subparsers(dest="command", required=True, parser_class=Parser)
    common = Parser(add_help=False)
    common.add_argument(
        "--table",
        default=DEFAULTS["table"],
        choices=list(TABLES),
        help=f"table to sit at (default {DEFAULTS['table']})",
    )
    for name, text, default in (
        (
            "base_unit",
            "base unit handed to the strategy, one of the table's chips; the live session's "
            "stakes follow the goal and its chips the stake, so it only appears in the report "
            "e-mail, and the analysis's base-unit search tries every chip",
            f"default {DEFAULTS['base_unit']}",
        ),
        ("balance", "initial balance", f"default {DEFAULTS['balance']}"),
        (
            "goal",
            f"profit aimed at, at least {MIN_GOAL:g}; each stake list entry is a tenth",
            f"default a tenth of the balance, to the cent: {DEFAULTS['goal']} at the default "
            "balance",
        ),
        (
            "max_loss",
            "loss accepted: the strategy stops before its books would pass it; the purse can "
            "end a little lower, where whole chips make a stake larger than the booked one",
            f"default half the balance, to the cent: {DEFAULTS['max_loss']} at the default balance",
        ),
    ):
        common.add_argument(
            f"--{name.replace('_', '-')}",
            type=number,
            # The goal and the max loss follow the balance unless given.
            default=DEFAULTS[name] if name in ("base_unit", "balance") else None,
            help=f"{text} ({default})",
        )
    common.add_argument(
        "--seed",
        type=int,
        default=None,
        help="seed of the wheel and the corner picks (default: a fresh one)",
    )

    def out_option(p: Parser, what: str) -> None:
        p.add_argument(
            "--out",
            type=Path,
            default=DEFAULT_OUT,
            help=f"folder for {what} (default {DEFAULT_OUT})",
        )

    play_parser = sub.add_parser(
        "play",
        parents=[common],
        help="play one live session",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Plays one live session of the strategy at a paper table, then reports it: "
        "how and why it ended, its record, the strategy's books against the table's purse.",
        epilog="example: %(prog)s --table mini --balance 5000 --goal 500 --max-loss 2500 --seed 1",
    )
    out_option(
        play_parser, "the registered host page, the database, the e-mail outbox and the chart"
    )
    play_parser.add_argument(
        "--to", type=recipient, default=DEFAULT_TO, help="report e-mail recipient"
    )
    play_parser.add_argument(
        "--realtime", action="store_true", help="keep real time instead of the virtual clock"
    )
    play_parser.add_argument("--no-chart", action="store_true", help="no live statistics, no chart")
    play_parser.add_argument(
        "--light",
        type=seconds(MAX_LIGHT),
        default=0.0,
        metavar="SECONDS",
        help="the host reports the table as 'light' (not ready: the strategy mutes the table, "
        "speaks its message and waits until it is clear) for its first SECONDS seconds "
        f"(0 to {MAX_LIGHT:g}, default 0)",
    )
    play_parser.set_defaults(func=play.run)

    analyse_parser = sub.add_parser(
        "analyse",
        parents=[common],
        help="the odds of the settings, live at the table and simulated, beside the module's "
        "estimates",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Works out what sessions at these settings do, for a live session at the "
        "table and for the host's simulated session: each figure exact, as a guaranteed range, "
        "or as an estimate from simulated sessions with its 95 % interval; then runs the "
        "module's own percentage and base-unit search.",
        epilog="example: %(prog)s --table mini --balance 5000 --goal 500 --max-loss 2500 --seed 1",
    )
    out_option(analyse_parser, "the charts")
    analyse_parser.add_argument(
        "--budget",
        type=seconds(MAX_BUDGET, "units of work"),
        default=BUDGET,
        metavar="UNITS",
        help=(
            f"work for the guaranteed ranges, 0 to {MAX_BUDGET:g} units of work of about a second "
            f"each (default {BUDGET:g}); the same units give the same figures on any machine"
        ),
    )
    analyse_parser.add_argument(
        "--sessions",
        type=whole("sessions", MAX_SESSIONS),
        default=None,
        metavar="N",
        help=(
            f"simulated sessions per estimate, 1 to {MAX_SESSIONS} (default: up to {SESSIONS}, "
            f"as many as play {ENGINE_SPINS} spins of the simulated session, a live spin "
            "counting as several; the same settings and seed give the same count everywhere)"
        ),
    )
    analyse_parser.add_argument(
        "--threads",
        type=whole("threads", MAX_THREADS),
        default=None,
        metavar="N",
        help="threads for the simulated sessions (default: every core); the figures are the "
        "same for any number",
    )
    analyse_parser.add_argument(
        "--grid", action="store_true", help="also chart goal x max loss around the settings"
    )
    analyse_parser.add_argument(
        "--details",
        action="store_true",
        help="after the front page, the rest: the live session in full, the host's simulated "
        "session, the module's percentage and base-unit search, the ranges and the work",
    )
    analyse_parser.add_argument(
        "--json",
        action="store_true",
        help="print one JSON object of every figure the report shows, nothing else",
    )
    analyse_parser.set_defaults(func=analyse.run)
    return parser


def check_settings(args) -> Settings:
    rules = TABLES[args.table]
    # Beyond the range (either way) the checks below refuse the balance itself.
    if abs(args.balance) <= MAX_AMOUNT:
        for name, value in defaults_for(args.balance).items():
            if getattr(args, name) is None:
                setattr(args, name, value)
    for name in ("balance", "goal", "max_loss"):
        value = getattr(args, name)
        if value is None or value > MAX_AMOUNT:
            raise InputError(
                f"the {name.replace('_', ' ')} must be at most {MAX_AMOUNT}: "
                f"the table books amounts to the cent only up to there"
            )
    for name in ("base_unit", "balance", "goal", "max_loss"):
        value = getattr(args, name)
        if isinstance(value, float) and round(value, 2) != value:
            raise InputError(
                f"the {name.replace('_', ' ')} must be a whole number of cents "
                f"(got {setting(value)}): the table books amounts to the cent"
            )
    if args.balance <= 0:
        raise InputError(f"the balance must be above 0 (got {setting(args.balance)})")
    if args.goal < 0:
        raise InputError(f"the goal must not be negative (got {setting(args.goal)})")
    if round(args.goal / 10, 2) <= 0:
        raise InputError(
            f"the goal must be at least {MIN_GOAL:g} (got {setting(args.goal)}): below it "
            f"the stake list's entries, a tenth of the goal to the cent, are all 0"
        )
    if args.max_loss < 0:
        raise InputError(f"the max loss must not be negative (got {setting(args.max_loss)})")
    if args.max_loss > args.balance:
        raise InputError(
            f"the max loss ({setting(args.max_loss)}) cannot exceed the balance "
            f"({setting(args.balance)})"
        )
    if rules.chip_for(args.base_unit) is None:
        offered = ", ".join(f"{c:g}" for c in rules.chips)
        raise InputError(
            f"table {rules.name} offers no base unit {setting(args.base_unit)} "
            f"(it offers {offered})"
        )
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(10**9)
    common = dict(
        rules=rules,
        base_unit=args.base_unit,
        balance=args.balance,
        goal=args.goal,
        max_loss=args.max_loss,
        seed=seed,
        out=args.out,
    )
    if args.command == "analyse":
        return Settings(
            **common,
            budget=args.budget,
            grid=args.grid,
            as_json=args.json,
            details=args.details,
            sessions=SESSIONS if args.sessions is None else args.sessions,
            spins=ENGINE_SPINS if args.sessions is None else None,
            threads=args.threads,
        )
    return Settings(
        **common,
        to_addr=args.to,
        realtime=args.realtime,
        chart=not args.no_chart,
        light=args.light,
    )


def main(argv=None) -> int:
    try:
        args = build_parser().parse_args(argv)
        return args.func(check_settings(args))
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
    except sqlite3.Error as exc:
        print(f"papertable: the database failed: {exc}", file=sys.stderr)
        return 1
    except MemoryError:
        print("papertable: out of memory", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("papertable: interrupted", file=sys.stderr)
        return 130
