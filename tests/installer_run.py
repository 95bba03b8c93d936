"""Running the release's installer on a copy of the stand-in host, and reading
what it left there."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
HOST = ROOT / "host"
OPTION = '<option value="Brindle Raduroz">Brindle Raduroz</option>'
BACKUP = "index.html.brindle-backup"


def installer(release: Path, *args, python=sys.executable):
    return subprocess.run(
        [str(python), str(release / "install_brindle.py"), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=300,
    )


def files(folder: Path) -> dict[str, bytes | None]:
    """Every entry of `folder` with its bytes (None for a folder)."""
    return {p.name: p.read_bytes() if p.is_file() else None for p in sorted(folder.iterdir())}


def ok(proc) -> str:
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout


def strategy_options(page: bytes) -> list[str]:
    return [line.strip() for line in page.decode().splitlines() if "<option" in line]
