// State of one live session and the calls it makes through module-level
// names. Every host or interpreter operation is fetched anew at each call, so
// a replaced `Velora`, `time` or window method is honoured from its next use.
#pragma once

#include "../progression.hpp"
#include "../shared.hpp"

#include "../../pyxx/globals.hpp"

#include <source_location>

namespace brindle::live {

using pyxx::check;
using pyxx::check_status;
using pyxx::truth;

// The call arguments, borrowed from the caller for the length of the call.
struct Settings {
    PyObject *casino, *table, *currency, *base_unit, *initial_balance, *goal, *max_loss, *to_addr,
        *version, *liveStats;
};

using LiveProgression = Progression<PyNumbers, Variant::live>;

// An operation name together with the statement that uses it, so that a
// failure is reported at the caller's line.
struct Op {
    PyObject* name;
    std::source_location loc;
    Op(const Ref& n, std::source_location l = std::source_location::current())  // NOLINT
        : name(n.get()), loc(l) {}
};

// `obj.<op>(args...)`.
template <class... A>
Ref call_method(PyObject* obj, Op op, const A&... args) {
    Ref fn = pyxx::attribute(obj, op.name, op.loc);
    return check(pyxx::call(fn.get(), args...), op.loc);
}

struct Session {
    Session(PyObject* module, const Settings& settings);

    PyObject* const module;
    const Settings in;

    Ref start;
    LiveProgression progression;  // balance and Labouchere list
    Ref squares;
    Ref spin;
    Ref spins, balances;
    Ref max_dozen;
    Ref live_graph;  // set only when liveStats was truthy at set-up

    // Round state left by the last bet placement.
    Ref unit_counts_dict, bet_amount, squares_bet, numbers_bet;
    // A bet placed since the start or the last settlement. A round-over
    // signal without one has nothing to settle and is ignored; without this
    // a repeated signal would settle the same bet twice.
    bool bet_to_settle = false;
    Ref result;

    // `<global>.<op>(args...)`, the global looked up in the module namespace.
    // The arguments are values already at hand: the operation is looked up
    // first only where an argument is computed (see operation()).
    template <class... A>
    Ref call_global(const Ref& global, Op op, const A&... args) const {
        Ref owner = pyxx::global_name(module, global.get(), op.loc);
        return call_method(owner.get(), op, args...);
    }
    // `<global>(args...)`.
    template <class... A>
    Ref call_name(Op global, const A&... args) const {
        Ref fn = pyxx::global_name(module, global.name, global.loc);
        return check(pyxx::call(fn.get(), args...), global.loc);
    }
    template <class... A>
    Ref velora(Op op, const A&... args) const {
        return call_global(shared->Velora, op, args...);
    }
    // `Velora.<op>` alone, for a call whose arguments are computed after the
    // lookup, as the interpreter evaluates a call.
    Ref operation(Op op) const {
        Ref velora = pyxx::global_name(module, shared->Velora.get(), op.loc);
        return pyxx::attribute(velora.get(), op.name, op.loc);
    }
    // Velora.<op>(casino, table), the shape of every table query.
    Ref table_query(Op op) const { return velora(op, in.casino, in.table); }

    void sleep(const Ref& seconds,
               std::source_location loc = std::source_location::current()) const {
        call_global(shared->time, Op(shared->sleep, loc), seconds);
    }
    Ref now(std::source_location loc = std::source_location::current()) const {
        return call_global(shared->time, Op(shared->time_fn, loc));
    }
    bool live_stats(std::source_location loc = std::source_location::current()) const {
        return truth(in.liveStats, loc);
    }
    // The window, as the local it is: unbound unless it was opened at set-up.
    PyObject* window(std::source_location loc = std::source_location::current()) const;
};

// Set-up after the state: the table limit, the light wait and the window.
void set_up(Session& s);
// The point recorded at the start of every betting step, then the bet.
void statistics_point(Session& s);
void place_bet(Session& s);
void settle(Session& s);
// The last point, the outcome, storage, the report and the window's run.
void finish(Session& s);

}  // namespace brindle::live
