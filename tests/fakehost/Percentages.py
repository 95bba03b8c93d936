"""Scripted stand-in for the host's simulated wheel (see hostscript)."""

from hostscript import SCRIPT


def spin_wheel():
    return SCRIPT.call("spin_wheel")
