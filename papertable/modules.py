"""The two built modules, imported against the paper host."""

from __future__ import annotations

import difflib
import os
import sys
from pathlib import Path

from papertable import output
from papertable.errors import SetupError
from papertable.host import files
from papertable.invocation import interpreter, venv_interpreter

HOST_MODULES = Path(__file__).resolve().parent / "host" / "modules"
# The stand-in host page: the installed package carries a copy (`page/`);
# run from a checkout, it is the checkout's `host/` folder.
_PACKAGE = Path(__file__).resolve().parent
PAGE_DIR = next(
    (d for d in (_PACKAGE / "page", _PACKAGE.parent / "host") if (d / "index.html").is_file()),
    _PACKAGE / "page",
)


def _not_importable(what: str, exc: ImportError) -> SetupError:
    """Says where the modules are, or how to build them, naming the interpreters."""
    here = interpreter()
    venv = venv_interpreter()
    if venv is not None and os.path.abspath(venv) != os.path.abspath(sys.executable):
        where = f"they are installed for {interpreter(str(venv))}: run papertable with that"
    else:
        where = "run `make install` first, then papertable with .venv's interpreter"
    return SetupError(f"{here} cannot import the {what} ({exc}); {where}")


def load_strategy():
    """Imports the strategy module against the paper host modules."""
    if str(HOST_MODULES) not in sys.path:
        sys.path.insert(0, str(HOST_MODULES))
    try:
        import Brindle_Daroror
    except ImportError as exc:
        raise _not_importable("strategy module", exc) from None
    import Velora

    if not str(getattr(Velora, "__file__", "")).startswith(str(HOST_MODULES)):
        raise SetupError(f"another Velora module was imported first ({Velora.__file__})")
    return Brindle_Daroror


def copy_page(dest: Path) -> None:
    """Puts a fresh copy of each stand-in page file in `dest`, each replaced whole.

    Nothing else in `dest` is touched: the paper table removes no folder.
    """
    if dest.is_symlink() or dest.is_junction() or (dest.exists() and not dest.is_dir()):
        raise SetupError(f"{dest} is not a folder that the paper table made")
    for source in sorted(PAGE_DIR.rglob("*")):
        target = dest / source.relative_to(PAGE_DIR)
        if source.is_dir():
            target.mkdir(parents=True, exist_ok=True)
        else:
            target.parent.mkdir(parents=True, exist_ok=True)
            files.write_bytes(target, source.read_bytes())


def register(out_dir: Path) -> tuple[Path, list[str]]:
    """Copies the stand-in host page and lets the registration module edit the copy.

    One play at a time, under the output folder's lock: each edits a fresh copy.
    """
    if not (PAGE_DIR / "index.html").is_file():
        raise SetupError(f"the stand-in host page {PAGE_DIR / 'index.html'} is missing")
    output.claim(out_dir)
    with output.locked(out_dir):
        return _register(out_dir / "host")


def _register(dest: Path) -> tuple[Path, list[str]]:
    copy_page(dest)
    page = dest / "index.html"
    before = page.read_text(encoding="utf-8").splitlines()
    # The registration module edits the page in sys._MEIPASS when that is set;
    # one that was set before is put back afterwards.
    missing = object()
    previous = getattr(sys, "_MEIPASS", missing)
    sys._MEIPASS = str(dest)
    try:
        import Add_strategy_Brindle_Daroror  # noqa: F401  (importing it is the registration)
    except ImportError as exc:
        raise _not_importable("registration module", exc) from None
    finally:
        if previous is missing:
            del sys._MEIPASS
        else:
            sys._MEIPASS = previous
    after = page.read_text(encoding="utf-8").splitlines()
    inserted = [line[2:] for line in difflib.ndiff(before, after) if line.startswith("+ ")]
    if not inserted:
        raise SetupError(f"the registration left {page} unchanged")
    return page, inserted
