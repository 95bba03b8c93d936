"""Scripted stand-in for the host's table-automation module (see hostscript)."""

from hostscript import SCRIPT


def max_bets(casino, table):
    return SCRIPT.call("max_bets", casino, table)


def is_light(casino, table):
    return SCRIPT.call("is_light", casino, table)


def mute(casino, table):
    return SCRIPT.call("mute", casino, table)


def speak_message():
    return SCRIPT.call("speak_message")


def can_I_bet(casino, table):
    return SCRIPT.call("can_I_bet", casino, table)


def find_best_combination(casino, table, currency, amount, version):
    return SCRIPT.call("find_best_combination", casino, table, currency, amount, version)


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    return SCRIPT.call(
        "click_at_base_unit", casino, table, currency, chip, balance, initial_balance, version
    )


def click_on_square(casino, table, a, b):
    return SCRIPT.call("click_on_square", casino, table, a, b)


def bet_time_closed(casino, table):
    return SCRIPT.call("bet_time_closed", casino, table)


def result_check(casino, table, mode):
    return SCRIPT.call("result_check", casino, table, mode)


def format_time(seconds):
    return SCRIPT.call("format_time", seconds)


def save_balance(values):
    return SCRIPT.call("save_balance", values)


def save_data(record):
    return SCRIPT.call("save_data", record)


def send_email(*args, **kwargs):
    # Recorded exactly as received: a signature would turn a twelfth
    # positional argument into the keyword `from_addr`.
    return SCRIPT.call("send_email", *args, **kwargs)


def get_base_units(casino, table, currency):
    return SCRIPT.call("get_base_units", casino, table, currency)
