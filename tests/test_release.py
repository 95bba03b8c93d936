"""The release archive (`make release`): its files, their checksums, and the
same bytes from the same inputs whenever and wherever it is packed."""

from __future__ import annotations

import hashlib
import os
import shutil
import zipfile
from pathlib import Path

import pytest

from tools import release

ROOT = Path(__file__).resolve().parent.parent

NAMES = [
    "Brindle_Daroror.cp312-win_amd64.pyd",
    "Add_strategy_Brindle_Daroror.cp312-win_amd64.pyd",
    "install_brindle.py",
    "INSTALL.txt",
    "LICENSE",
    "SHA256SUMS",
]
FOLDER = f"brindle_raduroz-{release.version()}-win_amd64"


def fake_build(where: Path, content: bytes = b"MZ module") -> Path:
    where.mkdir(parents=True)
    for module in release.MODULES:
        (where / f"{module}.{release.TAG}.pyd").write_bytes(content + module.encode())
    return where


def check_archive(path: Path) -> dict[str, bytes]:
    with zipfile.ZipFile(path) as z:
        assert z.namelist() == [f"{FOLDER}/{n}" for n in NAMES]
        files = {n.split("/", 1)[1]: z.read(n) for n in z.namelist()}
    lines = files["SHA256SUMS"].decode().splitlines()
    assert lines == [f"{hashlib.sha256(files[n]).hexdigest()}  {n}" for n in NAMES[:-1]]
    assert files["install_brindle.py"] == (ROOT / "tools" / "install_brindle.py").read_bytes()
    # For Notepad: CRLF throughout, and nothing left to fill in.
    for text in ("INSTALL.txt", "LICENSE"):
        assert b"\n" not in files[text].replace(b"\r\n", b"")
    assert b"{version}" not in files["INSTALL.txt"]
    assert release.version().encode() in files["INSTALL.txt"]
    return files


def test_the_archive_holds_its_files_with_their_checksums(tmp_path):
    build = fake_build(tmp_path / "build")
    files = check_archive(release.archive(build, tmp_path / "dist"))
    for module in release.MODULES:
        name = f"{module}.{release.TAG}.pyd"
        assert files[name] == (build / name).read_bytes()


def test_the_same_inputs_give_the_same_bytes(tmp_path):
    first = release.archive(fake_build(tmp_path / "a"), tmp_path / "dist-a")
    # Another folder, other file dates: the same archive.
    later = fake_build(tmp_path / "b")
    for path in later.iterdir():
        os.utime(path, (2_000_000_000, 2_000_000_000))
    second = release.archive(later, tmp_path / "dist-b")
    assert first.read_bytes() == second.read_bytes()
    other = release.archive(fake_build(tmp_path / "c", b"MZ other"), tmp_path / "dist-c")
    assert other.read_bytes() != first.read_bytes()


@pytest.mark.skipif(
    not os.environ.get("BRINDLE_RELEASE"), reason="`make test-windows` passes the built archive"
)
def test_the_built_archive(tmp_path):
    given = tmp_path / "given.zip"
    shutil.copy(os.environ["BRINDLE_RELEASE"], given)
    check_archive(given)
