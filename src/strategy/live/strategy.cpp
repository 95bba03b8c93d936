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

Ref play(PyObject* module, const std::array<PyObject*, 11>& a) {
    // `number` (a[7]) is accepted and never read.
    live::Session s(module,
                    live::Settings{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[8], a[9], a[10]});
    live::set_up(s);
    while (s.progression.may_continue(&s.max_dozen)) {
        if (pyxx::truth(s.table_query(shared->can_I_bet))) {
            live::statistics_point(s);
            live::place_bet(s);
        }
        s.sleep(shared->int1);
        // Closed, then open again: the round is over and its number readable.
        if (pyxx::truth(s.table_query(shared->bet_time_closed)) &&
            pyxx::truth(s.table_query(shared->can_I_bet)) && s.bet_to_settle) {
            live::settle(s);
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
