"""Brindle_Daroror_Strategy against the scripted host: whole sessions, compared
call by call (host operations, window methods and sleeps, with arguments)."""

import datetime as real_datetime
import traceback

import pytest

C, T, CUR, VER, TO, BASE = "casino-7", "table-3", "EUR", "v2", "me@example.org", 0.5
LABEL, NAME = "Brindle corners", "Brindle Raduroz"
DATE = "05/01/2025"
CATALOGUE = [[(6 * k - 5, 6 * k - 1), (6 * k - 4, 6 * k)] for k in range(1, 7)]
FIRSTS = [(1, 5), (7, 11), (13, 17), (19, 23), (25, 29), (31, 35)]
MIXED = [(2, 6), (7, 11), (14, 18), (19, 23), (26, 30), (32, 36)]


class FixedDatetime:
    @staticmethod
    def now():
        return real_datetime.datetime(2025, 1, 5, 23, 59, 30)


@pytest.fixture
def session(host, bd, monkeypatch):
    """Runs one session; the couples come from the script, so they are in the trace."""
    monkeypatch.setattr(bd, "datetime", FixedDatetime)
    monkeypatch.setattr(
        bd, "choose_random_couples", lambda squares: host.call("choose_random_couples", squares)
    )
    host.on("choose_random_couples", FIRSTS)

    def run(initial=1000, goal=100, max_loss=100, live=True):
        return bd.Brindle_Daroror_Strategy(
            C, T, CUR, BASE, initial, goal, max_loss, 99, TO, VER, live
        )

    return run


class Expect:
    """The trace a session should leave, built pass by pass."""

    def __init__(self, initial=1000, goal=100, live=True, max_bets=None):
        self.initial, self.goal, self.live = initial, goal, live
        self.calls, self.spins, self.balances = [], [], []
        self.settled = 0
        self.clock = self.start = 1_700_000_000.0  # mirrors the virtual clock

    def add(self, name, *args, **kwargs):
        self.calls.append((name, args, kwargs))

    def sleep(self, seconds):
        self.add("time.sleep", seconds)
        self.clock += seconds

    def setup(self, light=0):
        self.add("time.time")
        self.add("max_bets", C, T)
        for n in range(light):
            self.add("is_light", C, T)
            if n == 0:
                self.add("mute", C, T)
                self.add("speak_message")
                self.sleep(7)
                self.add("speak_message")
        self.add("is_light", C, T)
        if self.live:
            self.add("LiveGraph", "Live Stats", LABEL, "assets/Velora_logo.ico", self.initial)
            self.add("update_graph", LABEL, [0], [self.initial], 0)
            self.add("keep_alive")
        return self

    def point(self, balance, figure):
        self.spins.append(self.settled)
        self.balances.append(balance)
        if self.live:
            self.add("update_graph", LABEL, list(self.spins), list(self.balances), figure)
            self.add("keep_alive")

    def bet(self, balance, figure, amount, combination=None, couples=FIRSTS):
        """A pass that bets: `balance` before the stake, `amount` per corner."""
        self.add("can_I_bet", C, T)
        self.point(balance, figure)
        self.add("find_best_combination", C, T, CUR, amount, VER)
        self.add("choose_random_couples", CATALOGUE)
        for chip, count in ({1: 1} if combination is None else combination).items():
            self.add("click_at_base_unit", C, T, CUR, chip, balance, self.initial, VER)
            for a, b in couples:
                for _ in range(count):
                    self.add("click_on_square", C, T, a, b)
                    self.sleep(0.01)
        return self

    def no_bet(self):
        self.add("can_I_bet", C, T)
        return self

    def wait(self, closed=True, reopened=True, settles=True):
        """The rest of a pass: the 1 s sleep and the round-over checks."""
        self.sleep(1)
        self.add("bet_time_closed", C, T)
        if closed:
            self.add("can_I_bet", C, T)
            if reopened and settles:
                self.add("result_check", C, T, 1)
                self.settled += 1
        return self

    def round(self, balance, figure, amount, **bet):
        return self.bet(balance, figure, amount, **bet).wait()

    def end(self, balance, outcome, field4=6.67):
        self.spins.append(self.settled)
        self.balances.append(balance)
        if self.live:
            self.add("update_graph", LABEL, list(self.spins), list(self.balances), 0)
            self.add("keep_alive")
        self.add("time.time")
        seconds = int(self.clock - self.start)
        self.add("format_time", seconds)
        total = f"0:{seconds // 60:02d}:{seconds % 60:02d}"
        self.add("save_balance", self.spins)
        self.add("save_balance", self.balances)
        self.add(
            "save_data", [DATE, C, NAME, field4, self.initial, self.goal, balance, outcome, total]
        )
        self.add(
            "send_email",
            C,
            T,
            TO,
            outcome,
            CUR,
            BASE,
            self.initial,
            balance,
            self.goal,
            total,
            NAME,
            from_addr=SENDER,
        )
        if self.live:
            self.add("run")
        return self.calls


