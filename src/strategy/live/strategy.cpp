// Brindle_Daroror_Strategy: one live session on one table, from set-up
// through the round loop to the report.
#include "session.hpp"

#include "../functions.hpp"

namespace brindle {
namespace {

const pyxx::FunctionInfo<11> info{
    {"Brindle_Daroror_Strategy",
     {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number",
      "to_addr", "version", "liveStats"}},
    "Brindle_Daroror.Brindle_Daroror_Strategy",
    traceback_file,
    __LINE__,
};

// A pass's second half: the one-second wait, then the settlement when the
// host reports the round over (closed, then open again: its number is
// readable) and a bet awaits it.
void wait_and_settle(live::Session& s) {
    s.sleep(shared->int1);
    if (pyxx::truth(s.table_query(shared->bet_time_closed).get()) &&
        pyxx::truth(s.table_query(shared->can_I_bet).get()) && s.bet_to_settle) {
        live::settle(s);
    }
}

Ref play(PyObject* module, const std::array<PyObject*, 11>& a) {
    // `number` (a[7]) is accepted and never read.
    live::Session s(module,
                    live::Settings{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[8], a[9], a[10]});
    live::set_up(s);
    for (;;) {
        if (s.progression.may_continue(&s.max_dozen)) {
            if (pyxx::truth(s.table_query(shared->can_I_bet).get())) {
                live::statistics_point(s);
                live::place_bet(s);
            }
            wait_and_settle(s);
        } else if (s.bet_to_settle) {
            // The chips are still on the table: the session waits for their
            // result, without betting, before the guard is asked again.
            while (s.bet_to_settle) {
                wait_and_settle(s);
            }
        } else {
            break;
        }
    }
    live::finish(s);
    return Ref::borrow(Py_None);
}

}  // namespace

PyObject* strategy(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(info, module, args, nargsf, kwnames, play);
}

}  // namespace brindle
