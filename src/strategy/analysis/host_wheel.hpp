// The host's simulated wheel as the simulated session spins it:
// `Percentages.spin_wheel()`, both names resolved anew at every spin, and
// `Percentages` and the callable held for the call, so that a wheel that
// unbinds either cannot free it under the call.
//
// What a spin resolved stands while the dictionaries it was found in are
// unchanged (lookup_cache.hpp) and `Percentages` is still a plain module, so
// the wheel keeps both references from one spin to the next instead of
// looking them up and taking them again. Those dictionaries hold the same two
// objects meanwhile, so keeping them changes no object's lifetime. Both are
// let go right after the call, as a spin's own references would be, when
// that is not so or may not stay so until the next spin: after a call that
// changed a watched dictionary, after a lookup that no slot remembers (a
// module `__getattr__`, a name from the builtins), and when the result is
// anything but an exact int (whose test and release run no Python code). A
// caller that runs any other Python code between spins lets the wheel go
// first.
#pragma once

#include "lookup_cache.hpp"

#include <cstdint>

namespace brindle {

class HostWheel {
public:
    explicit HostWheel(PyObject* module) : module_(module) {}
    HostWheel(const HostWheel&) = delete;
    HostWheel& operator=(const HostWheel&) = delete;
    ~HostWheel() { let_go(); }

    // One spin: the wheel's result (a new reference), or a throw.
    Ref operator()() {
        if (resolved_at_ != watched_dict_changes || !PyModule_CheckExact(percentages_.get())) {
            resolve();
        }
        Ref result = Ref::steal(PyObject_CallNoArgs(spin_wheel_.get()));
        if (!result || resolved_at_ != watched_dict_changes || !PyLong_CheckExact(result.get())) {
            let_go();
        }
        return pyxx::check(std::move(result));
    }

    // Before other Python code runs: the next spin looks both up again. The
    // callable goes first, then the module, in the order a spin's own
    // references would go.
    void let_go() {
        spin_wheel_ = Ref();
        percentages_ = Ref();
        resolved_at_ = never;
    }

private:
    static constexpr std::uint64_t never = UINT64_MAX;  // a count never reached

    void resolve();

    PyObject* module_;  // the strategy's own module
    Ref percentages_;
    Ref spin_wheel_;
    std::uint64_t resolved_at_ = never;  // the change count the two were resolved at
};

}  // namespace brindle
