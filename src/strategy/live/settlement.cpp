// Settlement of a round reported over: count it, read the winning number and
// apply the win or the loss of the last bet placed.
#include "session.hpp"

namespace brindle::live {

void settle(Session& s) {
    s.spin = check(PyNumber_Add(s.spin.get(), shared->int1.get()));
    s.result = s.velora(shared->result_check, s.in.casino, s.in.table, shared->int1);
    // `result in numbers_bet`: the interpreter's equality, so 5.0 matches 5.
    if (check_status(PySequence_Contains(s.numbers_bet.get(), s.result.get())) != 0) {
        s.progression.win(s.bet_amount);
    } else {
        s.progression.lose(s.bet_amount);
    }
    s.bet_to_settle = false;
}

}  // namespace brindle::live
