#include "exact.hpp"

#include "search/frontier.hpp"

#include <span>

namespace brindle::odds {

namespace {

using search::Frontier;
using search::StateKey;
using search::Weight;
using Session = Progression<Numbers, Variant::simulator>;

StateKey key_of(const Session& p) {
    const auto& list = p.entries();
    return {std::span<const double>(list.begin(), list.size()), p.balance(), 0};
}

}  // namespace

ExactOdds exact_simulated(const Settings& s, const WinChance& chance, const ExactLimits& limits,
                          const std::function<bool(std::uint64_t)>& progress) {
    const MachineStart<Numbers> start(s.balance, s.goal, s.max_loss);
    const Weight win = Weight::ratio(chance.won, chance.out_of);
    const Weight loss = Weight::ratio(chance.out_of - chance.won, chance.out_of);
    Session p(start);
    Frontier<Weight> frontier(key_of(p), Weight(1.0));
    ExactOdds out;
    std::uint64_t next_report = 0;
    const auto stop = [&](ExactStop why) {
        out.stop = why;
        out.peak_bytes = frontier.peak_bytes();
        return out;
    };
    while (!frontier.empty()) {
        if (out.spins_followed >= limits.max_spins) {
            return stop(ExactStop::spins);
        }
        const auto& now = frontier.now();
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (out.states + i >= next_report) {
                if (progress && progress(out.states + i)) {
                    return stop(ExactStop::cancelled);
                }
                next_report = out.states + i + progress_states;
                if (out.states + i > limits.max_states) {
                    return stop(ExactStop::states);
                }
                if (frontier.bytes() > limits.max_bytes) {
                    return stop(ExactStop::bytes);
                }
            }
            const auto& r = now[i];
            const Weight& m = r.value;
            const std::span<const double> entries = now.entries(r);
            p.resume(r.balance, entries);
            if (!p.may_continue()) {
                if (p.reached_goal()) {
                    out.probability += m;
                }
                out.result += m * Weight::difference(r.balance, s.balance);
                continue;
            }
            const double bet = p.stake();
            if (!(bet > 0)) {
                return stop(ExactStop::cycle);  // the list can empty and refill at no cost
            }
            out.staked += m * bet;
            out.spins += m;
            p.deduct(bet);
            p.win(bet);
            frontier.add(key_of(p), m * win);
            p.resume(r.balance, entries);
            p.deduct(bet);
            p.lose(bet);
            frontier.add(key_of(p), m * loss);
        }
        out.states += now.size();
        ++out.spins_followed;
        if (out.states > limits.max_states) {
            return stop(ExactStop::states);
        }
        if (frontier.bytes() > limits.max_bytes) {
            return stop(ExactStop::bytes);
        }
        frontier.advance();
    }
    return stop(ExactStop::done);
}

}  // namespace brindle::odds
