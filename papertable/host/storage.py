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
-- One row per list entry, stored with its record in one transaction; list_no is
-- the order the lists were handed over in. (Rows without a record_id are what
-- earlier versions left of a session killed before its record: no record claims them.)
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


# SQLite's primary result codes that say the file, its folder or its journal cannot be written.
UNWRITABLE = {
    3,  # SQLITE_PERM
    8,  # SQLITE_READONLY
    10,  # SQLITE_IOERR
    14,  # SQLITE_CANTOPEN
}
# How long a write waits for another play's transaction on the same file.
BUSY_SECONDS = 30.0


class StorageUnusable(Exception):
    """The database file cannot hold the paper table's records."""


class StorageUnwritable(StorageUnusable):
    """The database, or the folder its journal goes in, cannot be written."""


def _failure(exc: sqlite3.Error) -> StorageUnusable:
    code = getattr(exc, "sqlite_errorcode", 0) & 0xFF
    return (StorageUnwritable if code in UNWRITABLE else StorageUnusable)(str(exc))


class Storage:
    """One database file. The statistics lists handed to `save_balance` are kept
    until `save_data` stores them and their record in one transaction, under
    that record's own id: a session killed before then leaves nothing, and
    sessions storing at once in one file never take each other's lists."""

    def __init__(self, path: Path) -> None:
        self.path = Path(path)
        self._lists: list[list] = []

    def check(self) -> None:
        """Opens the database, checks its tables and that it takes a write, before a session."""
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
                # A row written and taken back: a read-only file, or a folder where
                # the journal cannot be made, fails here rather than after the session.
                conn.execute("BEGIN IMMEDIATE")
                try:
                    conn.execute("INSERT INTO session_records DEFAULT VALUES")
                finally:
                    conn.rollback()
        except sqlite3.Error as exc:
            raise _failure(exc) from None

    def _connect(self) -> sqlite3.Connection:
        conn = sqlite3.connect(self.path, timeout=BUSY_SECONDS)
        try:
            conn.executescript(SCHEMA)
        except BaseException:
            conn.close()
            raise
        return conn

    def save_balance(self, values) -> None:
        """Keeps a statistics list for the next record, which stores it."""
        self._lists.append(list(values))

    def save_data(self, record) -> int:
        """Stores the record and the lists kept for it, all in one transaction; returns its id."""
        record = list(record)
        if len(record) != len(RECORD_FIELDS):
            raise ValueError(f"a session record has {len(RECORD_FIELDS)} fields, not {len(record)}")
        with closing(self._connect()) as conn, conn:
            cur = conn.execute(
                f"INSERT INTO session_records ({', '.join(RECORD_FIELDS)}) "
                f"VALUES ({', '.join('?' * len(RECORD_FIELDS))})",
                record,
            )
            record_id = cur.lastrowid
            conn.executemany(
                "INSERT INTO statistics (record_id, list_no, position, value) VALUES (?, ?, ?, ?)",
                [
                    (record_id, list_no, i, v)
                    for list_no, values in enumerate(self._lists, 1)
                    for i, v in enumerate(values)
                ],
            )
        self._lists = []
        return record_id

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
