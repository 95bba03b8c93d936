// The simulator's entry for the percentage's repeated runs.
#pragma once

#include "../progression.hpp"
#include "../quarters.hpp"
#include "../shared.hpp"

#include "../../pyxx/function.hpp"

#include <optional>

namespace brindle {

// The three settings the session reads, with the check for the machine-number
// path made once (it depends on their exact types only) and, on that path,
// the session's start in doubles and, where every amount is a whole quarter,
// in quarters, which give the same values bit for bit with integer steps.
struct SimulatorSettings {
    PyObject* initial_balance;  // borrowed, like the call's arguments
    PyObject* goal;
    PyObject* max_loss;
    bool machine = false;
    MachineStart<> start = {};
    std::optional<MachineStart<Quarters>> quarters;

    static SimulatorSettings classify(PyObject* initial_balance, PyObject* goal,
                                      PyObject* max_loss);
};

class HostWheel;
class CoveredNumbers;

// Brindle_Daroror_Simulator(base_unit, *settings) called from `site`,
// spinning `wheel` and telling wins by `covered` (both of which the caller
// may keep for the next session): its body and traceback entry. A new
// reference, or nullptr with the error set.
PyObject* run_simulator(const pyxx::CallSite& site, PyObject* module,
                        const SimulatorSettings& settings, HostWheel& wheel,
                        CoveredNumbers& covered);

}  // namespace brindle
