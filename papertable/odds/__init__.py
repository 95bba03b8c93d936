"""Every way the paper table works out the odds of a session, each returning plain values.

`exact` searches the simulated session's states and `live` the live session's
at a table (booked balance and purse apart), `bounds` (with `dominance` and
`ceiling`) brackets the simulated session where the search cannot go and
`live_bounds` the live one, and
`outlook` works out from the bounds where many sessions in a row end up. Every
figure is one `papertable.figure.Figure` (exact, a guaranteed range or an
estimate), every ending named as in `papertable.endings`. Their stops are budgets of work (`work`), never of time, so the same
settings give the same figures on any machine; `memory` measures the process's
peak memory for the report. Nothing here knows the host or the command line.
"""
