"""The simulated host: a table, its wheel and chips, storage, outbox and charts.

`modules/` holds the three modules the strategy imports by name (`Velora`,
`Percentages`, `Live_Graph`); they forward to the `Host` of `paper_host`.
Nothing here imports from the command layer above it.
"""
