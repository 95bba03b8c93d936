"""Files written whole or not at all: a temporary name beside the file, then a rename.

A process killed while it writes leaves at most a hidden `.NAME.XXXX.tmp`
beside the file, never a cut file under the file's own name.
"""

from __future__ import annotations

import os
import secrets
from collections.abc import Iterator
from contextlib import contextmanager, suppress
from pathlib import Path
from typing import BinaryIO


def temporary_name(path: Path) -> Path:
    """A fresh hidden name in the file's own folder, so that the rename stays on one disk."""
    return path.with_name(f".{path.name}.{secrets.token_hex(6)}.tmp")


@contextmanager
def replacing(path: Path) -> Iterator[BinaryIO]:
    """A binary file to write `path`'s new content into; it replaces `path` once all is written.

    If the block raises, the temporary file is removed and `path` is left as it was.
    """
    path = Path(path)
    temp = temporary_name(path)
    f = open(temp, "xb")  # exclusive: never another's file
    try:
        with f:
            yield f
            f.flush()
            os.fsync(f.fileno())  # the content is on disk before the name is
        os.replace(temp, path)
    except BaseException:
        with suppress(OSError):
            os.unlink(temp)
        raise


def write_bytes(path: Path, data: bytes) -> Path:
    with replacing(path) as f:
        f.write(data)
    return Path(path)


def write_text(path: Path, text: str, encoding: str = "utf-8") -> Path:
    """Writes `text` with this platform's line ends, as `Path.write_text` does."""
    return write_bytes(path, text.replace("\n", os.linesep).encode(encoding))
