"""Plays `papertable play` sessions in this process and prints what each saw, as JSON.

Run as a script (the paper host's modules must be the ones imported, so not
inside the test process): reads a JSON list of [table, balance, goal,
max_loss, seed] from stdin and writes one object per session: the winning
number and the corner picks of every round bet on, the strategy's final
balance, the purse, the stakes the table's replay booked, and why it ended.
"""

import io
import json
import sys
import tempfile
from contextlib import redirect_stdout
from pathlib import Path

from papertable import play, play_report
from papertable.host import paper_host
from papertable.settings import Settings


def picks_of(record) -> int:
    """Bit g set when the round's corner in group g was the group's second couple."""
    bits = 0
    for a, _ in record.clicked:
        if (a - 1) % 6 == 1:
            bits |= 1 << ((a - 1) // 6)
    return bits


def main() -> None:
    cases = json.load(sys.stdin)
    out = Path(tempfile.mkdtemp())
    registered = []
    real_register = play.register

    def register_once(folder):
        if not registered:
            registered.append(real_register(folder))
        return registered[0]

    play.register = register_once
    played = []
    play_report.print_play = played.append
    tables = []
    real_open = paper_host.Host.open_table

    def open_table(self, *args, **kwargs):
        table = real_open(self, *args, **kwargs)
        rounds = []
        table.on_bet.append(rounds.append)
        tables.append(rounds)
        return table

    paper_host.Host.open_table = open_table
    results = []
    for name, balance, goal, max_loss, seed in cases:
        settings = Settings(
            table=name,
            base_unit=1,
            balance=balance,
            goal=goal,
            max_loss=max_loss,
            seed=seed,
            out=out,
            chart=False,
        )
        with redirect_stdout(io.StringIO()):
            play.run(settings)
        session, rounds = played[-1], tables[-1]
        results.append(
            {
                "numbers": [rec.winning for rec in rounds],
                "picks": [picks_of(rec) for rec in rounds],
                "balance": session.report.balance,
                "purse": session.tally.purse,
                "staked": session.tally.replay_staked,
                "replay_balance": session.tally.replay_balance,
                "reason": session.reason,
                "rounds": len(rounds),
            }
        )
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
