"""The command's standard output, and a reader of it that goes away (`papertable ... | head`)."""

import errno
import os
import sys


def closed_pipe(exc: OSError) -> bool:
    """Whether `exc` is a write to a pipe whose reader is gone: EPIPE, or EINVAL on Windows."""
    return exc.filename is None and (
        isinstance(exc, BrokenPipeError) or (os.name == "nt" and exc.errno == errno.EINVAL)
    )


def let_go() -> None:
    """Points standard output at nothing, so that the interpreter's last flush stays quiet."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


def delivered() -> bool:
    """Whether what the command wrote reached its reader; a reader that went away is not an
    error to report."""
    try:
        sys.stdout.flush()
        return True
    except OSError as exc:
        if not closed_pipe(exc):
            raise
        let_go()
        return False
