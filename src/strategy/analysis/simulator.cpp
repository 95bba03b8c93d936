// Brindle_Daroror_Simulator: one session against the host's simulated wheel.
#include "simulator.hpp"
#include "host_wheel.hpp"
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

// base_unit is accepted and never read.
Ref simulate(const SimulatorSettings& s, HostWheel& wheel, CoveredNumbers& covered) {
    bool reached = false;
    if (s.quarters) {
        SimulatedProgression<Quarters> progression(*s.quarters);
        reached = play_session(progression, wheel, covered);
    } else if (s.machine) {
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
    SimulatorSettings s{initial_balance, goal, max_loss, false, {}, std::nullopt};
    double b = 0, g = 0, m = 0;
    s.machine = MachineNumbers::from_object(initial_balance, b) &&
                MachineNumbers::from_object(goal, g) && MachineNumbers::from_object(max_loss, m);
    if (s.machine) {
        s.start = MachineStart<>(b, g, m);
        s.quarters = quarter_start(s.start);
    }
    return s;
}

PyObject* simulator(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(info, module, args, nargsf, kwnames, [](PyObject* m, const auto& a) {
        HostWheel wheel(m);
        CoveredNumbers covered;
        return simulate(SimulatorSettings::classify(a[1], a[2], a[3]), wheel, covered);
    });
}

PyObject* run_simulator(const pyxx::CallSite& site, PyObject* module,
                        const SimulatorSettings& settings, HostWheel& wheel,
                        CoveredNumbers& covered) {
    return pyxx::run_function_at(info, site, module,
                                 [&](PyObject*) { return simulate(settings, wheel, covered); });
}

}  // namespace brindle