def script(host, *, can=(), closed=(), results=()):
    host.on("can_I_bet", iter(can))
    host.on("bet_time_closed", iter(closed))
    host.on("result_check", iter(results))


def first_sender(bd, host):
    """The compiled-in sender, read from one session's e-mail."""
    host.reset()
    bd.Brindle_Daroror_Strategy(C, T, CUR, BASE, 1000, 100, 30, 0, TO, VER, False)
    ((kwargs,),) = [(kw,) for name, _, kw in host.calls if name == "send_email"]
    host.reset()
    return kwargs["from_addr"]


@pytest.fixture(autouse=True)
def _sender(bd, host):
    global SENDER
    SENDER = first_sender(bd, host)


SENDER = None


def test_sender_is_one_fixed_address():
    assert isinstance(SENDER, str) and "@" in SENDER


@pytest.mark.parametrize("live", [True, False])
def test_won_by_emptying_the_list_after_a_loss(session, host, live):
    # L, then six wins; the last round stakes the list's one entry.
    script(host, can=[True, True] * 7, closed=[True] * 7, results=[0, 5, 8, 13, 22, 35, 29])
    assert session(max_loss=500, live=live) is None
    e = Expect(live=live).setup()
    e.round(1000, 40.0, 6.67)
    e.round(960.0, 100.0, 16.67)
    for balance in (1010.0, 1030.0, 1050.0, 1070.0):
        e.round(balance, 40.0, 6.67)
    e.round(1090.0, 40.0, 3.33)  # one entry of 10.0: stake 20.0, figure 4 x 10.0
    assert host.calls == e.end(1100.0, "Won")


@pytest.mark.parametrize(
    "goal, rounds, final",
    [
        # entries 3.33: five wins empty the list 0.03 short of the goal
        (
            33.33,
            [
                (1000, 13.32, 2.22),
                (1006.66, 13.32, 2.22),
                (1013.32, 13.32, 2.22),
                (1019.98, 13.32, 2.22),
                (1026.64, 13.32, 2.22),
            ],
            1033.3,
        ),
        # entries 0.01 (rounded up from 0.005): the goal is reached with four entries left
        (0.05, [(1000, 0.04, 0.01), (1000.02, 0.04, 0.01), (1000.04, 0.04, 0.01)], 1000.06),
    ],
)
def test_won_by_either_rule(session, host, goal, rounds, final):
    n = len(rounds)
    script(host, can=[True, True] * n, closed=[True] * n, results=[1] * n)
    session(goal=goal, max_loss=500, live=False)
    e = Expect(goal=goal, live=False).setup()
    for balance, figure, amount in rounds:
        e.round(balance, figure, amount)
    assert host.calls == e.end(final, "Won", field4=round(goal / 15, 2))


def test_lost_after_two_losses(session, host):
    script(host, can=[True, True] * 2, closed=[True] * 2, results=[0, 36])
    session(max_loss=200)
    e = Expect().setup()
    e.round(1000, 40.0, 6.67)
    e.round(960.0, 100.0, 16.67)
    # floor 800 + 2 x (10 + 100) is out of reach at 860
    assert host.calls == e.end(860.0, "Lost")


@pytest.mark.parametrize(
    "initial, max_loss, limit, balance, outcome",
    [
        (1000, 30, 1000, 1000, "Tied"),  # guard 3 needs 1010
        (1000, 500, 15, 1000, "Tied"),  # guard 4: 20.0 > 15
        (1000.005, 30, 1000, 1000.0, "Lost"),
        (1000.005, 500, 15, 1000.0, "Table Limit"),
    ],
)
@pytest.mark.parametrize("live", [True, False])
def test_guard_failing_at_once(session, host, initial, max_loss, limit, balance, outcome, live):
    host.on("max_bets", (1, 2, 5, 10, 100, limit))
    session(initial=initial, max_loss=max_loss, live=live)
    assert host.calls == Expect(initial=initial, live=live).setup().end(balance, outcome)
    (_, (balances,), _) = [c for c in host.calls if c[0] == "save_balance"][1]
    assert type(balances[0]) is type(initial)  # round(1000, 2) stays the int 1000


