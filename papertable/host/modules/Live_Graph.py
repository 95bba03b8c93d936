"""The paper table's live statistics window: records the points, draws a PNG at run()."""

from papertable.host.paper_host import current


class LiveGraph:
    def __init__(self, title, label, icon, initial_balance):
        self._host = current()
        self._graph = self._host.new_graph(title, label, icon, initial_balance)

    def update_graph(self, label, spins, balances, stake):
        self._host.update_graph(self._graph, label, spins, balances, stake)

    def keep_alive(self):
        self._graph.keep_alives += 1

    def run(self):
        self._host.run_graph(self._graph)
