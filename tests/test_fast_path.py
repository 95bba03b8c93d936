"""The machine-number path against the interpreter-number path: the rounding
to 2 decimals bit for bit against round(x, 2), and whole sessions on the same
wheel sequences over many random settings."""

import itertools
import math
import random
import struct

import pytest

import Percentages
from brindle_probe import probe
from session_model import simulate


def bits(x):
    return struct.pack("<d", x)


def near(x, steps=3):
    """x and its neighbours up to `steps` ulps either side."""
    out = [x]
    up = down = x
    for _ in range(steps):
        up, down = math.nextafter(up, math.inf), math.nextafter(down, -math.inf)
        out += [up, down]
    return out


def round_cases():
    rng = random.Random(1234)
    cases = [
        0.0,
        -0.0,
        5e-324,
        -5e-324,
        1e-310,
        2.2250738585072014e-308,
        0.005,
        -0.005,
        0.015,
        0.025,
        2.675,
        1.005,
        1e13,
        -1e13,
        1e15,
        1e300,
        -1e300,
        1.7976931348623157e308,
        math.inf,
        -math.inf,
        math.nan,
        2.0**51,
        2.0**52,
        2.0**53,
        4503599627370495.5,
    ]
    cases += near(1e13, 50) + near(-1e13, 50) + near(1e13 / 100, 5)
    # near ties: k / 200 is a half cent; its neighbours decide which way Python rounds
    for scale in (10, 10**4, 10**8, 10**12, 2 * 10**15):
        for _ in range(3000):
            k = 2 * rng.randrange(scale) + 1
            cases += near(k / 200, 3) + near(-k / 200, 1)
    # amounts the simulation forms: cents, thirds, halves of stakes
    for _ in range(20000):
        cents = rng.randrange(10 ** rng.randrange(1, 14))
        cases += [cents / 100, cents / 100 * 1.5, cents / 300, cents / 100 - 0.1, -cents / 100]
    # random magnitudes and random bit patterns
    for _ in range(100000):
        cases.append(rng.uniform(-1, 1) * 10.0 ** rng.uniform(-10, 16))
    for _ in range(50000):
        cases.append(struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0])
    return cases


CASES = round_cases()


def test_round2_is_the_interpreters_round():
    wrong = [
        x
        for x in CASES
        if bits(probe.round2(x)) != bits(round(x, 2))
        and not (math.isnan(x) and math.isnan(probe.round2(x)))
    ]
    assert wrong == []


def test_round_cases_include_those_a_plain_formula_gets_wrong():
    naive = [
        x
        for x in CASES
        if math.isfinite(x) and abs(x) < 1e13 and round(x * 100) / 100 != round(x, 2)
    ]
    assert len(naive) > 100


