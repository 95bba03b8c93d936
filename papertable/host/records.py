"""The record of a live session as the strategy hands it to the host."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
class SessionReport:
    """A live session as the strategy reports it at its end.

    The host receives it as `send_email`'s arguments, and the fields bear
    their names; everything inside the paper table passes this record instead.
    """

    casino: str
    table: str
    to_addr: str
    outcome: str
    currency: str
    base_unit: float
    initial_balance: float
    balance: float  # the final balance
    goal: float
    total_time: str  # as the host's format_time gave it
    name: str  # the strategy's
    from_addr: str
