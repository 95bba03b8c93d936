#include "shared.hpp"

#include "../pyxx/globals.hpp"

#ifndef BRINDLE_REPORT_SENDER
#error "BRINDLE_REPORT_SENDER must be defined by the build"
#endif

namespace brindle {

using pyxx::check;
using pyxx::interned;

const Shared* shared = nullptr;

namespace {

Ref builtin(PyObject* builtins, const char* name) {
    Ref key = interned(name);
    PyObject* value = PyDict_GetItemWithError(builtins, key.get());  // borrowed
    if (value == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", key.get());
        }
        pyxx::raise_here();
    }
    return Ref::borrow(value);
}

Ref integer(long v) { return check(PyLong_FromLong(v)); }

}  // namespace

Shared make_shared(PyObject* builtins) {
    Shared s;
    s.print = builtin(builtins, "print");
    s.round = builtin(builtins, "round");
    s.range = builtin(builtins, "range");
    s.max = builtin(builtins, "max");

    s.Velora = interned("Velora");
    s.time = interned("time");
    s.datetime = interned("datetime");
    s.Percentages = interned("Percentages");
    s.random = interned("random");
    s.Live_Graph = interned("Live_Graph");
    s.choose_random_couples = interned("choose_random_couples");
    s.Brindle_Daroror_Simulator = interned("Brindle_Daroror_Simulator");
    s.Brindle_Daroror_Percentage = interned("Brindle_Daroror_Percentage");

    s.choice = interned("choice");
    s.sleep = interned("sleep");
    s.time_fn = interned("time");
    s.now = interned("now");
    s.date = interned("date");
    s.strftime = interned("strftime");
    s.max_bets = interned("max_bets");
    s.is_light = interned("is_light");
    s.mute = interned("mute");
    s.speak_message = interned("speak_message");
    s.can_I_bet = interned("can_I_bet");
    s.find_best_combination = interned("find_best_combination");
    s.click_at_base_unit = interned("click_at_base_unit");
    s.click_on_square = interned("click_on_square");
    s.bet_time_closed = interned("bet_time_closed");
    s.result_check = interned("result_check");
    s.format_time = interned("format_time");
    s.save_balance = interned("save_balance");
    s.save_data = interned("save_data");
    s.send_email = interned("send_email");
    s.get_base_units = interned("get_base_units");
    s.spin_wheel = interned("spin_wheel");
    s.LiveGraph = interned("LiveGraph");
    s.update_graph = interned("update_graph");
    s.keep_alive = interned("keep_alive");
    s.run = interned("run");
    s.items = interned("items");
    s.index = interned("index");
    s.from_addr = interned("from_addr");

    s.int0 = integer(0);
    s.int1 = integer(1);
    s.int2 = integer(2);
    s.int3 = integer(3);
    s.int4 = integer(4);
    s.int7 = integer(7);
    s.int10 = integer(10);
    s.int15 = integer(15);
    s.sleep_click = check(PyFloat_FromDouble(0.01));
    s.float0 = check(PyFloat_FromDouble(0.0));
    s.yes = interned("yes");
    s.no = interned("no");
    s.label = interned("Brindle corners");
    s.display_name = interned("Brindle Raduroz");
    s.date_format = interned("%d/%m/%Y");
    s.live_stats_title = interned("Live Stats");
    s.icon_path = interned("assets/Velora_logo.ico");
    s.kw_from_addr = check(PyTuple_Pack(1, s.from_addr.get()));
    s.sender = check(PyUnicode_FromString(BRINDLE_REPORT_SENDER));
    s.wait_percentage = interned("Please wait while calculating the probability ...");
    s.wait_base_unit = interned("Please wait while calculating the optimal base unit ...");
    for (std::size_t k = 0; k < 6; ++k) {
        const long base = 6 * static_cast<long>(k);
        s.couples[2 * k] = check(Py_BuildValue("(ll)", base + 1, base + 5));
        s.couples[2 * k + 1] = check(Py_BuildValue("(ll)", base + 2, base + 6));
    }
    return s;
}

void publish_shared(Shared&& s) {
    // Deliberately never freed: it must outlive every call, and releasing
    // references from a static destructor would run after finalisation.
    shared = new Shared(std::move(s));
}

}  // namespace brindle
