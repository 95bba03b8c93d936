"""The folder the release archive unpacks to, the installer beside the two
modules: the archive itself where `make test-windows` passes it
(BRINDLE_RELEASE), else the same files made of the modules this interpreter
imports."""

from __future__ import annotations

import hashlib
import importlib.util
import os
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODULES = ("Brindle_Daroror", "Add_strategy_Brindle_Daroror")
RELEASE = os.environ.get("BRINDLE_RELEASE")


def sums(files: dict[str, bytes]) -> bytes:
    return "".join(f"{hashlib.sha256(d).hexdigest()}  {n}\n" for n, d in files.items()).encode()


def release_folder(where: Path) -> Path:
    if RELEASE:
        with zipfile.ZipFile(RELEASE) as z:
            z.extractall(where)
        (folder,) = where.iterdir()
        return folder
    files = {}
    for module in MODULES:
        origin = Path(importlib.util.find_spec(module).origin)
        files[origin.name] = origin.read_bytes()
    files["install_brindle.py"] = (ROOT / "tools" / "install_brindle.py").read_bytes()
    for name, data in files.items():
        (where / name).write_bytes(data)
    (where / "SHA256SUMS").write_bytes(sums(files))
    return where
