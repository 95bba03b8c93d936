"""The two kinds of mistake the command line reports in one line."""


class InputError(Exception):
    """A mistake in what the person asked for: one line, exit status 2."""


class SetupError(Exception):
    """Something the run needs is missing or unusable: one line, exit status 1."""
