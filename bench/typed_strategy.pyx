# cython: language_level=3
"""plain_strategy.py with the C types a careful user would declare: doubles for
the amounts, a C long for the winning number (so the test against the covered
numbers becomes a switch), a typed list and a C counter. Both functions are
still called, and call the wheel, through module attributes looked up by name."""

import Percentages


def Simulator(base_unit, double initial_balance, double goal, double max_loss):
    cdef double balance = round(initial_balance, 2)
    cdef list Labouchere = [round(goal / 10, 2) for _ in range(10)]
    cdef double bet_amount
    cdef long result
    while (
        len(Labouchere) > 0
        and balance < initial_balance + goal
        and balance >= initial_balance - max_loss
        + 2 * (<double>Labouchere[0] + <double>Labouchere[-1])
    ):
        bet_amount = 2 * (<double>Labouchere[0] + <double>Labouchere[-1])
        balance = round(balance - bet_amount, 2)
        result = Percentages.spin_wheel()
        if result in (1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17,
                      19, 20, 22, 23, 25, 26, 28, 29, 31, 32, 34, 35):
            if len(Labouchere) >= 2:
                Labouchere.pop(0)
                Labouchere.pop()
            else:
                Labouchere.pop(0)
            balance += 3 * bet_amount / 2
        elif bet_amount <= 4 * goal:
            Labouchere.append(bet_amount)
        else:
            Labouchere.append(round(bet_amount / 2, 2))
            Labouchere.append(round(bet_amount, 2) - <double>Labouchere[-1])
    if len(Labouchere) == 0 or balance >= initial_balance + goal:
        return "yes"
    return "no"


def Percentage(base_unit, initial_balance, goal, max_loss, username, quiet):
    cdef long result = 0
    cdef long repetition = 10000
    cdef long i
    if not quiet:
        print("Please wait while calculating the probability ...")
    for i in range(repetition):
        if Simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
    return round(result * 100 / repetition, 2)