def test_light_wait_mutes_once_and_speaks_twice_7_s_apart(session, host):
    host.on("is_light", iter([True, True, True, False]))
    session(max_loss=30)
    assert host.calls == Expect().setup(light=3).end(1000, "Tied")


class ScriptedLimit:
    """A table limit that holds for a scripted number of guard checks."""

    def __init__(self, answers):
        self.answers = iter(answers)

    def __ge__(self, ends):
        return next(self.answers)


def test_table_limit_above_the_start(session, host):
    # The limit holds for the first round only; the win has left 1030.0.
    host.on("max_bets", [0, 0, 0, 0, 0, ScriptedLimit([True, False])])
    script(host, can=[True, True], closed=[True], results=[2])
    session(goal=150, max_loss=500)
    e = Expect(goal=150).setup()
    e.round(1000, 60.0, 10.0)
    assert host.calls == e.end(1030.0, "Table Limit", field4=10.0)


@pytest.mark.parametrize(
    "max_loss, limit, outcome",
    [
        # 960.0 left after the stake, the next stake needs 950 + 40: the floor ends it
        (50, None, "Lost"),
        # the table limit fails after the stake and once more after the settlement; a
        # guard asked during the wait would find the answers used up
        (500, [True, False, False], "Table Limit"),
    ],
)
def test_guard_failing_with_a_bet_down_waits_for_its_result(
    session, host, max_loss, limit, outcome
):
    if limit is not None:
        host.on("max_bets", [0, 0, 0, 0, 0, ScriptedLimit(limit)])
    script(
        host,
        # bet; then no betting step, only waits until the round is over
        can=[True, False, True],
        closed=[False, False, True, True],
        results=[0],
    )
    session(max_loss=max_loss)
    e = Expect().setup()
    e.bet(1000, 40.0, 6.67).wait(closed=False)
    e.wait(closed=False)
    e.wait(reopened=False, settles=False)
    e.wait()
    # settled before the end: spins [0, 1], and the record and the e-mail after the result
    assert host.calls == e.end(960.0, outcome)


def test_a_win_settled_while_waiting_lets_the_session_bet_again(session, host):
    script(
        host,
        can=[True, False, True, True, True],
        closed=[False, True, True, True],
        results=[5, 0],
    )
    session(max_loss=50)
    e = Expect().setup()
    e.bet(1000, 40.0, 6.67).wait(closed=False)  # 960.0: the guard fails
    e.wait(reopened=False, settles=False)
    e.wait()  # won: 1020.0, eight entries of 10.0, and the guard holds again
    e.round(1020.0, 40.0, 6.67)  # lost in its own pass: 980.0 < 950 + 100
    assert host.calls == e.end(980.0, "Lost")


def test_lost_rule_rounds_twice_the_ends(session, host):
    # Ten entries of 0.07 and one lost stake of 0.28 leave 0.72: the guard needs
    # 0.02 + 2 x 0.35000000000000003 = 0.7200000000000001, the outcome rule 0.02 + 0.7.
    script(host, can=[True, True], closed=[True], results=[0])
    session(initial=1, goal=0.7, max_loss=0.98)
    e = Expect(initial=1, goal=0.7).setup()
    e.round(1, 0.28, 0.05)
    assert host.calls == e.end(0.72, "Table Limit", field4=0.05)


