// Brindle_Daroror_Simulator: one session against the host's simulated wheel.
#include "simulator.hpp"
#include "lookup_cache.hpp"
#include "session.hpp"

#include "../functions.hpp"
#include "../numbers.hpp"

#include "../../pyxx/globals.hpp"

namespace brindle {
namespace {

const pyxx::FunctionInfo<4> info{
    {"Brindle_Daroror_Simulator", {"base_unit", "initial_balance", "goal", "max_loss"}},
    "Brindle_Daroror.Brindle_Daroror_Simulator",
    traceback_file,
    __LINE__,
};

// Percentages.spin_wheel(), both names resolved anew at every spin.
LookupSlot percentages_slot;
LookupSlot spin_wheel_slot{&percentages_slot};

struct HostWheel {
    PyObject* module;
    Ref operator()() const {
        const Ref percentages = cached_global(percentages_slot, module, shared->Percentages.get());
        const Ref spin_wheel =
            cached_module_attribute(spin_wheel_slot, percentages.get(), shared->spin_wheel.get());
        return pyxx::check(PyObject_CallNoArgs(spin_wheel.get()));
    }
};

// base_unit is accepted and never read.
Ref simulate(PyObject* module, const SimulatorSettings& s) {
    CoveredNumbers covered;
    const HostWheel wheel{module};
    bool reached = false;
    if (s.machine) {
        SimulatedProgression<MachineNumbers> progression(s.start);
        reached = play_session(progression, wheel, covered);
    } else {
        SimulatedProgression<PyNumbers> progression(Ref::borrow(s.initial_balance),
                                                    Ref::borrow(s.goal), Ref::borrow(s.max_loss));
        reached = play_session(progression, wheel, covered);
    }
    return Ref::borrow(reached ? shared->yes.get() : shared->no.get());
}

}  // namespace

SimulatorSettings SimulatorSettings::classify(PyObject* initial_balance, PyObject* goal,
                                              PyObject* max_loss) {
    SimulatorSettings s{initial_balance, goal, max_loss};
    double b = 0, g = 0, m = 0;
    s.machine = MachineNumbers::from_object(initial_balance, b) &&
                MachineNumbers::from_object(goal, g) && MachineNumbers::from_object(max_loss, m);
    if (s.machine) {
        s.start = MachineStart<>(b, g, m);
    }
    return s;
}

PyObject* simulator(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(info, module, args, nargsf, kwnames, [](PyObject* m, const auto& a) {
        return simulate(m, SimulatorSettings::classify(a[1], a[2], a[3]));
    });
}

PyObject* run_simulator(PyObject* module, PyObject* const* args,
                        const SimulatorSettings& settings) {
    return pyxx::run_function(
        info, module, args, 4, nullptr,
        [&settings](PyObject* m, const auto&) { return simulate(m, settings); });
}

}  // namespace brindle
