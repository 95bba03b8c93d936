"""The live session against a plain-Python model of it, on random host scripts
and on number types beyond int and float: same trace, same result or error."""

import datetime as real_datetime
import random
import textwrap
from decimal import Decimal
from fractions import Fraction

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import Live_Graph
import Velora
from hostscript import SCRIPT, VirtualClock

# The session as the host's own Python strategies are written; a round-over
# signal with no bet since the start or the last settlement is ignored, and a
# guard that fails while a bet is down waits for that bet's result first.
MODEL = textwrap.dedent("""
    def session(casino, table, currency, base_unit, initial_balance, goal, max_loss, number,
                to_addr, version, liveStats):
        start = time.time()
        balance = round(initial_balance, 2)
        Labouchere = [round(goal / 10, 2) for _ in range(10)]
        squares = [[(1, 5), (2, 6)], [(7, 11), (8, 12)], [(13, 17), (14, 18)],
                   [(19, 23), (20, 24)], [(25, 29), (26, 30)], [(31, 35), (32, 36)]]
        spin = 1
        spins = []
        balances = []
        max_bets = Velora.max_bets(casino, table)
        max_dozen = max_bets[5]
        mute_called = False
        message_told = False
        while Velora.is_light(casino, table):
            if not mute_called:
                Velora.mute(casino, table)
                mute_called = True
            if not message_told:
                Velora.speak_message()
                time.sleep(7)
                Velora.speak_message()
                message_told = True
        if liveStats:
            live_graph = Live_Graph.LiveGraph("Live Stats", "Brindle corners",
                                              "assets/Velora_logo.ico", initial_balance)
            live_graph.update_graph("Brindle corners", [0], [initial_balance], 0)
            live_graph.keep_alive()
        to_settle = False

        def wait_and_settle():
            nonlocal spin, result, balance, to_settle
            time.sleep(1)
            if Velora.bet_time_closed(casino, table):
                if Velora.can_I_bet(casino, table) and to_settle:
                    spin += 1
                    result = Velora.result_check(casino, table, 1)
                    if result in numbers_bet:
                        if len(Labouchere) >= 2:
                            Labouchere.pop(0)
                            Labouchere.pop(-1)
                        else:
                            Labouchere.pop(0)
                        balance = round(balance + 3 * bet_amount / 2, 2)
                    elif bet_amount <= 4 * goal:
                        Labouchere.append(bet_amount)
                    else:
                        half = round(bet_amount / 2, 2)
                        Labouchere.append(half)
                        Labouchere.append(round(bet_amount, 2) - half)
                    to_settle = False

        while True:
            if not (Labouchere and balance < initial_balance + goal
                    and balance >= initial_balance - max_loss
                    + 2 * (Labouchere[0] + Labouchere[-1])
                    and Labouchere[0] + Labouchere[-1] <= max_dozen):
                if not to_settle:
                    break
                # A bet is still down: wait for its result, then ask the guard again.
                while to_settle:
                    wait_and_settle()
                continue
            if Velora.can_I_bet(casino, table):
                spins.append(spin - 1)
                balances.append(balance)
                if liveStats:
                    live_graph.update_graph("Brindle corners", spins, balances,
                                            2 * (Labouchere[0] + Labouchere[-1]))
                    live_graph.keep_alive()
                if len(Labouchere) >= 2:
                    unit_counts_dict = Velora.find_best_combination(
                        casino, table, currency, round((Labouchere[0] + Labouchere[-1]) / 3, 2),
                        version)
                    bet_amount = round(2 * (Labouchere[0] + Labouchere[-1]), 2)
                else:
                    unit_counts_dict = Velora.find_best_combination(
                        casino, table, currency, round(Labouchere[0] / 3, 2), version)
                    bet_amount = round(2 * Labouchere[0], 2)
                squares_bet = choose_random_couples(squares)
                numbers_bet = []
                for base_unit_1, count in unit_counts_dict.items():
                    Velora.click_at_base_unit(casino, table, currency, base_unit_1, balance,
                                              initial_balance, version)
                    for i in range(6):
                        couple = squares_bet[i]
                        a = couple[0]
                        b = couple[1]
                        for click in range(count):
                            Velora.click_on_square(casino, table, a, b)
                            numbers_bet.append(a)
                            numbers_bet.append(a + 1)
                            numbers_bet.append(b - 1)
                            numbers_bet.append(b)
                            time.sleep(0.01)
                balance = round(balance - bet_amount, 2)
                to_settle = True
            wait_and_settle()
        spins.append(spin - 1)
        balances.append(balance)
        if liveStats:
            live_graph.update_graph("Brindle corners", spins, balances, 0)
            live_graph.keep_alive()
        if not Labouchere or balance >= initial_balance + goal:
            result = "Won"
        elif (balance < initial_balance - max_loss + round(2 * (Labouchere[0] + Labouchere[-1]), 2)
              and balance != initial_balance):
            result = "Lost"
        elif balance == initial_balance:
            result = "Tied"
        else:
            result = "Table Limit"
        end = time.time()
        total_time = Velora.format_time(int(end - start))
        current_date = datetime.now().date()
        formatted_date = current_date.strftime("%d/%m/%Y")
        Velora.save_balance(spins)
        Velora.save_balance(balances)
        Velora.save_data([formatted_date, casino, "Brindle Raduroz", round(goal / 15, 2),
                          initial_balance, goal, balance, result, total_time])
        Velora.send_email(casino, table, to_addr, result, currency, base_unit, initial_balance,
                          balance, goal, total_time, "Brindle Raduroz", from_addr=SENDER)
        if liveStats:
            live_graph.run()
""")


