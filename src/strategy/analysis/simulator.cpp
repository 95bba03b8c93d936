// Brindle_Daroror_Simulator: one session against the host's simulated wheel.
#include "simulator.hpp"

#include "../functions.hpp"

#include "../../pyxx/globals.hpp"

namespace brindle {

const pyxx::FunctionInfo<4> simulator_info{
    {"Brindle_Daroror_Simulator", {"base_unit", "initial_balance", "goal", "max_loss"}},
    "Brindle_Daroror.Brindle_Daroror_Simulator",
    traceback_file,
    __LINE__,
};

SimulatorSettings SimulatorSettings::classify(PyObject* initial_balance, PyObject* goal,
                                              PyObject* max_loss) {
    SimulatorSettings s{initial_balance, goal, max_loss, false, {}, std::nullopt};
    double b = 0, g = 0, m = 0;
    // All three must convert: the first that does not ends the chain and leaves machine false, and
    // the session then runs on the Python objects themselves.
    s.machine = MachineNumbers::from_object(initial_balance, b) &&
                MachineNumbers::from_object(goal, g) && MachineNumbers::from_object(max_loss, m);
    if (s.machine) {
        s.start = MachineStart<>(b, g, m);
        // Worked out from the start in doubles, so quarters are present only when machine is true;
        // simulate tries them before the doubles.
        s.quarters = quarter_start(s.start);
    }
    return s;
}

PyObject* simulator(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(
        simulator_info, module, args, nargsf, kwnames, [](PyObject* m, const auto& a) {
            // The wheel and the covered numbers last for this one call, so the references the
            // wheel holds are released when it ends, also by a throw.
            HostWheel wheel(m);
            CoveredNumbers covered;
            const bool reached =
                simulate(SimulatorSettings::classify(a[1], a[2], a[3]), wheel, covered);
            return Ref::borrow(outcome_text(reached));
        });
}

}  // namespace brindle
