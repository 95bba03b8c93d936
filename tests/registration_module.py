"""The registration module for in-process tests, imported with an empty host
directory so that the import's own edit finds no page to change."""

import contextlib
import importlib
import io
import sys
import tempfile

MODULE = "Add_strategy_Brindle_Daroror"


def _import():
    with tempfile.TemporaryDirectory() as empty, contextlib.redirect_stdout(io.StringIO()):
        sys._MEIPASS = empty
        try:
            return importlib.import_module(MODULE)
        finally:
            del sys._MEIPASS


reg = _import()