class FixedDatetime:
    @staticmethod
    def now():
        return real_datetime.datetime(2024, 2, 29, 8, 0)


def model(bd):
    namespace = {
        "Velora": Velora,
        "Live_Graph": Live_Graph,
        "datetime": FixedDatetime,
        "time": None,
        "choose_random_couples": bd.choose_random_couples,
        "SENDER": None,
    }
    exec(MODEL, namespace)
    return namespace


def typed(value):
    # Tag every value with its type: 1000 and 1000.0 must not pass for each other.
    if isinstance(value, (list, tuple)):
        return type(value)(typed(v) for v in value)
    if isinstance(value, dict):
        return {k: typed(v) for k, v in value.items()}
    return (type(value), value)


def trace(run, set_clock, host_script, seed, make_args):
    """Runs one session on a fresh script; returns its calls and its outcome."""
    SCRIPT.reset()
    for name, answers in host_script.items():
        SCRIPT.on(name, iter(answers) if isinstance(answers, list) else answers)
    clock = VirtualClock()
    set_clock(clock)
    random.seed(seed)
    try:
        outcome = ("returned", run(*make_args()))
    except Exception as e:  # noqa: BLE001 - both sides must fail alike
        outcome = ("raised", type(e), str(e))
    return typed(SCRIPT.calls), outcome


def compare(bd, monkeypatch, host_script, seed, make_args):
    ns = model(bd)
    monkeypatch.setattr(bd, "datetime", FixedDatetime)
    ns["SENDER"] = sender(bd, monkeypatch)
    expected = trace(
        ns["session"], lambda c: ns.__setitem__("time", c), host_script, seed, make_args
    )
    actual = trace(
        bd.Brindle_Daroror_Strategy,
        lambda c: monkeypatch.setattr(bd, "time", c),
        host_script,
        seed,
        make_args,
    )
    assert actual == expected


_sender = []


def sender(bd, monkeypatch):
    if not _sender:
        SCRIPT.reset()
        monkeypatch.setattr(bd, "time", VirtualClock())
        bd.Brindle_Daroror_Strategy("c", "t", "EUR", 1, 1000, 100, 30, 0, "to", "v", False)
        _sender.append([kw for name, _, kw in SCRIPT.calls if name == "send_email"][0]["from_addr"])
    return _sender[0]


# Mostly truthy answers, so that many scripts play whole sessions to the end.
class Flag:
    """A liveStats whose truth follows a pattern, one answer per test of it."""

    def __init__(self, pattern):
        self.pattern, self.tests = pattern, 0

    def __bool__(self):
        self.tests += 1
        return self.pattern[(self.tests - 1) % len(self.pattern)]


answers = st.lists(
    st.sampled_from([True, True, True, False, 1, 0, None]), min_size=40, max_size=400
)
combinations = st.one_of(
    st.just({1: 1}),
    st.dictionaries(st.sampled_from([0.1, 0.5, 1, 2, 5, 25]), st.integers(0, 3), max_size=3),
)


@settings(
    max_examples=200, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture]
)
@given(
    can=answers,
    closed=answers,
    results=st.lists(
        st.one_of(st.integers(0, 36), st.just(5.0), st.just("7")), min_size=20, max_size=150
    ),
    light=st.lists(st.booleans(), max_size=4),
    combination=combinations,
    initial=st.sampled_from([1000, 1000.005, 250.5, 37]),
    goal=st.sampled_from([100, 33.33, 0.05, 10, 150]),
    max_loss=st.sampled_from([30, 100, 200, 500, 5000, 5000, 10**6]),
    limit=st.sampled_from([15, 25, 50, 500, 10**6, 10**6]),
    live=st.one_of(st.booleans(), st.lists(st.booleans(), min_size=1, max_size=4)),
    seed=st.integers(0, 2**16),
)
def test_random_host_scripts(
    bd,
    monkeypatch,
    can,
    closed,
    results,
    light,
    combination,
    initial,
    goal,
    max_loss,
    limit,
    live,
    seed,
):
    # Exhausted answers end the session with StopIteration on both sides.
    host_script = {
        "can_I_bet": can,
        "bet_time_closed": closed,
        "result_check": results,
        "is_light": light + [False],
        "max_bets": (1, 2, 3, 4, 5, limit),
        "find_best_combination": lambda *a: combination,
    }

    def make_args():
        flag = Flag(live) if isinstance(live, list) else live
        return ("c", "t", "EUR", 1, initial, goal, max_loss, 0, "to", "v", flag)

    compare(bd, monkeypatch, host_script, seed, make_args)


@pytest.mark.parametrize(
    "initial, goal, max_loss",
    [
        (Fraction(1000), Fraction(100), Fraction(300)),
        (Decimal("1000"), Decimal("100"), Decimal("300")),
        (Decimal("1000.005"), Decimal("33.33"), Decimal("300")),
        (1000, Fraction(100), 300),  # int balance, Fraction list
        (Decimal("1000"), 100.0, 300),  # Decimal and float do not mix
        ("1000", 100, 300),  # not a number at all
        (True, 100, 300),
    ],
)
def test_other_number_types(bd, monkeypatch, initial, goal, max_loss):
    rounds = 12
    host_script = {
        "can_I_bet": [True, True] * rounds,
        "bet_time_closed": [True] * rounds,
        "result_check": [0, 5, 0, 0, 13, 7, 0, 2, 0, 0, 0, 36] * 2,
        "max_bets": (1, 2, 3, 4, 5, 10**6),
    }
    compare(
        bd,
        monkeypatch,
        host_script,
        3,
        lambda: ("c", "t", "EUR", 1, initial, goal, max_loss, 0, "to", "v", True),
    )
