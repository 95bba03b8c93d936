"""Command line of the paper table: `play` one live session, `analyse` the settings.

This module reads and checks the settings; `play` and `analysis` do the work,
`report` prints it.
"""

from __future__ import annotations

import argparse
import random
import sqlite3
import sys

from papertable import analyse, play
from papertable.errors import InputError, SetupError
from papertable.host.formats import setting
from papertable.host.tables import TABLES
from papertable.invocation import interpreter
from papertable.settings import MIN_GOAL, Settings, add_options, followed, from_arguments
from papertable.streams import closed_pipe, let_go

# Amounts up to here keep every cent apart in the strategy's floating-point
# arithmetic (a double's spacing there is about 0.0001); far above it, at
# 2**53 / 100, even whole cents are no longer exact.
MAX_AMOUNT = 10**12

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


def build_parser() -> Parser:
    parser = Parser(
        prog=f"{interpreter()} -m papertable",
        description=DESCRIPTION,
        epilog=EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    sub = parser.add_subparsers(dest="command", required=True, parser_class=Parser)
    play_parser = sub.add_parser(
        "play",
        help="play one live session",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Plays one live session of the strategy at a paper table, then reports it: "
        "how and why it ended, its record, the strategy's books against the table's purse.",
        epilog="example: %(prog)s --table mini --balance 5000 --goal 500 --max-loss 2500 --seed 1",
    )
    add_options(play_parser, "play")
    play_parser.set_defaults(func=play.run)

    analyse_parser = sub.add_parser(
        "analyse",
        help="the odds of the settings, live at the table and simulated, beside the module's "
        "estimates",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Works out what sessions at these settings do, for a live session at the "
        "table and for the host's simulated session: each figure exact, as a guaranteed range, "
        "or as an estimate from simulated sessions with its 95 % interval; then runs the "
        "module's own percentage and base-unit search.",
        epilog="example: %(prog)s --table mini --balance 5000 --goal 500 --max-loss 2500 --seed 1",
    )
    add_options(analyse_parser, "analyse")
    analyse_parser.set_defaults(func=analyse.run)
    return parser


def check_settings(args) -> Settings:
    rules = TABLES[args.table]
    # Beyond the range (either way) the checks below refuse the balance itself.
    if abs(args.balance) <= MAX_AMOUNT:
        for name, value in followed(args.balance).items():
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
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(10**9)
    return from_arguments(args)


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
        if closed_pipe(exc):
            let_go()
            return 1  # the reader of the output went away: nothing more to say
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
