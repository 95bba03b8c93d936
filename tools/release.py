"""The release archive of the Windows build (`make release`):

    release.py BUILD_DIR DIST   DIST/brindle_raduroz-VERSION-win_amd64.zip

It holds the two cp312-win_amd64 modules, the installer, INSTALL.txt, the
licence and SHA256SUMS of those files. The same inputs give the same bytes:
fixed order, dates and modes.
"""

from __future__ import annotations

import hashlib
import sys
import tomllib
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODULES = ("Brindle_Daroror", "Add_strategy_Brindle_Daroror")
TAG = "cp312-win_amd64"


def version() -> str:
    return tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]


def crlf(text: str) -> bytes:
    """Text for Windows editors: CRLF line ends."""
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode()


def contents(build_dir: Path) -> dict[str, bytes]:
    """The archive's files by name, SHA256SUMS last."""
    files = {f"{m}.{TAG}.pyd": (build_dir / f"{m}.{TAG}.pyd").read_bytes() for m in MODULES}
    files["install_brindle.py"] = (ROOT / "tools" / "install_brindle.py").read_bytes()
    install = (ROOT / "tools" / "release" / "INSTALL.txt").read_text(encoding="utf-8")
    files["INSTALL.txt"] = crlf(install.format(version=version()))
    files["LICENSE"] = crlf((ROOT / "LICENSE").read_text(encoding="utf-8"))
    files["SHA256SUMS"] = sums(files)
    return files


def sums(files: dict[str, bytes]) -> bytes:
    """`sha256sum -c` reads it: one "HASH  NAME" line per file, in order."""
    lines = [f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files.items()]
    return "".join(lines).encode()


def archive(build_dir: Path, dist: Path) -> Path:
    name = f"brindle_raduroz-{version()}-win_amd64"
    dist.mkdir(parents=True, exist_ok=True)
    out = dist / f"{name}.zip"
    partial = out.with_suffix(".part")
    with zipfile.ZipFile(partial, "w") as z:
        for file_name, data in contents(build_dir).items():
            entry = zipfile.ZipInfo(f"{name}/{file_name}", date_time=(1980, 1, 1, 0, 0, 0))
            entry.external_attr = 0o644 << 16
            entry.create_system = 0
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data, compresslevel=9)
    partial.replace(out)
    return out


def main(argv: list[str]) -> int:
    match argv:
        case [build_dir, dist]:
            print(archive(Path(build_dir), Path(dist)))
        case _:
            print(__doc__, file=sys.stderr)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
