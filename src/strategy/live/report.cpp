// The end of a session: the last statistics point, the outcome, storage of
// the record and the statistics, the report e-mail and the window's run.
#include "session.hpp"

namespace brindle::live {

namespace {

// The order of the tests matters. An empty list already counts as reaching the goal, so
// below_rounded_floor(), which reads the first and last entries, runs only while the list has
// some.
Ref outcome(const Session& s) {
    const LiveProgression& p = s.progression;
    if (p.reached_goal()) {
        return pyxx::interned("Won");
    }
    // The second comparison keeps an unchanged balance out of the losses. With balance 100,
    // max_loss 5 and end entries of 2, the bound is 95 + 8 = 103, so 100 is below it and yet falls
    // through to "Tied".
    if (p.below_rounded_floor() && pyxx::compare(p.balance().get(), s.in.initial_balance, Py_NE)) {
        return pyxx::interned("Lost");
    }
    if (pyxx::compare(p.balance().get(), s.in.initial_balance, Py_EQ)) {
        return pyxx::interned("Tied");
    }
    // A stop on max_dozen ends here if the balance has moved; with an unchanged balance it has
    // already returned "Tied".
    return pyxx::interned("Table Limit");
}

// `Velora.format_time(int(end - start))`: the whole seconds the session
// lasted, formatted by the host, the operation looked up first.
Ref total_time(const Session& s) {
    Ref end = s.now();
    Ref format_time = s.operation(shared->format_time);
    Ref elapsed = check(PyNumber_Subtract(end.get(), s.start.get()));
    // Conversion to int drops the fraction: 75.9 seconds become 75.
    Ref seconds = check(PyNumber_Long(elapsed.get()));
    return check(pyxx::call(format_time.get(), seconds));
}

// Today's local date as dd/mm/yyyy.
Ref formatted_date(const Session& s) {
    Ref now = s.call_global(shared->datetime, shared->now);
    Ref date = call_method(now.get(), shared->date);
    return call_method(date.get(), shared->strftime, shared->date_format);
}

Ref record(const Session& s, PyObject* date, PyObject* result, PyObject* time) {
    // A tenth of the goal per entry makes first + last a fifth, and a third of that is goal / 15:
    // the opening per-corner amount, before rounding. A goal of 100 gives 6.67.
    Ref per_corner = check(PyNumber_TrueDivide(s.in.goal, shared->int15.get()));
    Ref field4 = check(pyxx::call(shared->round, per_corner.get(), shared->int2.get()));
    PyObject* fields[] = {date,
                          s.in.casino,
                          shared->display_name.get(),
                          field4.get(),
                          s.in.initial_balance,
                          s.in.goal,
                          s.progression.balance().get(),
                          result,
                          time};
    Ref list = check(PyList_New(9));
    for (Py_ssize_t i = 0; i < 9; ++i) {
        // PyList_SET_ITEM takes over a reference, while fields holds borrowed ones, hence the new
        // reference for each slot.
        PyList_SET_ITEM(list.get(), i, Py_NewRef(fields[i]));
    }
    return list;
}

void send_report(const Session& s, PyObject* result, PyObject* time) {
    Ref send = s.operation(shared->send_email);
    // The empty first slot is scratch space that PY_VECTORCALL_ARGUMENTS_OFFSET lets the callee
    // overwrite. Eleven positional values follow, and the sender comes last as the keyword
    // argument.
    PyObject* argv[] = {nullptr,
                        s.in.casino,
                        s.in.table,
                        s.in.to_addr,
                        result,
                        s.in.currency,
                        s.in.base_unit,
                        s.in.initial_balance,
                        s.progression.balance().get(),
                        s.in.goal,
                        time,
                        shared->display_name.get(),
                        shared->sender.get()};
    check(PyObject_Vectorcall(send.get(), argv + 1, 11 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                              shared->kw_from_addr.get()));
}

}  // namespace

void finish(Session& s) {
    // The counter starts at 1 and grows with each settlement, so after three settled rounds it is
    // 4 and the point is recorded at 3.
    Ref settled = check(PyNumber_Subtract(s.spin.get(), shared->int1.get()));
    check_status(PyList_Append(s.spins.get(), settled.get()));
    check_status(PyList_Append(s.balances.get(), s.progression.balance().get()));
    if (s.live_stats()) {
        call_method(s.window(), shared->update_graph, shared->label, s.spins, s.balances,
                    shared->int0);
        call_method(s.window(), shared->keep_alive);
    }
    // Until here the field held the last winning number; from now on it holds the outcome text.
    s.result = outcome(s);
    Ref time = total_time(s);
    Ref date = formatted_date(s);
    s.velora(shared->save_balance, s.spins);
    s.velora(shared->save_balance, s.balances);
    Ref save_data = s.operation(shared->save_data);
    Ref data = record(s, date.get(), s.result.get(), time.get());
    check(pyxx::call(save_data.get(), data.get()));
    // The e-mail goes out after storage, so a failure while sending leaves the saved record in
    // place.
    send_report(s, s.result.get(), time.get());
    if (s.live_stats()) {
        call_method(s.window(), shared->run);
    }
}

}  // namespace brindle::live
