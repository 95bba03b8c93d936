"""The paper table at the limits: numbers past any float, a small address space."""

import argparse
import os
import subprocess
import sys

import pytest

from papertable import analyse, cli, play
from papertable_run import ROOT, cli_env

OVERSIZED = [
    str(10**309),  # 310 digits: no float holds it
    "9" * 309,
    str(-(10**309)),
    "1" + "0" * 5000,  # past the interpreter's limit for reading an int
    "1e309",
    "-1e309",
    "inf",
    "-inf",
    "nan",
]


def numeric_options():
    """(command, option) for every option of either command whose value is a number."""
    parser = cli.build_parser()
    (commands,) = (a for a in parser._actions if isinstance(a, argparse._SubParsersAction))
    for command, sub in commands.choices.items():
        for action in sub._actions:
            if not action.option_strings or action.type is None:
                continue
            try:
                sample = action.type("1")
            except (argparse.ArgumentTypeError, ValueError):
                continue
            if isinstance(sample, int | float):
                yield command, action.option_strings[-1]


def test_every_numeric_option_is_found():
    # The check below covers what this finds: it must see the options there are.
    found = set(numeric_options())
    assert {("play", "--base-unit"), ("analyse", "--base-unit"), ("play", "--light")} <= found
    assert {("analyse", o) for o in ("--balance", "--budget", "--sessions", "--threads")} <= found


@pytest.mark.parametrize("value", OVERSIZED)
def test_an_oversized_number_is_refused_in_one_line(monkeypatch, capsys, tmp_path, value):
    started = []
    for module in (play, analyse):
        monkeypatch.setattr(module, "run", lambda settings: started.append(settings) or 0)
    monkeypatch.chdir(tmp_path)
    outcomes = {}
    for command, option in numeric_options():
        del started[:]
        status = cli.main([command, f"{option}={value}"])
        out, err = capsys.readouterr()
        # A seed is any whole number the interpreter reads.
        accepted = option == "--seed" and value.lstrip("-").isdigit() and len(value) < 4300
        if accepted:
            outcomes[command, option] = (status, len(started), started[0].seed == int(value))
            expected = (0, 1, True)
        else:
            lines = err.splitlines()
            outcomes[command, option] = (status, len(lines), lines[0].startswith("papertable: "))
            expected = (2, 1, True)
        assert outcomes[command, option] == expected, (command, option, out, err)


LIBRARY_THREADS = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")


@pytest.mark.parametrize(
    "given, kept",
    [
        ({}, {name: "1" for name in LIBRARY_THREADS}),
        ({"OMP_NUM_THREADS": "3"}, {"OMP_NUM_THREADS": "3"}),
        ({"OPENBLAS_NUM_THREADS": "8"}, {"OPENBLAS_NUM_THREADS": "8"}),
    ],
)
def test_the_numerical_library_gets_one_thread_unless_the_user_chose(given, kept):
    from papertable.__main__ import limit_library_threads

    environ = {"PATH": "here", **given}
    limit_library_threads(environ)
    assert environ == {"PATH": "here", **kept}


def address_space(limit: int):
    def cap():
        import resource

        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    return cap


@pytest.mark.skipif(sys.platform != "linux", reason="RLIMIT_AS caps the address space on Linux")
@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer reserves terabytes of address space for its shadow memory",
)
@pytest.mark.parametrize(
    "megabytes, argv, must_work",
    [
        (500, ["play"], False),
        (500, ["analyse"], False),
        # Far more threads than the space holds stacks for: the engine plays on those it got.
        (800, ["analyse", "--threads", "1024"], True),
    ],
)
def test_a_small_address_space_works_or_gets_one_line(tmp_path, megabytes, argv, must_work):
    env = {k: v for k, v in cli_env().items() if k not in LIBRARY_THREADS}
    if argv[0] == "analyse":
        argv += ["--sessions", "100000"]
    proc = subprocess.run(
        [sys.executable, "-m", "papertable", *argv, "--seed", "1", "--out", str(tmp_path)],
        capture_output=True,
        text=True,
        env=env,
        cwd=ROOT,
        timeout=300,
        preexec_fn=address_space(megabytes * 1000 * 1024),
    )
    if must_work or proc.returncode == 0:
        assert proc.returncode == 0, proc.stderr
        assert "Traceback" not in proc.stderr and "OpenBLAS" not in proc.stderr
    else:
        lines = proc.stderr.splitlines()
        assert len(lines) == 1 and lines[0].startswith("papertable: "), proc.stderr
