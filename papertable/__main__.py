"""`python -m papertable`, and the `papertable` command of the installed package."""

import sys


def main() -> int:
    from papertable.cli import main as run

    # A name the output's encoding cannot show (a piped cp1252 stream on Windows)
    # is written as an escape rather than ending the run in a traceback.
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    return run()


if __name__ == "__main__":
    sys.exit(main())
