// Process-wide values of the strategy module, made during initialisation and
// kept for the life of the process: the built-ins looked up once, interned
// names and a few constant objects.
//
// Each value is one line of a list below; the list yields both the field of
// `Shared` and its creation in make_shared, so adding a host operation is one
// line in BRINDLE_ATTRIBUTES.
#pragma once

#include "../pyxx/ref.hpp"

#include <array>

namespace brindle {

using pyxx::Ref;

inline constexpr const char* module_name = "Brindle_Daroror";

// clang-format off
// Built-ins, looked up once; later rebinding of the built-ins is not seen.
#define BRINDLE_BUILTINS(X) X(print) X(round) X(range) X(max)

// Module-level names, resolved in the module namespace at each use.
#define BRINDLE_GLOBALS(X) \
    X(Velora) X(time) X(datetime) X(Percentages) X(random) X(Live_Graph) \
    X(choose_random_couples) X(Brindle_Daroror_Simulator) X(Brindle_Daroror_Percentage)

// Attribute names of host and interpreter operations.
#define BRINDLE_ATTRIBUTES(X) \
    X(choice) X(sleep) X(now) X(date) X(strftime) \
    X(max_bets) X(is_light) X(mute) X(speak_message) \
    X(can_I_bet) X(find_best_combination) X(click_at_base_unit) X(click_on_square) \
    X(bet_time_closed) X(result_check) X(format_time) \
    X(save_balance) X(save_data) X(send_email) \
    X(get_base_units) X(spin_wheel) \
    X(LiveGraph) X(update_graph) X(keep_alive) X(run) \
    X(items) X(index) X(from_addr)

// Interned texts whose field name differs from the text.
#define BRINDLE_TEXTS(X) \
    X(time_fn, "time") \
    X(yes, "yes") \
    X(no, "no") \
    X(label, "Brindle corners") \
    X(display_name, "Brindle Raduroz") \
    X(date_format, "%d/%m/%Y") \
    X(live_stats_title, "Live Stats") \
    X(icon_path, "assets/Velora_logo.ico") \
    X(wait_percentage, "Please wait while calculating the probability ...") \
    X(wait_base_unit, "Please wait while calculating the optimal base unit ...")

// Numeric constants: the field and the C API call that makes the object.
#define BRINDLE_NUMBERS(X) \
    X(int0, PyLong_FromLong(0)) \
    X(int1, PyLong_FromLong(1)) \
    X(int2, PyLong_FromLong(2)) \
    X(int3, PyLong_FromLong(3)) \
    X(int4, PyLong_FromLong(4)) \
    X(int7, PyLong_FromLong(7)) \
    X(int10, PyLong_FromLong(10)) \
    X(int15, PyLong_FromLong(15)) \
    X(float0, PyFloat_FromDouble(0.0)) \
    X(sleep_click, PyFloat_FromDouble(0.01))
// clang-format on

struct Shared {
#define BRINDLE_FIELD(name, ...) Ref name;
    BRINDLE_BUILTINS(BRINDLE_FIELD)
    BRINDLE_GLOBALS(BRINDLE_FIELD)
    BRINDLE_ATTRIBUTES(BRINDLE_FIELD)
    BRINDLE_TEXTS(BRINDLE_FIELD)
    BRINDLE_NUMBERS(BRINDLE_FIELD)
#undef BRINDLE_FIELD

    // ("from_addr",): the keyword names of the send_email call.
    Ref kw_from_addr;
    // The report's sender address, a build setting.
    Ref sender;

    // The twelve couples of the corner catalogue, in catalogue order
    // (group k holds couples 2k and 2k + 1), shared by every session.
    std::array<Ref, 12> couples;
};

// Set once the module has initialised; read by the functions.
extern const Shared* shared;

// Fills a new Shared, looking up the built-ins (NameError when one is missing).
Shared make_shared(PyObject* builtins);
void publish_shared(Shared&& s);

}  // namespace brindle
