"""Every way the paper table works out the odds of a session, each returning plain values.

`exact` searches the session's states, `bounds` (with `dominance` and
`ceiling`) brackets them where the search cannot go, and `outlook` turns a
result's distribution into the spread of one session and of many. Nothing
here knows the host or the command line.
"""
