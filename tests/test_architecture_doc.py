"""docs/architecture.md, the map of the tree: every path it names exists, and it names
every folder of the code. A failure lists what to add or correct on the page."""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DOC = ROOT / "docs" / "architecture.md"
# A name in backticks is a path when it holds a slash or ends like a file of the
# tree; paths are written from the root of the checkout.
SUFFIXES = (".py", ".pyi", ".pyx", ".cpp", ".hpp", ".h", ".c", ".cmake", ".toml", ".md")
SUFFIXES += (".txt", ".html", ".js", ".json")
SKIPPED = {"__pycache__", "build", "dist"}


def named() -> list[str]:
    text = re.sub(r"^```.*?^```", "", DOC.read_text(encoding="utf-8"), flags=re.M | re.S)
    tokens = re.findall(r"`([^`\s]+)`", text)
    return [t for t in dict.fromkeys(tokens) if "/" in t or t.endswith(SUFFIXES)]


def code_folders() -> list[str]:
    """The checkout's top folders and every folder of the code under them."""
    top = [p for p in ROOT.iterdir() if p.is_dir() and not p.name.startswith(".")]
    top = [p for p in top if p.name not in SKIPPED and not p.name.endswith("-out")]
    nested = [
        p
        for base in ("src", "papertable")
        for p in (ROOT / base).rglob("*")
        if p.is_dir() and not SKIPPED & set(p.relative_to(ROOT).parts)
    ]
    return sorted(p.relative_to(ROOT).as_posix() + "/" for p in top + nested)


def test_every_path_the_page_names_exists():
    missing = [p for p in named() if not any(ROOT.glob(p.rstrip("/")))]
    assert missing == [], f"{DOC.name} names paths that are not in the tree: {missing}"


def test_the_page_names_every_folder_of_the_code():
    names = {n.rstrip("/") + "/" for n in named()}
    unnamed = [f for f in code_folders() if f not in names]
    assert unnamed == [], f"{DOC.name} does not name these folders: {unnamed}"
