// One simulated session over a stake progression, in either number domain.
// The wheel is a callable returning the winning number of one spin (a Ref).
#pragma once

#include "covered.hpp"

#include "../progression.hpp"

#include <utility>

namespace brindle {

template <class D>
using SimulatedProgression = Progression<D, Variant::simulator>;

// What play_session calls after each settled spin; by default nothing.
struct NoObserver {
    template <class P>
    void operator()(const P&) const {}
};

// Plays spins while the continuation guard holds; true when the session
// reached its goal. `after_spin(progression)` sees the state after every spin.
template <class D, class Wheel, class Observer = NoObserver>
bool play_session(SimulatedProgression<D>& progression, Wheel&& spin_wheel, CoveredNumbers& covered,
                  Observer&& after_spin = {}) {
    while (progression.may_continue()) {
        const typename D::Num bet_amount = progression.stake();
        progression.deduct(bet_amount);
        const Ref result = spin_wheel();
        progression.settle(covered.bit(result.get()), bet_amount);
        after_spin(std::as_const(progression));
    }
    return progression.reached_goal();
}

}  // namespace brindle
