// The simulated session, and the simulator's entry for the percentage's
// repeated runs, here whole so that the percentage's loop takes the session
// in with no call between them.
#pragma once

#include "covered.hpp"
#include "host_wheel.hpp"
#include "session.hpp"

#include "../numbers.hpp"
#include "../progression.hpp"
#include "../quarters.hpp"
#include "../shared.hpp"

#include "../../pyxx/function.hpp"

#include <cstdint>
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

// Brindle_Daroror_Simulator's name, signature and traceback entry.
extern const pyxx::FunctionInfo<4> simulator_info;

// One session of the simulator: whether it reached its goal.
// base_unit is accepted and never read.
inline bool simulate(const SimulatorSettings& s, HostWheel& wheel, CoveredNumbers& covered) {
    if (s.quarters) {
        SimulatedProgression<Quarters> progression(*s.quarters);
        return play_session(progression, wheel, covered);
    }
    if (s.machine) {
        SimulatedProgression<MachineNumbers> progression(s.start);
        return play_session(progression, wheel, covered);
    }
    // The number types' own operations may run Python code between spins,
    // so the wheel's references go after every call, as a spin's own would.
    const auto spin_and_let_go = [&wheel] {
        Ref result = wheel();
        wheel.let_go();
        return result;
    };
    SimulatedProgression<PyNumbers> progression(Ref::borrow(s.initial_balance), Ref::borrow(s.goal),
                                                Ref::borrow(s.max_loss));
    return play_session(progression, spin_and_let_go, covered);
}

// What a session returns: "yes" when it reached its goal, else "no".
inline PyObject* outcome_text(bool reached) {
    return reached ? shared->yes.get() : shared->no.get();
}

// The results of calls in a row: call k gave "yes" when bit k is set.
struct SessionResults {
    static constexpr int max_runs = 64;
    int runs = 0;
    std::uint64_t reached = 0;
};

// Up to `n` (at most SessionResults::max_runs) calls in a row of
// Brindle_Daroror_Simulator(base_unit, *settings) from `site`, the second and
// later ones only while `go_on()` holds, spinning `wheel` and telling wins by
// `covered` (both of which the caller may keep for later calls). Between the
// calls of a row no Python code runs, so one boundary serves them all: the
// thread's depth is the same at each call's start, and a failing call adds
// the one traceback entry of its own. Py_None, or nullptr with the error set
// (`out` then counts the calls that returned).
template <class GoOn>
PyObject* run_simulator_calls(const pyxx::CallSite& site, PyObject* module,
                              const SimulatorSettings& settings, HostWheel& wheel,
                              CoveredNumbers& covered, int n, GoOn&& go_on, SessionResults& out) {
    return pyxx::run_function_at(simulator_info, site, module, [&](PyObject*) {
        for (int k = 0; k < n && (k == 0 || go_on()); ++k) {
            const bool reached = simulate(settings, wheel, covered);
            out.reached |= static_cast<std::uint64_t>(reached) << k;
            ++out.runs;
        }
        return Ref::borrow(Py_None);
    });
}

}  // namespace brindle
