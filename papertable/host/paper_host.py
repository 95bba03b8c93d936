"""The simulated host behind the modules `Velora`, `Percentages` and `Live_Graph`.

Those modules (in `modules/`) only forward to the `Host` installed here,
so the command line can build one with its clock, seed and output folder
before the strategy module imports them.
"""

from __future__ import annotations

import operator
import random
from dataclasses import dataclass, field
from datetime import datetime
from pathlib import Path

from papertable.host import chart, mail
from papertable.host.records import SessionReport
from papertable.host.storage import Storage
from papertable.host.table import PaperTable
from papertable.host.tables import CASINO, TableRules

LIGHT_READ_SECONDS = 0.25  # one look at the table costs the host this long
SPINS_PER_CALL = 1024  # the wheel calls its watcher once every this many spins
SPOKEN = "The table is light. Waiting until it clears."


def format_time(seconds) -> str:
    seconds = operator.index(seconds)
    sign = "-" if seconds < 0 else ""
    hours, rest = divmod(abs(seconds), 3600)
    return f"{sign}{hours}:{rest // 60:02d}:{rest % 60:02d}"


@dataclass
class Graph:
    title: str
    label: str
    icon: str
    initial_balance: float
    spins: list = field(default_factory=list)
    balances: list = field(default_factory=list)
    stakes: list = field(default_factory=list)  # (round it is settled in, stake) per bet
    updates: int = 0
    keep_alives: int = 0
    written: Path | None = None


class Host:
    def __init__(self, clock, seed, out_dir: Path | None = None, say=print) -> None:
        self.clock = clock
        self.seed = seed
        self.out_dir = Path(out_dir) if out_dir is not None else None
        self.say = say
        self.tables: dict[tuple[str, str], PaperTable] = {}
        self.wheel = random.Random(f"{seed}/wheel")
        self.graphs: list[Graph] = []
        self.emails: list[Path] = []
        self.record_ids: list[int] = []
        self.reports: list[SessionReport] = []
        self.chart_lines: dict = {}  # currency, goal, floor and a note (or its maker) for the chart
        self._storage: Storage | None = None  # one, which keeps the lists until their record
        self._light_seen: dict[tuple[str, str], bool] = {}
        self.spins = 0  # the wheel's spins so far
        self.watcher = None  # called with `spins` every SPINS_PER_CALL spins, if set

    # -- set-up by the command line -----------------------------------------

    def open_table(
        self, rules: TableRules, balance: float, light_seconds: float = 0.0, casino: str = CASINO
    ) -> PaperTable:
        table = PaperTable(
            rules, self.clock, f"{self.seed}/table/{rules.name}", balance, light_seconds
        )
        self.tables[(casino, rules.name)] = table
        return table

    def table(self, casino, name) -> PaperTable:
        try:
            return self.tables[(casino, name)]
        except (KeyError, TypeError):
            raise LookupError(f"no table {name!r} is open at {casino!r}") from None

    def _need_out(self) -> Path:
        if self.out_dir is None:
            raise RuntimeError("this host was started without an output folder")
        self.out_dir.mkdir(parents=True, exist_ok=True)
        return self.out_dir

    @property
    def storage(self) -> Storage:
        if self._storage is None:
            self._storage = Storage(self._need_out() / "papertable.sqlite")
        return self._storage

    def _record_number(self) -> int | None:
        """The number of the session record just stored, which names its e-mail and chart."""
        return self.record_ids[-1] if self.record_ids else None

    @property
    def chart_path(self) -> Path:
        number = self._record_number()
        name = f"{number:04d}-balance.png" if number is not None else "balance.png"
        return self._need_out() / "charts" / name

    # -- Velora ---------------------------------------------------------------

    def is_light(self, casino, name) -> bool:
        table = self.table(casino, name)
        self.clock.sleep(LIGHT_READ_SECONDS)
        light = table.is_light()
        if self._light_seen.get((casino, name)) != light:
            self._light_seen[(casino, name)] = light
            self.say(f"[Velora] is_light: table {name} is {'light' if light else 'clear'}")
        return light

    def mute(self, casino, name) -> None:
        self.table(casino, name)
        self.say(f"[Velora] mute: sound of table {name} muted")

    def speak_message(self) -> None:
        self.say(f'[Velora] speak_message: "{SPOKEN}"')

    def format_time(self, seconds) -> str:
        return format_time(seconds)

    def save_balance(self, values) -> None:
        self.storage.save_balance(values)

    def save_data(self, record) -> None:
        self.record_ids.append(self.storage.save_data(record))

    def send_email(self, report: SessionReport) -> None:
        self.reports.append(report)
        msg = mail.report_message(report, datetime.now().astimezone())
        outbox = self._need_out() / "outbox"
        self.emails.append(mail.write_to_outbox(outbox, msg, self._record_number()))

    def get_base_units(self, casino, name, currency) -> list[float]:
        table = self.table(casino, name)
        if currency != table.rules.currency:
            raise ValueError(f"table {name} plays in {table.rules.currency}, not {currency!r}")
        return list(table.rules.chips)

    # -- Percentages ----------------------------------------------------------

    def spin_wheel(self) -> int:
        self.spins += 1
        if self.watcher is not None and not self.spins % SPINS_PER_CALL:
            self.watcher(self.spins)
        return self.wheel.randrange(37)

    # -- Live_Graph -----------------------------------------------------------

    def new_graph(self, title, label, icon, initial_balance) -> Graph:
        graph = Graph(title, label, icon, initial_balance)
        self.graphs.append(graph)
        return graph

    def update_graph(self, graph: Graph, label, spins, balances, stake) -> None:
        if len(spins) != len(balances):
            raise ValueError(f"{len(spins)} spin counts for {len(balances)} balances")
        graph.label = label
        graph.spins = list(spins)
        graph.balances = list(balances)
        graph.updates += 1
        if stake:
            # The point is taken before the bet: the bet is settled in the next round.
            graph.stakes.append((spins[-1] + 1, stake))

    def run_graph(self, graph: Graph) -> None:
        spins, balances = graph.spins, graph.balances
        if not spins:
            spins, balances = [0], [graph.initial_balance]
        graph.written = chart.write_chart(
            self.chart_path,
            f"{graph.title}: {graph.label}",
            graph.label,
            spins,
            balances,
            graph.stakes,
            self.chart_lines.get("currency", ""),
            self.chart_lines.get("goal"),
            self.chart_lines.get("floor"),
            note() if callable(note := self.chart_lines.get("note")) else (note or ""),
        )
        self.say(f"[Live_Graph] run: chart written to {graph.written}")


_current: Host | None = None


def install(host: Host | None) -> None:
    global _current
    _current = host


def current() -> Host:
    if _current is None:
        raise RuntimeError("no paper table host is running")
    return _current
