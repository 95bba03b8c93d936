"""The paper table: a simulated host to play the Brindle Raduroz plug-in offline.

`python -m papertable play` runs one live session against a simulated
single-zero table; `python -m papertable analyse` reports the exact odds of
the same settings beside the module's own estimates.
"""
