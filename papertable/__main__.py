import sys

from papertable.cli import main

# A name the output's encoding cannot show (a piped cp1252 stream on Windows)
# is written as an escape rather than ending the run in a traceback.
for stream in (sys.stdout, sys.stderr):
    if hasattr(stream, "reconfigure"):
        stream.reconfigure(errors="backslashreplace")

sys.exit(main())