@pytest.mark.parametrize(
    "combination, result, won",
    [
        ({5: 1, 1: 2}, 0, False),
        ({5: 1, 1: 2}, 6.0, True),  # (2, 6) covers 6; equality across int and float
        ({5: 1, 1: 2}, 33, True),  # (32, 36) covers 33
        ({5: 1, 1: 2}, "6", False),  # a text matches no number
        ({5: 1, 1: 2}, 4, False),  # only (1, 5) would cover 4
        ({}, 6, False),  # nothing placed, stake still taken
    ],
)
def test_chip_placement_and_settlement(session, host, combination, result, won):
    host.on("find_best_combination", lambda *args: combination)
    host.on("choose_random_couples", MIXED)
    script(host, can=[True, True] * 2, closed=[True] * 2, results=[result, 0])
    session(max_loss=60)
    e = Expect().setup()
    e.round(1000, 40.0, 6.67, combination=combination, couples=MIXED)
    if won:  # 1020.0, then a loss ends it: floor 940 + 100 > 980
        e.round(1020.0, 40.0, 6.67, combination=combination, couples=MIXED)
        expected = e.end(980.0, "Lost")
    else:
        expected = e.end(960.0, "Lost")
    assert host.calls == expected
    if combination:
        clicks = [c for c in host.calls if c[0] == "click_on_square"]
        selections = [c for c in host.calls if c[0] == "click_at_base_unit"]
        assert len(clicks) == 18 * (1 + won) and len(selections) == 2 * (1 + won)


def test_statistics_lists_are_the_sessions_own_objects(session, host):
    script(host, can=[True, True] * 2, closed=[True] * 2, results=[0, 0])
    session(max_loss=200)
    graphs = [
        args for (name, _, _), args in zip(host.calls, host.raw_args) if name == "update_graph"
    ]
    saved = [
        args[0] for (name, _, _), args in zip(host.calls, host.raw_args) if name == "save_balance"
    ]
    first, *later = graphs
    assert first[1] is not saved[0] and first[2] is not saved[1]
    assert all(g[1] is saved[0] and g[2] is saved[1] for g in later)
    assert saved == [[0, 1, 2], [1000, 960.0, 860.0]]


def test_passes_without_a_bet_or_a_settlement(session, host):
    script(
        host,
        can=[
            False,  # no bet; bet_time_closed still asked after the sleep
            True,  # bet; betting time still open
            True,
            False,  # second bet in the same betting time; closed, not reopened
            False,
            True,
        ],  # round over: the second bet is settled
        closed=[False, False, True, True],
        results=[0],
    )
    session(max_loss=150)
    e = Expect().setup()
    e.no_bet().wait(closed=False)
    e.bet(1000, 40.0, 6.67).wait(closed=False)
    e.bet(960.0, 40.0, 6.67).wait(reopened=False, settles=False)
    e.no_bet().wait()
    assert host.calls == e.end(920.0, "Lost")


def test_round_over_without_a_new_bet_is_ignored(session, host):
    script(
        host,
        can=[
            False,
            True,  # round over before the first bet
            True,
            True,  # bet, settled as a loss
            False,
            True,  # round over again, nothing new to settle
            True,
            True,
        ],  # bet 100.0, lost
        closed=[True] * 4,
        results=[0, 0],
    )
    session(max_loss=200)
    e = Expect().setup()
    e.no_bet().wait(settles=False)
    e.round(1000, 40.0, 6.67)
    e.no_bet().wait(settles=False)
    e.round(960.0, 100.0, 16.67)
    assert host.calls == e.end(860.0, "Lost")


def test_record_and_report_of_a_59_9_second_session(session, bd, host, monkeypatch):
    class Clock:
        times = iter([5000.0, 5059.9])

        @classmethod
        def time(cls):
            return next(cls.times)

    monkeypatch.setattr(bd, "time", Clock)
    host.on("format_time", lambda seconds: f"{seconds}s")
    session(max_loss=30, live=False)
    assert host.of("format_time") == [(59,)]
    assert host.of("save_data") == [([DATE, C, NAME, 6.67, 1000, 100, 1000, "Tied", "59s"],)]
    ((name, args, kwargs),) = [c for c in host.calls if c[0] == "send_email"]
    assert args == (C, T, TO, "Tied", CUR, BASE, 1000, 1000, 100, "59s", NAME)
    assert kwargs == {"from_addr": SENDER}


def entries(exc):
    return [(f.name, f.filename) for f in traceback.extract_tb(exc.__traceback__)]


