"""The settings of one `play` or `analyse` run, each declared once with its option.

A field's metadata says how the command line takes it (its reader, help and
commands) and whether the replay hint and `analyse --json` repeat it; the
command line, the replay hint, the JSON and the defaults are read from here.
"""

from __future__ import annotations

import argparse
import math
from dataclasses import MISSING, dataclass, field, fields
from pathlib import Path

from papertable.host.formats import setting
from papertable.host.mail import parse_address
from papertable.host.tables import TABLES, TableRules
from papertable.odds.bounds import BUDGET
from papertable.odds.work import ENGINE_SPINS

SESSIONS = 10**8  # the engine's simulated sessions per estimate, by default
BALANCE = 1000  # the default balance
# Where only the balance is given, the goal and the max loss follow it: these shares of it.
GOAL_SHARE, MAX_LOSS_SHARE = 10, 2
MIN_GOAL = 0.05  # the smallest goal whose list entries, goal / 10 to the cent, are not 0
MAX_LIGHT = 3600.0  # seconds: an hour of light is more than any table shows
# Units of work for the guaranteed ranges (each about a second of one core): 3600, far past
# the default, is as much as a setting is worth.
MAX_BUDGET = 3600.0
MAX_SESSIONS = 10**12
MAX_THREADS = 1024
PLAY, ANALYSE = ("play",), ("analyse",)


# -- how the command line reads a value ----------------------------------------------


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


def to_the_cent(value):
    """An amount rounded to the cent: an int where it is whole, as the host passes those."""
    cents = round(value * 100)
    return cents // 100 if cents % 100 == 0 else cents / 100


# -- the settings ---------------------------------------------------------------------


def option(
    help,
    *,
    default=MISSING,
    commands=PLAY + ANALYSE,
    flag="",
    share=0,
    replay=True,
    json=False,
    unset=False,
    **argument,
):
    """A field of `Settings` with its option.

    `help` is one text or one per command; `flag` is the option's name where it
    is not the field's; the other argparse `argument`s are passed on as they are.
    Without a `default` the field must be given and its option defaults to None:
    the command line then works the value out (the `share` of the balance, a
    fresh seed). `replay`: the replay hint repeats it where it is not the
    default; `json`: `analyse --json` repeats it; `unset`: the option defaults to None, so
    that the command line can tell a value asked for from the default.
    """
    meta = dict(
        help=help, commands=commands, flag=flag, share=share, replay=replay, json=json, unset=unset
    )
    return field(default=default, metadata={**meta, "argument": argument})


def switch(help, commands, *, flag="", json=False):
    """A setting that is off unless its option is given."""
    return option(help, default=False, commands=commands, flag=flag, json=json, action="store_true")


