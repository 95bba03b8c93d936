"""The host's session storage: an SQLite file with session records and statistics lists."""

from __future__ import annotations

import sqlite3
from contextlib import closing
from pathlib import Path

RECORD_FIELDS = (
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

SCHEMA = """
CREATE TABLE IF NOT EXISTS session_records (
    id INTEGER PRIMARY KEY,
    date TEXT, casino TEXT, strategy TEXT, first_corner_stake REAL,
    initial_balance REAL, goal REAL, final_balance REAL, outcome TEXT, total_time TEXT
);
-- One row per list entry. Lists saved before a record belong to it: save_data
-- claims every list not yet claimed. list_no is the order they were saved in.
CREATE TABLE IF NOT EXISTS statistics (
    record_id INTEGER REFERENCES session_records(id),
    list_no INTEGER NOT NULL,
    position INTEGER NOT NULL,
    value REAL
);
"""


COLUMNS = {
    "session_records": ("id", *RECORD_FIELDS),
    "statistics": ("record_id", "list_no", "position", "value"),
}


class StorageUnusable(Exception):
    """The database file cannot hold the paper table's records."""


class Storage:
    def __init__(self, path: Path) -> None:
        self.path = Path(path)

    def check(self) -> None:
        """Opens the database and checks its tables, before a session is played for it."""
        if self.path.is_dir():
            raise StorageUnusable("a folder is in its place")
        try:
            with closing(self._connect()) as conn:
                for table, expected in COLUMNS.items():
                    found = tuple(row[1] for row in conn.execute(f"PRAGMA table_info({table})"))
                    if found != expected:
                        raise StorageUnusable(
                            f"its table {table} has the columns {', '.join(found)}, "
                            f"not {', '.join(expected)}"
                        )

                # A write lock, taken and given back: a read-only file fails here.
                conn.execute("BEGIN IMMEDIATE")
                conn.rollback()
        except sqlite3.Error as exc:
            raise StorageUnusable(str(exc)) from None

    def _connect(self) -> sqlite3.Connection:
        conn = sqlite3.connect(self.path)
        conn.executescript(SCHEMA)
        return conn

    def save_balance(self, values) -> None:
        values = list(values)
        with closing(self._connect()) as conn, conn:
            (last,) = conn.execute(
                "SELECT COALESCE(MAX(list_no), 0) FROM statistics WHERE record_id IS NULL"
            ).fetchone()
            conn.executemany(
                "INSERT INTO statistics (record_id, list_no, position, value) "
                "VALUES (NULL, ?, ?, ?)",
                [(last + 1, i, v) for i, v in enumerate(values)],
            )

    def save_data(self, record) -> int:
        record = list(record)
        if len(record) != len(RECORD_FIELDS):
            raise ValueError(f"a session record has {len(RECORD_FIELDS)} fields, not {len(record)}")
        with closing(self._connect()) as conn, conn:
            cur = conn.execute(
                f"INSERT INTO session_records ({', '.join(RECORD_FIELDS)}) "
                f"VALUES ({', '.join('?' * len(RECORD_FIELDS))})",
                record,
            )
            conn.execute(
                "UPDATE statistics SET record_id = ? WHERE record_id IS NULL", (cur.lastrowid,)
            )
            return cur.lastrowid

    def records(self) -> list[dict]:
        with closing(self._connect()) as conn:
            conn.row_factory = sqlite3.Row
            return [dict(row) for row in conn.execute("SELECT * FROM session_records ORDER BY id")]

    def record(self, record_id: int) -> dict:
        with closing(self._connect()) as conn:
            conn.row_factory = sqlite3.Row
            row = conn.execute(
                "SELECT * FROM session_records WHERE id = ?", (record_id,)
            ).fetchone()
        if row is None:
            raise LookupError(f"no session record {record_id}")
        return dict(row)

    def lists(self, record_id: int) -> list[list[float]]:
        with closing(self._connect()) as conn:
            rows = conn.execute(
                "SELECT list_no, value FROM statistics WHERE record_id = ? "
                "ORDER BY list_no, position",
                (record_id,),
            ).fetchall()
        out: dict[int, list[float]] = {}
        for list_no, value in rows:
            out.setdefault(list_no, []).append(value)
        return [out[k] for k in sorted(out)]
