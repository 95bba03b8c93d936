// The simulator's entry for the percentage's repeated runs.
#pragma once

#include "../progression.hpp"
#include "../shared.hpp"

namespace brindle {

// The three settings the session reads, with the check for the machine-number
// path made once (it depends on their exact types only) and, on that path,
// the session's start.
struct SimulatorSettings {
    PyObject* initial_balance;  // borrowed, like the call's arguments
    PyObject* goal;
    PyObject* max_loss;
    bool machine = false;
    MachineStart<> start = {};

    static SimulatorSettings classify(PyObject* initial_balance, PyObject* goal,
                                      PyObject* max_loss);
};

// Brindle_Daroror_Simulator(*args) for four positional `args` whose last three
// are `settings`: its binding, body and traceback entry. A new reference, or
// nullptr with the error set.
PyObject* run_simulator(PyObject* module, PyObject* const* args, const SimulatorSettings& settings);

}  // namespace brindle
