// Brindle_Daroror_Percentage: the share of 10000 simulated sessions that
// reach the goal.
#include "covered.hpp"
#include "host_wheel.hpp"
#include "lookup_cache.hpp"
#include "simulator.hpp"

#include "../functions.hpp"
#include "../shared.hpp"

#include "../../pyxx/globals.hpp"

#include <cstdint>

namespace brindle {
namespace {

using pyxx::check;

const pyxx::FunctionInfo<6> info{
    {"Brindle_Daroror_Percentage",
     {"base_unit", "initial_balance", "goal", "max_loss", "username", "quiet"}},
    "Brindle_Daroror.Brindle_Daroror_Percentage",
    traceback_file,
    __LINE__,
};

constexpr long repetition = 10000;
constexpr long signal_interval = 16;

LookupSlot simulator_slot;

// `result = result + (ret == "yes")`, starting from the int 0. While every
// comparison gives True or False the count is kept as a machine integer
// (int + bool is an int); any other comparison result switches to the
// interpreter's addition from the count reached so far.
class Count {
public:
    void add_outcome(PyObject* ret) {
        if (!generic_ && (ret == shared->yes.get() || ret == shared->no.get())) {
            count_ += ret == shared->yes.get() ? 1 : 0;  // the text itself: True or False
            return;
        }
        Ref equal = ret == shared->yes.get() ? Ref::borrow(Py_True)
                    : ret == shared->no.get()
                        ? Ref::borrow(Py_False)
                        : check(PyObject_RichCompare(ret, shared->yes.get(), Py_EQ));
        if (!generic_ && (equal.get() == Py_True || equal.get() == Py_False)) {
            count_ += equal.get() == Py_True ? 1 : 0;
            return;
        }
        if (!generic_) {
            generic_ = check(PyLong_FromLong(count_));
        }
        generic_ = check(PyNumber_Add(generic_.get(), equal.get()));
    }

    Ref value() const { return generic_ ? generic_ : check(PyLong_FromLong(count_)); }

    // Whether the count is still a machine integer: adding to it, and
    // working the percentage out of it, run no Python code.
    bool native() const { return !generic_; }

private:
    long count_ = 0;
    Ref generic_;
};

// The module's own simulator function object: calling its C entry directly
// is what the call protocol would do with it.
bool is_own_simulator(PyObject* f) {
    return PyCFunction_Check(f) &&
           PyCFunction_GET_FUNCTION(f) ==
               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(simulator)) &&
           PyCFunction_GET_FLAGS(f) == (METH_FASTCALL | METH_KEYWORDS);
}

// `Brindle_Daroror_Simulator` as each run looks it up, held for the run's
// call. As the host wheel does (host_wheel.hpp), it is kept from one run to
// the next while the module's namespace is unchanged, and let go before the
// next lookup or any other Python code when it is not.
class SimulatorLookup {
public:
    explicit SimulatorLookup(PyObject* module) : module_(module) {}

    PyObject* get() {
        if (resolved_at_ != watched_dict_changes) {
            resolve();
        }
        return simulator_.get();
    }
    bool own() const { return own_; }
    // Whether the last lookup still stands, so that the next one would find
    // the same with no code run.
    bool still_found() const { return resolved_at_ == watched_dict_changes; }

    void let_go() {
        simulator_ = Ref();
        resolved_at_ = never;
    }

private:
    static constexpr std::uint64_t never = UINT64_MAX;

    void resolve() {
        let_go();
        const std::uint64_t seen = watched_dict_changes;
        simulator_ =
            cached_global(simulator_slot, module_, shared->Brindle_Daroror_Simulator.get());
        own_ = is_own_simulator(simulator_.get());
        if (simulator_slot.remembers(module_, simulator_.get()) && seen == watched_dict_changes) {
            resolved_at_ = seen;
        }
    }

    PyObject* module_;
    Ref simulator_;
    bool own_ = false;
    std::uint64_t resolved_at_ = never;
};

Ref run_percentage(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                   PyObject* max_loss, PyObject* quiet) {
    if (!pyxx::truth(quiet)) {
        check(pyxx::call(shared->print.get(), shared->wait_percentage.get()));
    }
    Count result;
    PyObject* const argv[4] = {base_unit, initial_balance, goal, max_loss};
    const SimulatorSettings settings = SimulatorSettings::classify(initial_balance, goal, max_loss);
    // What every run of the module's own simulator shares: the place it is
    // called from, the wheel and the covered numbers.
    const pyxx::CallSite site;
    HostWheel wheel(module);
    CoveredNumbers covered;
    SimulatorLookup simulator(module);
    for (long i = 0; i < repetition;) {
        // A host wheel written in C runs no bytecode between spins, so nothing
        // else would notice Ctrl-C until all the runs are done. Every 16th run
        // (some 130 spins, microseconds apart) is as prompt for a person and
        // keeps the check's thread-state lookup out of most runs. A signal
        // handler is Python code, so nothing a run looked up is held over it.
        if (i % signal_interval == 0) {
            wheel.let_go();
            simulator.let_go();
            pyxx::check_status(PyErr_CheckSignals());
        }
        PyObject* sim = simulator.get();
        PyObject* self = simulator.own() ? PyCFunction_GET_SELF(sim) : nullptr;
        if (self == module) {
            // The module's own simulator, run after run up to the next signal
            // check while its lookup stands and the count runs no code of its
            // own (else each run is added before the next one starts).
            SessionResults row;
            const int n =
                result.native() ? static_cast<int>(signal_interval - i % signal_interval) : 1;
            const auto go_on = [&simulator] { return simulator.still_found(); };
            check(run_simulator_calls(site, self, settings, wheel, covered, n, go_on, row));
            if (!result.native()) {
                wheel.let_go();
                simulator.let_go();
            }
            for (int k = 0; k < row.runs; ++k) {
                result.add_outcome(outcome_text(((row.reached >> k) & 1U) != 0));
            }
            i += row.runs;
            continue;
        }
        // Any other callable may run Python code, and so may comparing and
        // adding what it returns: nothing looked up is held over either, as
        // the call's own references would not be.
        wheel.let_go();
        Ref ret;
        if (self != nullptr) {
            HostWheel its_wheel(self);
            SessionResults row;
            check(run_simulator_calls(
                site, self, settings, its_wheel, covered, 1, [] { return false; }, row));
            ret = Ref::borrow(outcome_text(row.reached != 0));
        } else {
            ret = check(PyObject_Vectorcall(sim, argv, 4, nullptr));
        }
        simulator.let_go();
        result.add_outcome(ret.get());
        ++i;
    }
    // The count's own arithmetic may run Python code.
    wheel.let_go();
    simulator.let_go();
    Ref hundred = check(PyLong_FromLong(100));
    Ref repetitions = check(PyLong_FromLong(repetition));
    Ref scaled = check(PyNumber_Multiply(result.value().get(), hundred.get()));
    Ref share = check(PyNumber_TrueDivide(scaled.get(), repetitions.get()));
    return check(pyxx::call(shared->round.get(), share.get(), shared->int2.get()));
}

}  // namespace

PyObject* percentage(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(info, module, args, nargsf, kwnames, [](PyObject* m, const auto& a) {
        // username (a[4]) is accepted and never read.
        return run_percentage(m, a[0], a[1], a[2], a[3], a[5]);
    });
}

}  // namespace brindle
