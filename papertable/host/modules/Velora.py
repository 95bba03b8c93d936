"""The paper table's table-automation module: forwards to the running simulated host."""

from papertable.host.paper_host import current
from papertable.host.records import SessionReport


def max_bets(casino, table):
    return current().table(casino, table).max_bets()


def is_light(casino, table):
    return current().is_light(casino, table)


def mute(casino, table):
    return current().mute(casino, table)


def speak_message():
    return current().speak_message()


def can_I_bet(casino, table):
    return current().table(casino, table).can_I_bet()


def find_best_combination(casino, table, currency, amount, version):
    return current().table(casino, table).find_best_combination(currency, amount, version)


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    return (
        current()
        .table(casino, table)
        .click_at_base_unit(currency, chip, balance, initial_balance, version)
    )


def click_on_square(casino, table, a, b):
    return current().table(casino, table).click_on_square(a, b)


def bet_time_closed(casino, table):
    return current().table(casino, table).bet_time_closed()


def result_check(casino, table, count):
    return current().table(casino, table).result_check(count)


def format_time(seconds):
    return current().format_time(seconds)


def save_balance(values):
    return current().save_balance(values)


def save_data(record):
    return current().save_data(record)


def send_email(
    casino,
    table,
    to_addr,
    outcome,
    currency,
    base_unit,
    initial_balance,
    balance,
    goal,
    total_time,
    name,
    from_addr,
):
    # The host's parameter list ends here: SessionReport has a field for each
    # parameter, by the same name, and the paper table passes that one record.
    return current().send_email(SessionReport(**locals()))


def get_base_units(casino, table, currency):
    return current().get_base_units(casino, table, currency)
