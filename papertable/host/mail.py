"""The host's report e-mail, written as an RFC 5322 message into an outbox folder."""

from __future__ import annotations

import email.errors
import email.policy
from datetime import datetime
from email.headerregistry import Address
from email.message import EmailMessage
from email.utils import format_datetime, make_msgid
from pathlib import Path

from papertable.host import files
from papertable.host.formats import amount
from papertable.host.records import SessionReport

MAIL_DOMAIN = "paper-table.invalid"


def parse_address(text: str) -> Address:
    """One mailbox, as the standard library's header parser reads it.

    Raises ValueError, saying why, for anything that is not exactly one
    address with a local part and a domain in ASCII.
    """
    try:
        header = email.policy.default.header_factory("To", text)
        addresses = header.addresses
    except (email.errors.HeaderParseError, IndexError, ValueError):
        raise ValueError("not an e-mail address") from None
    if len(addresses) != 1:
        raise ValueError("not one e-mail address" if addresses else "no e-mail address")
    (address,) = addresses
    if not address.addr_spec.isascii():
        raise ValueError("the address itself must be ASCII (a display name need not be)")
    if header.defects or not address.username or not address.domain:
        raise ValueError("not an e-mail address")
    return address


def report_message(report: SessionReport, when: datetime) -> EmailMessage:
    msg = EmailMessage()
    msg["From"] = report.from_addr
    try:
        # An Address object, so that a display name is encoded as a display name.
        msg["To"] = parse_address(report.to_addr)
    except ValueError:
        msg["To"] = report.to_addr
    msg["Subject"] = f"{report.name} session report: {report.outcome}"
    msg["Date"] = format_datetime(when)
    msg["Message-ID"] = make_msgid(domain=MAIL_DOMAIN)
    lines = [
        f"{report.name} session report",
        "",
        f"Casino:          {report.casino}",
        f"Table:           {report.table}",
        f"Strategy:        {report.name}",
        f"Outcome:         {report.outcome}",
        f"Currency:        {report.currency}",
        f"Base unit:       {report.base_unit}",
        f"Initial balance: {amount(report.initial_balance)}",
        f"Final balance:   {amount(report.balance)}",
        f"Result:          {float(report.balance) - float(report.initial_balance):+.2f}",
        f"Goal:            {amount(report.goal)}",
        f"Session time:    {report.total_time}",
    ]
    msg.set_content("\n".join(lines) + "\n")
    return msg


def write_to_outbox(outbox: Path, msg: EmailMessage, number: int | None = None) -> Path:
    """Writes the message as `NNNN-report.eml`, numbered after its session record."""
    outbox = Path(outbox)
    outbox.mkdir(parents=True, exist_ok=True)
    if number is None:
        number = 1 + sum(1 for _ in outbox.glob("*.eml"))
    path = outbox / f"{number:04d}-report.eml"
    # SMTP policy: CRLF line ends, as the message would travel. Written whole or not at all.
    return files.write_bytes(path, msg.as_bytes(policy=email.policy.SMTP))