@pytest.mark.parametrize(
    "operation, nth",
    [
        ("click_on_square", 3),
        ("result_check", 1),
        ("update_graph", 2),
        ("save_balance", 2),
    ],
)
def test_error_mid_session_propagates_and_nothing_is_reported(session, host, operation, nth):
    boom = RuntimeError("host failure")
    calls = []

    def failing(*args):
        calls.append(args)
        if len(calls) == nth:
            raise boom

    script(host, can=[True, True] * 2, closed=[True] * 2, results=[0, 0])
    host.on(operation, failing)
    with pytest.raises(RuntimeError) as info:
        session(max_loss=200)
    assert info.value is boom
    assert ("Brindle_Daroror.Brindle_Daroror_Strategy", "Brindle_Daroror") in entries(info.value)
    assert "save_data" not in host.names() and "send_email" not in host.names()
    assert host.names()[-1] == operation


class Pairs:
    """A combination whose items() yields the given entries as they are."""

    def __init__(self, entries):
        self.entries = entries

    def items(self):
        return iter(self.entries)


def python_error(combination):
    try:
        for _chip, count in combination.items():
            range(count)
    except Exception as e:  # noqa: BLE001 - whatever Python raises
        return type(e), str(e)
    raise AssertionError("no error")


@pytest.mark.parametrize(
    "combination",
    [
        None,  # no items()
        [(1, 1)],
        {1: 1.5},  # range() refuses a float count
        Pairs([(1,)]),
        Pairs([(1, 2, 3)]),
        Pairs([[1, 2, 3]]),
        Pairs([5]),
    ],
)
def test_bad_combination_fails_as_python_would(session, host, combination):
    host.on("find_best_combination", lambda *args: combination)
    script(host, can=[True], closed=[], results=[])
    kind, message = python_error(combination)
    with pytest.raises(kind) as info:
        session()
    assert str(info.value) == message
    assert "save_data" not in host.names() and "send_email" not in host.names()


def refusing_division(value, divisor):
    """A float that cannot be divided by `divisor`; its sums, quotients and
    roundings keep the type."""

    class Refusing(float):
        def __add__(self, other):
            return Refusing(float(self) + other)

        __radd__ = __add__

        def __truediv__(self, other):
            if other == divisor:
                raise ArithmeticError(f"no division by {divisor}")
            return Refusing(float(self) / other)

        def __round__(self, digits=None):
            return Refusing(round(float(self), digits))

    return Refusing(value)


class LateClock:
    """A clock whose end time cannot be subtracted from its start."""

    times = None

    @classmethod
    def time(cls):
        return next(cls.times)

    @staticmethod
    def sleep(seconds):
        pass


@pytest.mark.parametrize(
    "operation, goal, max_loss, argument_error",
    [
        # Velora.find_best_combination(..., round((first + last) / 3, 2), ...)
        ("find_best_combination", refusing_division(100, 3), 500, ArithmeticError),
        # Velora.format_time(int(end - start))
        ("format_time", 100, 30, TypeError),
        # Velora.save_data([..., round(goal / 15, 2), ...])
        ("save_data", refusing_division(100, 15), 30, ArithmeticError),
    ],
)
@pytest.mark.parametrize("present", [True, False])
def test_an_operation_is_looked_up_before_its_arguments(
    session, bd, host, monkeypatch, operation, goal, max_loss, argument_error, present
):
    script(host, can=[True], closed=[], results=[])
    if operation == "format_time":
        monkeypatch.setattr(LateClock, "times", iter([5000.0, "later"]))
        monkeypatch.setattr(bd, "time", LateClock)
    if not present:
        monkeypatch.delattr(bd.Velora, operation)
    # The argument fails only when the lookup has succeeded, as in Python.
    with pytest.raises(argument_error if present else AttributeError) as info:
        session(goal=goal, max_loss=max_loss, live=False)
    assert (operation in str(info.value)) is not present


def test_a_long_session_runs_on_the_virtual_clock(session, host):
    # Every loss above 4 x goal splits in two, so stakes grow by about 20 a
    # round; a scripted table limit stops the session after 400 rounds.
    rounds = 400
    host.on("max_bets", [0, 0, 0, 0, 0, ScriptedLimit([True] * rounds + [False])])
    script(host, can=[True, True] * rounds, closed=[True] * rounds, results=[0] * rounds)
    session(max_loss=10**8, live=False)
    assert host.names().count("result_check") == rounds
    assert sum(args[0] for args in host.of("time.sleep")) == pytest.approx(rounds * 1.06)
    assert host.of("format_time") == [(int(host.clock.now - 1_700_000_000.0),)]
    (record,) = host.of("save_data")
    assert record[0][7] == "Table Limit"
