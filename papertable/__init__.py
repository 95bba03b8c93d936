"""The paper table: a simulated host to play the Brindle Raduroz plug-in offline.

`python -m papertable play` runs one live session against a simulated
single-zero table; `python -m papertable analyse` works out what sessions at
the same settings do, live at that table and in the host's simulation, beside
the module's own estimates.

Three layers: `host` (the simulated host), `odds` (every way of working out
the figures) and, above them, the command line: `analysis` works out one
`figures.Analysis`, `report` prints it and `charts` draws it.
"""
