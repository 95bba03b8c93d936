// One simulated session over a stake progression, in either number domain.
// The wheel is a callable returning the winning number of one spin (a Ref).
#pragma once

#include "covered.hpp"

#include "../progression.hpp"

namespace brindle {

template <class D>
using SimulatedProgression = Progression<D, Variant::simulator>;

// Plays spins while the continuation guard holds; true when the session
// reached its goal.
template <class D, class Wheel>
bool play_session(SimulatedProgression<D>& progression, Wheel&& spin_wheel,
                  CoveredNumbers& covered) {
    while (progression.may_continue()) {
        const typename D::Num bet_amount = progression.stake();
        progression.deduct(bet_amount);
        const Ref result = spin_wheel();
        if (covered.contains(result.get())) {
            progression.win(bet_amount);
        } else {
            progression.lose(bet_amount);
        }
    }
    return progression.reached_goal();
}

}  // namespace brindle
