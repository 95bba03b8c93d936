// Session state, the table limit, the light wait and the live window.
#include "session.hpp"

#include "../daroror.hpp"

namespace brindle::live {

// Member order is the set-up order: the clock, the rounded balance and the
// list, the catalogue, then the counters and the statistics lists.
Session::Session(PyObject* m, const Settings& settings)
    : module(m), in(settings), start(now()),
      progression(Ref::borrow(in.initial_balance), Ref::borrow(in.goal), Ref::borrow(in.max_loss)),
      squares(make_catalogue()), spin(shared->int1), spins(check(PyList_New(0))),
      balances(check(PyList_New(0))) {}

PyObject* Session::window(std::source_location loc) const {
    if (!live_graph) {
        PyErr_Format(PyExc_UnboundLocalError,
                     "cannot access local variable '%s' where it is not associated with a value",
                     "live_graph");
        throw pyxx::PyError(loc);
    }
    return live_graph.get();
}

namespace {

// While the table is light: mute it once and speak the message twice, 7 s
// apart, in the first pass; later passes only poll, without a pause.
void wait_while_light(const Session& s) {
    bool mute_called = false;
    bool message_told = false;
    while (truth(s.table_query(shared->is_light).get())) {
        if (!mute_called) {
            s.table_query(shared->mute);
            mute_called = true;
        }
        if (!message_told) {
            s.velora(shared->speak_message);
            s.sleep(shared->int7);
            s.velora(shared->speak_message);
            message_told = true;
        }
    }
}

// The window and its first point, (0, initial_balance as passed), drawn from
// two lists of its own rather than the session's statistics.
void open_window(Session& s) {
    s.live_graph = s.call_global(shared->Live_Graph, shared->LiveGraph, shared->live_stats_title,
                                 shared->label, shared->icon_path, s.in.initial_balance);
    Ref update = pyxx::attribute(s.live_graph.get(), shared->update_graph.get());
    Ref spins = check(PyList_New(1));
    PyList_SET_ITEM(spins.get(), 0, Py_NewRef(shared->int0.get()));
    Ref balances = check(PyList_New(1));
    PyList_SET_ITEM(balances.get(), 0, Py_NewRef(s.in.initial_balance));
    check(pyxx::call(update.get(), shared->label.get(), spins.get(), balances.get(),
                     shared->int0.get()));
    call_method(s.live_graph.get(), shared->keep_alive);
}

}  // namespace

void set_up(Session& s) {
    Ref max_bets = s.table_query(shared->max_bets);
    Ref five = check(PyLong_FromLong(5));
    s.max_dozen = check(PyObject_GetItem(max_bets.get(), five.get()));
    wait_while_light(s);
    if (s.live_stats()) {
        open_window(s);
    }
}

}  // namespace brindle::live
