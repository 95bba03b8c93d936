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

from papertable import analysis, play
from papertable.errors import InputError, SetupError
from papertable.host.formats import setting
from papertable.host.mail import parse_address
from papertable.host.tables import TABLES
from papertable.invocation import DEFAULT_OUT, DEFAULT_TO, DEFAULTS, interpreter
from papertable.odds.bounds import BUDGET
from papertable.session import Settings

# Amounts up to here keep every cent apart in the strategy's floating-point
# arithmetic (a double's spacing there is about 0.0001); far above it, at
# 2**53 / 100, even whole cents are no longer exact.
MAX_AMOUNT = 10**12
MIN_GOAL = 0.05  # the smallest goal whose list entries, goal / 10 to the cent, are not 0
MAX_LIGHT = 3600.0  # seconds: an hour of light is more than any table shows
# Units of work for the bounded odds (each about a second of one core): 3600, far past the
# default, is as much as a setting is worth.
MAX_BUDGET = 3600.0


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


def seconds(limit: float):
    """The type of an argument of 0 to `limit` seconds."""

    def parse(text: str) -> float:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
        if not 0 <= value <= limit:  # also refuses nan
            raise argparse.ArgumentTypeError(
                f"a number of seconds from 0 to {limit:g} is needed, not {text!r}"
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
        description="Play and analyse the Brindle Raduroz strategy on a paper table.",
    )
    sub = parser.add_subparsers(dest="command", required=True, parser_class=Parser)
    common = Parser(add_help=False)
    common.add_argument(
        "--table",
        default=DEFAULTS["table"],
        choices=list(TABLES),
        help=f"table to sit at (default {DEFAULTS['table']})",
    )
    for name, text in (
        ("base_unit", "base unit"),
        ("balance", "initial balance"),
        ("goal", f"profit aimed at, at least {MIN_GOAL:g}"),
        ("max_loss", "loss accepted"),
    ):
        common.add_argument(
            f"--{name.replace('_', '-')}",
            type=number,
            default=DEFAULTS[name],
            help=f"{text} (default {DEFAULTS[name]})",
        )
    common.add_argument(
        "--seed",
        type=int,
        default=None,
        help="seed of the wheel and the corner picks (default: a fresh one)",
    )
    common.add_argument(
        "--out",
        type=Path,
        default=DEFAULT_OUT,
        help=f"folder for the page, database, outbox and charts (default {DEFAULT_OUT})",
    )

    play_parser = sub.add_parser("play", parents=[common], help="play one live session")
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
        help=f"the table reports light for its first SECONDS seconds (0 to {MAX_LIGHT:g})",
    )
    play_parser.set_defaults(func=play.run)

    analyse_parser = sub.add_parser(
        "analyse", parents=[common], help="exact or bounded odds beside the module's estimates"
    )
    analyse_parser.add_argument(
        "--budget",
        type=seconds(MAX_BUDGET),
        default=BUDGET,
        metavar="UNITS",
        help=(
            f"work for the bounded odds, 0 to {MAX_BUDGET:g} units of about a second each "
            f"(default {BUDGET:g}); the same units give the same figures on any machine"
        ),
    )
    analyse_parser.add_argument(
        "--grid", action="store_true", help="also chart goal x max loss around the settings"
    )
    analyse_parser.add_argument(
        "--json", action="store_true", help="print one JSON object of the figures, nothing else"
    )
    analyse_parser.set_defaults(func=analysis.run)
    return parser


def check_settings(args) -> Settings:
    rules = TABLES[args.table]
    for name in ("balance", "goal", "max_loss"):
        value = getattr(args, name)
        if value > MAX_AMOUNT:
            raise InputError(
                f"the {name.replace('_', ' ')} must be at most {MAX_AMOUNT}: "
                f"the table books amounts to the cent only up to there"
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
        return Settings(**common, budget=args.budget, grid=args.grid, as_json=args.json)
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
