"""Imports the test-only `_brindle_probe` module that `make test` builds next
to (not into) the wheel."""

import os
import sys
from pathlib import Path

PROBE_DIR = Path(
    os.environ.get("BRINDLE_PROBE_DIR", Path(__file__).resolve().parent.parent / "build" / "probe")
)
sys.path.insert(0, str(PROBE_DIR))
try:
    import _brindle_probe as probe
except ImportError as e:  # pragma: no cover - a set-up fault, not a test result
    raise ImportError(f"_brindle_probe not found in {PROBE_DIR}; `make probe` builds it") from e
finally:
    sys.path.remove(str(PROBE_DIR))

__all__ = ["probe"]
