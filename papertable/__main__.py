"""`python -m papertable`, and the `papertable` command: `main()` runs the command line.

Ctrl-C ends every command with one line and status 130, from main's first
instruction: while the modules load, the signal ends the process at once
(nothing is written yet); from then on it is a KeyboardInterrupt, which the
command line turns into that line after its own clean-up. So this module
imports nothing but the interpreter's built-in modules before main() runs.
"""

import os
import sys
from _signal import SIGINT, default_int_handler, getsignal, raise_signal, signal

INTERRUPTED = "papertable: interrupted"

# The numerical library starts a thread per core, each with a large stack,
# which alone passes a small address-space limit; the paper table needs one.
# A user's own setting of any of them is kept.
LIBRARY_THREADS = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")

# Test hook: a SIGINT raised when this module starts to be imported.
INTERRUPT_AT_IMPORT = "PAPERTABLE_INTERRUPT_AT_IMPORT"


def _exit_interrupted(signum, frame):
    """Ends the process at once, with what it has written so far."""
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except Exception:  # noqa: BLE001 - interrupted in a write of its own; its bytes are gone
            pass
    os.write(2, (INTERRUPTED + os.linesep).encode())
    os._exit(130)


class _InterruptAt:
    """A finder that finds nothing: it raises SIGINT at the named module's import."""

    def __init__(self, name: str):
        self.name = name

    def find_spec(self, name, path=None, target=None):
        if name == self.name:
            sys.meta_path.remove(self)
            raise_signal(SIGINT)
        return None


def _first_cause(exc: BaseException) -> str:
    """The error that started a chain, in one line (a library's may take a page)."""
    while exc.__cause__ is not None:
        exc = exc.__cause__
    lines = [line for line in str(exc).splitlines() if line.strip()]
    return lines[-1].strip() if lines else type(exc).__name__


def limit_library_threads(environ=os.environ) -> None:
    if not any(name in environ for name in LIBRARY_THREADS):
        for name in LIBRARY_THREADS:
            environ[name] = "1"


def main(argv=None) -> int:
    """Runs the command line on `argv`, else on the program's own arguments.

    Called without `argv`, as the program, it leaves Ctrl-C ending the process
    at once for the interpreter's last steps after the command; a caller that
    passes `argv` gets the interpreter's handler back.
    """
    # Only the interpreter's own handler is replaced: a SIGINT ignored by
    # whoever started us stays ignored.
    guarded = getsignal(SIGINT) is default_int_handler
    if guarded:
        signal(SIGINT, _exit_interrupted)
    try:
        if os.environ.get(INTERRUPT_AT_IMPORT):
            sys.meta_path.insert(0, _InterruptAt(os.environ[INTERRUPT_AT_IMPORT]))
        limit_library_threads()
        # A name the output's encoding cannot show (a piped cp1252 stream on
        # Windows) is written as an escape rather than ending the run in a traceback.
        for stream in (sys.stdout, sys.stderr):
            if hasattr(stream, "reconfigure"):
                stream.reconfigure(errors="backslashreplace")
        try:
            from papertable.cli import main as run
            from papertable.streams import delivered
        except MemoryError:
            print("papertable: out of memory while loading its modules", file=sys.stderr)
            return 1
        except ImportError as exc:  # a library missing, or one the system could not map
            print(f"papertable: cannot load its modules: {_first_cause(exc)}", file=sys.stderr)
            return 1

        # From here a Ctrl-C is a KeyboardInterrupt: the command cleans up, then
        # says it was interrupted.
        if guarded:
            signal(SIGINT, default_int_handler)
        status = run(argv)
        return status if delivered() else 1
    except KeyboardInterrupt:
        print(INTERRUPTED, file=sys.stderr)
        return 130
    finally:
        if guarded:
            signal(SIGINT, _exit_interrupted if argv is None else default_int_handler)


if __name__ == "__main__":
    sys.exit(main())
