"""The simulator and percentage in plain Python, as a host's strategy author
would write them. `make bench` also compiles this file unchanged with Cython."""

import Percentages


def Simulator(base_unit, initial_balance, goal, max_loss):
    balance = round(initial_balance, 2)
    Labouchere = [round(goal / 10, 2) for _ in range(10)]
    covered = [1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17, 19, 20, 22, 23, 25, 26, 28, 29, 31, 32, 34, 35]  # fmt: skip
    while (
        len(Labouchere) > 0
        and balance < initial_balance + goal
        and balance >= initial_balance - max_loss + 2 * (Labouchere[0] + Labouchere[-1])
    ):
        bet_amount = 2 * (Labouchere[0] + Labouchere[-1])
        balance = round(balance - bet_amount, 2)
        result = Percentages.spin_wheel()
        if result in covered:
            if len(Labouchere) >= 2:
                Labouchere.pop(0)
                Labouchere.pop(-1)
            else:
                Labouchere.pop(0)
            balance += 3 * bet_amount / 2
        elif bet_amount <= 4 * goal:
            Labouchere.append(bet_amount)
        else:
            Labouchere.append(round(bet_amount / 2, 2))
            Labouchere.append(round(bet_amount, 2) - Labouchere[-1])
    if len(Labouchere) == 0 or balance >= initial_balance + goal:
        return "yes"
    return "no"


def Percentage(base_unit, initial_balance, goal, max_loss, username, quiet):
    if not quiet:
        print("Please wait while calculating the probability ...")
    result = 0
    repetition = 10000
    for _ in range(repetition):
        result = result + (Simulator(base_unit, initial_balance, goal, max_loss) == "yes")
    return round(result * 100 / repetition, 2)
