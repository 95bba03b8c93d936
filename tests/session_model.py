"""The simulated session's rules written out in plain Python: the oracle the
module is checked against, on any number types and any wheel."""

COVERED = [1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17, 19, 20, 22, 23, 25, 26, 28, 29, 31, 32, 34, 35]


def simulate(initial_balance, goal, max_loss, spin_wheel):
    """Returns (reached, balance, entries, spins) of one session."""
    balance = round(initial_balance, 2)
    labouchere = [round(goal / 10, 2)] * 10
    spins = 0
    while (
        len(labouchere) > 0
        and balance < initial_balance + goal
        and balance >= initial_balance - max_loss + 2 * (labouchere[0] + labouchere[-1])
    ):
        bet_amount = 2 * (labouchere[0] + labouchere[-1])
        balance = round(balance - bet_amount, 2)
        result = spin_wheel()
        spins += 1
        if result in COVERED:
            labouchere.pop(0)
            if labouchere:
                labouchere.pop()
            balance += 3 * bet_amount / 2
        elif bet_amount <= 4 * goal:
            labouchere.append(bet_amount)
        else:
            labouchere.append(round(bet_amount / 2, 2))
            labouchere.append(round(bet_amount, 2) - labouchere[-1])
    reached = len(labouchere) == 0 or balance >= initial_balance + goal
    return reached, balance, labouchere, spins
