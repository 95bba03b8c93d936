"""How the paper table writes amounts, counts and settings."""

from __future__ import annotations


def amount(value) -> str:
    """An amount to the cent, as the table's currency shows it."""
    return f"{float(value):.2f}"


def money(value, currency: str) -> str:
    return f"{amount(value)} {currency}".rstrip()


def count(n: int, noun: str) -> str:
    return f"{n} {noun}" if n == 1 else f"{n} {noun}s"


def setting(value) -> str:
    """A setting as typed: whole numbers without a fraction, others in full."""
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value) if isinstance(value, int) else repr(value)
