"""The host's report e-mail, written as an RFC 5322 message into an outbox folder."""

from __future__ import annotations

import email.policy
from datetime import datetime
from email.message import EmailMessage
from email.utils import format_datetime, make_msgid
from pathlib import Path

MAIL_DOMAIN = "paper-table.invalid"


def amount(value) -> str:
    return f"{float(value):.2f}"


def report_message(
    casino,
    table,
    to_addr,
    outcome,
    currency,
    base_unit,
    initial_balance,
    balance,
    goal,
    total_time,
    name,
    from_addr,
    when: datetime,
) -> EmailMessage:
    msg = EmailMessage()
    msg["From"] = from_addr
    msg["To"] = to_addr
    msg["Subject"] = f"{name} session report: {outcome}"
    msg["Date"] = format_datetime(when)
    msg["Message-ID"] = make_msgid(domain=MAIL_DOMAIN)
    lines = [
        f"{name} session report",
        "",
        f"Casino:          {casino}",
        f"Table:           {table}",
        f"Strategy:        {name}",
        f"Outcome:         {outcome}",
        f"Currency:        {currency}",
        f"Base unit:       {base_unit}",
        f"Initial balance: {amount(initial_balance)}",
        f"Final balance:   {amount(balance)}",
        f"Result:          {float(balance) - float(initial_balance):+.2f}",
        f"Goal:            {amount(goal)}",
        f"Session time:    {total_time}",
    ]
    msg.set_content("\n".join(lines) + "\n")
    return msg


def write_to_outbox(outbox: Path, msg: EmailMessage) -> Path:
    outbox = Path(outbox)
    outbox.mkdir(parents=True, exist_ok=True)
    number = 1 + sum(1 for _ in outbox.glob("*.eml"))
    path = outbox / f"{number:04d}-report.eml"
    # SMTP policy: CRLF line ends, as the message would travel.
    path.write_bytes(msg.as_bytes(policy=email.policy.SMTP))
    return path