def random_settings(rng):
    """Settings the machine path takes: exact floats and small exact ints."""

    def amount(low, high):
        kind = rng.randrange(4)
        if kind == 0:
            return rng.randrange(low, high)
        if kind == 1:
            return rng.randrange(low * 100, high * 100) / 100
        if kind == 2:
            return rng.uniform(low, high)
        return rng.randrange(low * 1000, high * 1000) / 1000 + 0.005

    initial_balance = amount(50, 100000)
    # a goal small against the balance makes long sessions
    goal = amount(0, int(initial_balance // rng.choice([2, 20, 200])) + 2)
    max_loss = amount(1, int(initial_balance) + 2)
    return initial_balance, goal, max_loss


def random_wheel(rng, n=400):
    return [rng.randrange(37) for _ in range(n)]


class F(float):
    """A float the machine path does not take: forces the generic path."""


class IntSub(int):
    """An int the machine path does not take."""


def in_quarters(call, *args):
    """`call(*args, "quarters")`, or None where the start is off the quarter grid."""
    try:
        return call(*args, "quarters")
    except ValueError as e:
        assert "do not qualify for quarters" in str(e)
        return None


def same_session(fast, generic):
    assert fast[0] == generic[0] and fast[3] == generic[3]
    assert bits(fast[1]) == bits(float(generic[1]))
    assert [bits(e) for e in fast[2]] == [bits(e) for e in generic[2]]


def grid_settings(rng):
    """Settings of whole quarters with an entry (goal / 10) of whole quarters."""
    initial_balance = rng.randrange(200, 400000) / 4
    goal = rng.randrange(1, int(initial_balance // rng.choice([2, 20, 200])) // 2 + 2) * 2.5
    max_loss = rng.randrange(4, int(initial_balance * 4) + 8) / 4
    kind = rng.choice([float, int, float])
    if kind is int and all(x == int(x) for x in (initial_balance, goal, max_loss)):
        return int(initial_balance), int(goal), int(max_loss)
    return initial_balance, goal, max_loss


@pytest.mark.parametrize("seed", range(40))
def test_sessions_are_bit_identical_in_every_domain(seed):
    rng = random.Random(seed)
    in_grid = 0
    for i in range(50):
        ib, goal, max_loss = (random_settings if i % 2 else grid_settings)(rng)
        numbers = random_wheel(rng)
        generic = probe.session(ib, goal, max_loss, numbers, False)
        same_session(probe.session(ib, goal, max_loss, numbers, True), generic)
        quarters = in_quarters(probe.session, ib, goal, max_loss, numbers)
        if quarters is not None:
            in_grid += 1
            same_session(quarters, generic)
        if generic[0] is not None:
            assert repr(generic) == repr(simulate(ib, goal, max_loss, iter(numbers).__next__))
    assert in_grid >= 25


@pytest.mark.parametrize(
    "ib, goal, max_loss, in_grid",
    [
        (1000, 100, 500, True),
        (1000.0, 2.5, 499.75, True),
        (2**39, 10 * 2**26, 2**39, True),
        (2**40, 10 * 2**26, 2**39, False),  # the sum to the goal past 2**40
        (1000, 100, 500.1, False),
        (1000, 2.4, 500, False),  # an entry of 0.24
        (1000, 0, 500, False),  # no positive entry
        (-0.0, 100, 500, False),  # the sign of zero is the doubles' to keep
        (0.0, 100, 500, True),
    ],
)
def test_the_quarter_grid(ib, goal, max_loss, in_grid):
    numbers = [0, 1] * 20
    quarters = in_quarters(probe.session, ib, goal, max_loss, numbers)
    assert (quarters is not None) == in_grid
    if in_grid:
        same_session(quarters, probe.session(ib, goal, max_loss, numbers, False))


class IntEq:
    """Not an int, but equal to one."""

    def __init__(self, n):
        self.n = n

    def __eq__(self, other):
        return other == self.n

    __hash__ = None


def test_covered_numbers_as_the_list_tells_them():
    covered = [
        1,
        2,
        4,
        5,
        7,
        8,
        10,
        11,
        13,
        14,
        16,
        17,
        19,
        20,
        22,
        23,
        25,
        26,
        28,
        29,
        31,
        32,
        34,
        35,
    ]
    values = list(range(-300, 300)) + [2**62 + 1, 2**64 + 4, -(2**64) + 5, 2**100]
    values += [1.0, 4.5, True, False, IntSub(4), IntSub(3), IntEq(5), IntEq(6), "4", None]
    for x in values:
        assert probe.covered(x)[0] == (x in covered), x
    # the interpreter's shared ints of the wheel's numbers are told by address
    assert probe.covered(0)[1]


@pytest.mark.parametrize(
    "ib, goal, max_loss",
    [
        (1000, 100, 500),
        (1000.0, 100.0, 500.0),
        (2**47, 2**46, 2**47),
        (-(2**47) + 1, 100, 5),
        (0.1, 0.3, 0.2),
        (999.995, 0.015, 1e12),
        (1e13, 1e12, 1e13),
        (5e15, 1e15, 5e15),
        (1000, 1e-9, 500),
        (1000, -100, 500),
        (-0.0, 0.0, -0.0),
        (1000, 100, math.inf),
    ],
    ids=repr,
)
def test_edge_settings_agree(ib, goal, max_loss):
    rng = random.Random(repr((ib, goal, max_loss)))
    for _ in range(20):
        numbers = random_wheel(rng, 300)
        fast = probe.session(ib, goal, max_loss, numbers, True)
        generic = probe.session(ib, goal, max_loss, numbers, False)
        assert (fast[0], fast[3]) == (generic[0], generic[3])
        assert bits(fast[1]) == bits(float(generic[1]))
        assert [bits(e) for e in fast[2]] == [bits(e) for e in generic[2]]


@pytest.mark.parametrize("ib", [2**48, -(2**48), 2**63, True, F(1000.0), IntSub(1000)], ids=repr)
def test_settings_the_machine_path_declines(ib):
    with pytest.raises(ValueError, match="do not qualify"):
        probe.session(ib, 100, 500, [1] * 10, True)


def scripted_wheel(numbers, wrap=int):
    it = iter([wrap(n) for n in numbers])
    return lambda: next(it)


@pytest.mark.parametrize("seed", range(10))
def test_public_simulator_agrees_on_both_paths(bd, monkeypatch, seed):
    rng = random.Random(1000 + seed)
    for _ in range(30):
        ib, goal, max_loss = random_settings(rng)
        numbers = random_wheel(rng)
        outcomes = []
        for settings, wrap in [
            ((ib, goal, max_loss), int),
            ((F(ib), F(goal), F(max_loss)), int),
            ((ib, goal, max_loss), IntSub),
        ]:
            wheel = scripted_wheel(numbers, wrap)
            calls = itertools.count()
            monkeypatch.setattr(
                Percentages,
                "spin_wheel",
                lambda calls=calls, wheel=wheel: (next(calls), wheel())[1],
            )
            try:
                outcome = bd.Brindle_Daroror_Simulator(1, *settings)
            except StopIteration:
                outcome = "ran out"
            outcomes.append((outcome, next(calls)))
        assert outcomes[0] == outcomes[1] == outcomes[2]


def test_public_percentage_agrees_on_both_paths(bd, monkeypatch):
    rng = random.Random(99)
    numbers = [rng.randrange(37) for _ in range(200_000)]
    results = []
    for settings, wrap in [
        ((1000, 100, 500), int),
        ((F(1000), F(100), F(500)), int),
        ((1000.0, 100.0, 500.0), IntSub),
    ]:
        it = iter([wrap(n) for n in numbers])
        monkeypatch.setattr(Percentages, "spin_wheel", it.__next__)
        value = bd.Brindle_Daroror_Percentage(1, *settings, None, True)
        results.append((value, sum(1 for _ in it)))
    assert results[0] == results[1] == results[2]
    assert 0 < results[0][0] < 100


WIN, LOSS = 1, 0


def lone_entry_then(last):
    """Four wins leave two of the ten entries, a loss and a win one; then `last`."""
    return [WIN] * 4 + [LOSS, WIN] + [last] + [WIN] * 5


# (name, settings, winning numbers, what the trace must show)
PATTERNS = [
    ("all win", (1000, 100, 500), [WIN] * 8, "wins"),
    ("all lose", (1000, 100, 500), [LOSS] * 8, "losses"),
    ("all lose, splits", (10**6, 10, 10**6 - 1), [LOSS] * 40, "splits"),
    ("alternating from a win", (1000, 100, 5000), [WIN, LOSS] * 20, "wins losses"),
    ("alternating from a loss", (1000, 100, 5000), [LOSS, WIN] * 20, "wins losses"),
    ("losses into splits, then wins", (10**5, 10, 10**5), [LOSS] * 12 + [WIN] * 30, "splits"),
    ("splits between wins", (10**5, 3.3, 10**5), ([LOSS] * 9 + [WIN] * 2) * 6, "splits"),
    ("a lone entry won", (1000, 100, 5000), lone_entry_then(WIN), "lone"),
    ("a lone entry lost", (1000, 100, 5000), lone_entry_then(LOSS), "lone"),
    ("a lone entry past 4 x goal", (10**5, 10, 10**5), [LOSS] * 4 + [WIN] * 9, "lone splits"),
    (
        "rounded amounts",
        (200.5, 37.3, 920.25),
        [LOSS, LOSS, WIN, LOSS, WIN, WIN] * 5,
        "wins losses",
    ),
    ("amounts the interpreter rounds", (3e13, 1e12, 3e13), [LOSS] * 3 + [WIN] * 9, "wins losses"),
]


def shown(trace, start):
    """What happened to the list in a trace: wins, losses, splits, a lone entry spun."""
    seen = set()
    before = start
    for _, entries in trace:
        change = len(entries) - before
        seen.add({-2: "wins", -1: "lone", 1: "losses", 2: "splits"}.get(change, "other"))
        if before == 1:
            seen.add("lone")
        before = len(entries)
    return seen


@pytest.mark.parametrize(
    "name, settings, numbers, expected", PATTERNS, ids=[p[0] for p in PATTERNS]
)
def test_every_spin_agrees_with_the_generic_path(name, settings, numbers, expected):
    fast = probe.trace(*settings, numbers, True)
    generic = probe.trace(*settings, numbers, False)
    quarters = in_quarters(probe.trace, *settings, numbers)
    for path in [fast] if quarters is None else [fast, quarters]:
        assert len(path) == len(generic)
        for spin, ((fb, fe), (gb, ge)) in enumerate(zip(path, generic)):
            assert bits(fb) == bits(float(gb)), (name, spin)
            assert [bits(e) for e in fe] == [bits(e) for e in ge], (name, spin)
    assert set(expected.split()) <= shown(generic, 10)
    # a session that ended before the numbers ran out ends in the trace's last state
    final = probe.session(*settings, numbers, True)
    if final[0] is not None and fast:
        assert bits(final[1]) == bits(fast[-1][0]) and final[2] == fast[-1][1]
    assert final[3] == len(fast)
