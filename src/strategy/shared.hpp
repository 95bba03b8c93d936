// Process-wide values of the strategy module, made during initialisation and
// kept for the life of the process: the built-ins looked up once, interned
// names and a few constant objects.
#pragma once

#include "../pyxx/ref.hpp"

#include <array>

namespace brindle {

using pyxx::Ref;

inline constexpr const char* module_name = "Brindle_Daroror";

struct Shared {
    // Built-ins, looked up once; later rebinding of the built-ins is not seen.
    Ref print, round, range, max;

    // Module-level names resolved at each use.
    Ref Velora, time, datetime, Percentages, random, Live_Graph;
    Ref choose_random_couples, Brindle_Daroror_Simulator, Brindle_Daroror_Percentage;

    // Attribute names of host and interpreter operations.
    Ref choice, sleep, time_fn, now, date, strftime;
    Ref max_bets, is_light, mute, speak_message, can_I_bet, find_best_combination,
        click_at_base_unit, click_on_square, bet_time_closed, result_check, format_time,
        save_balance, save_data, send_email, get_base_units, spin_wheel;
    Ref LiveGraph, update_graph, keep_alive, run, items, index, from_addr;

    // Constant objects.
    Ref int0, int1, int2, int3, int4, int7, int10, int15, sleep_click, yes, no, float0;
    Ref label, display_name, date_format, live_stats_title, icon_path, kw_from_addr;
    Ref sender, wait_percentage, wait_base_unit;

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