@dataclass(frozen=True, kw_only=True)
class Settings:
    """The checked settings of one `play` or `analyse` run."""

    table: str = option(
        "table to sit at (default %(default)s)", default="paper", choices=list(TABLES), json=True
    )
    base_unit: int | float = option(
        "base unit handed to the strategy, one of the table's chips; the live session's stakes "
        "follow the goal and its chips the stake, so it only appears in the report e-mail, and "
        "the analysis's base-unit search tries every chip (default %(default)s)",
        default=1,
        type=number,
        json=True,
    )
    balance: int | float = option(
        "initial balance (default %(default)s)", default=BALANCE, type=number, json=True
    )
    goal: int | float = option(
        f"profit aimed at, at least {MIN_GOAL:g}; each stake list entry is a tenth (default a "
        f"tenth of the balance, to the cent: {to_the_cent(BALANCE / GOAL_SHARE)} at the "
        "default balance)",
        share=GOAL_SHARE,
        type=number,
        json=True,
    )
    max_loss: int | float = option(
        "loss accepted: the strategy stops before its books would pass it; the purse can end a "
        "little lower, where whole chips make a stake larger than the booked one (default half "
        f"the balance, to the cent: {to_the_cent(BALANCE / MAX_LOSS_SHARE)} at the default "
        "balance)",
        share=MAX_LOSS_SHARE,
        type=number,
        json=True,
    )
    seed: int = option(
        "seed of the wheel and the corner picks (default: a fresh one)",
        type=int,
        replay=False,  # the replay hint names it first
        json=True,
    )
    out: Path = option(  # noqa: RUF009 (`option` makes a field; a Path is immutable)
        {
            "play": "folder for the registered host page, the database, the e-mail outbox and "
            "the chart (default %(default)s)",
            "analyse": "folder for the charts (default %(default)s)",
        },
        default=Path("papertable-out"),
        type=Path,
    )
    # `play` only
    to_addr: str = option(
        "report e-mail recipient (default %(default)s)",
        default="player@paper-table.invalid",  # one address, as `recipient` formats it
        commands=PLAY,
        flag="--to",
        metavar="TO",
        type=recipient,
    )
    realtime: bool = switch("keep real time instead of the virtual clock", PLAY)
    chart: bool = option(
        "no live statistics, no chart",
        default=True,
        commands=PLAY,
        flag="--no-chart",
        action="store_false",
    )
    light: float = option(
        "the host reports the table as 'light' (not ready: the strategy mutes the table, speaks "
        "its message and waits until it is clear) for its first SECONDS seconds "
        f"(0 to {MAX_LIGHT:g}, default %(default)g)",
        default=0.0,
        commands=PLAY,
        type=seconds(MAX_LIGHT),
        metavar="SECONDS",
    )
    # `analyse` only
    budget: float = option(
        f"work for the guaranteed ranges, 0 to {MAX_BUDGET:g} units of work of about a second "
        "each (default %(default)g); the same units give the same figures on any machine",
        default=BUDGET,
        commands=ANALYSE,
        type=seconds(MAX_BUDGET, "units of work"),
        metavar="UNITS",
        json=True,
    )
    sessions: int = option(
        f"simulated sessions per estimate, 1 to {MAX_SESSIONS} (default: up to {SESSIONS}, "
        f"as many as play {ENGINE_SPINS} spins of the simulated session, a live spin "
        "counting as several; the same settings and seed give the same count everywhere)",
        default=SESSIONS,
        commands=ANALYSE,
        unset=True,
        type=whole("sessions", MAX_SESSIONS),
        metavar="N",
        json=True,
    )
    # The spins the default estimates may play (`work.ENGINE_SPINS`); None where the
    # sessions were asked for: then all of them are played.
    spins: int | None = option("", default=ENGINE_SPINS, commands=(), replay=False)
    threads: int | None = option(
        "threads for the simulated sessions (default: every core); the figures are the same "
        "for any number",
        default=None,  # every core
        commands=ANALYSE,
        type=whole("threads", MAX_THREADS),
        metavar="N",
        json=True,
    )
    grid: bool = switch("also chart goal x max loss around the settings", ANALYSE, json=True)
    details: bool = switch(
        "after the front page, the rest: the live session in full, the host's simulated "
        "session, the module's percentage and base-unit search, the ranges and the work",
        ANALYSE,
    )
    as_json: bool = switch(
        "print one JSON object of every figure the report shows, nothing else",
        ANALYSE,
        flag="--json",
    )

    @property
    def rules(self) -> TableRules:
        return TABLES[self.table]

    @property
    def currency(self) -> str:
        return self.rules.currency

    @property
    def dozen_limit(self) -> float:
        """The table limit the strategy's guard reads."""
        return self.rules.dozen_limit

    @property
    def round_seconds(self) -> float:
        """One round at the table: betting, the spin, the result."""
        return self.rules.round_seconds

    def base_unit_skipped(self, base_unit=None) -> str | None:
        """Why the optimal-base-unit search would skip the base unit, if it would."""
        unit = self.base_unit if base_unit is None else base_unit
        # The same tests, in the same order, as the search.
        for limit, name in (
            (self.goal, "goal"),
            (self.balance, "balance"),
            (self.max_loss, "max loss"),
        ):
            if not unit <= limit:
                return f"above the {name}"
        return None

    @property
    def floor(self) -> float:
        return self.balance - self.max_loss

    @property
    def target(self) -> float:
        return self.balance + self.goal


# -- what the fields drive ------------------------------------------------------------


def options(command: str):
    """(field, its option's flag) of each setting `command` takes, in the order of the fields."""
    for f in fields(Settings):
        if command in f.metadata["commands"]:
            yield f, f.metadata["flag"] or "--" + f.name.replace("_", "-")


def add_options(parser: argparse.ArgumentParser, command: str) -> None:
    for f, flag in options(command):
        meta = f.metadata
        text = meta["help"] if isinstance(meta["help"], str) else meta["help"][command]
        default = None if f.default is MISSING or meta["unset"] else f.default
        parser.add_argument(flag, dest=f.name, default=default, help=text, **meta["argument"])


def followed(balance) -> dict:
    """The defaults of the settings that follow the balance: the goal a tenth of it, the max
    loss half of it."""
    return {
        f.name: to_the_cent(balance / f.metadata["share"])
        for f in fields(Settings)
        if f.metadata["share"]
    }


def from_arguments(args: argparse.Namespace) -> Settings:
    """The settings of the parsed command line, once every one has its value."""
    values = {f.name: getattr(args, f.name) for f, _ in options(args.command)}
    for f, _ in options(args.command):
        if f.metadata["unset"] and values[f.name] is None:
            del values[f.name]  # not asked for: the field's default
    if args.command in ANALYSE and "sessions" in values:
        values["spins"] = None  # the sessions asked for are all played
    return Settings(**values)


def changed_options(settings: Settings, command: str) -> list[str]:
    """The options of `command` that the replay hint repeats, where they are not the default."""
    defaults = followed(settings.balance)
    words = []
    for f, flag in options(command):
        value = getattr(settings, f.name)
        if not f.metadata["replay"]:
            continue
        # A count asked for is repeated even at the default: it plays all its sessions.
        asked = f.metadata["unset"] and settings.spins is None
        if value == defaults.get(f.name, f.default) and not asked:
            continue
        if isinstance(value, bool):
            words.append(flag)
        else:
            words += [flag, setting(value) if isinstance(value, int | float) else str(value)]
    return words


def settings_json(settings: Settings) -> dict:
    """The settings as `analyse --json` gives them, with the table's currency after its name."""
    data = {f.name: getattr(settings, f.name) for f in fields(settings) if f.metadata["json"]}
    return {"table": data.pop("table"), "currency": settings.currency, **data}
