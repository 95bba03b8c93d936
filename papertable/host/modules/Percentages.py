"""The paper table's simulated wheel: one seeded single-zero spin per call."""

from papertable.host.paper_host import current


def spin_wheel():
    return current().spin_wheel()
