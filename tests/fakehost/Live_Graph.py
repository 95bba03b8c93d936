"""Scripted stand-in for the host's live statistics window (see hostscript)."""

from hostscript import SCRIPT


class LiveGraph:
    def __init__(self, title, label, icon, initial_balance):
        SCRIPT.call("LiveGraph", title, label, icon, initial_balance)

    def update_graph(self, label, spins, balances, stake):
        return SCRIPT.call("update_graph", label, spins, balances, stake)

    def keep_alive(self):
        return SCRIPT.call("keep_alive")

    def run(self):
        return SCRIPT.call("run")
