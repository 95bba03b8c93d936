#include "host_wheel.hpp"

#include "../shared.hpp"

namespace brindle {
namespace {

LookupSlot percentages_slot;
LookupSlot spin_wheel_slot{&percentages_slot};

}  // namespace

// Both names looked up as a spin's own code would; what was found is kept
// past the call only when both lookups came from remembered slots, the only
// ones whose dictionaries report their changes.
void HostWheel::resolve() {
    let_go();
    const std::uint64_t seen = watched_dict_changes;
    Ref percentages = cached_global(percentages_slot, module_, shared->Percentages.get());
    Ref spin_wheel =
        cached_module_attribute(spin_wheel_slot, percentages.get(), shared->spin_wheel.get());
    // Code that a lookup ran (a module __getattr__) may have filled a slot
    // with another value than the one found: only the very values count.
    const bool remembered = percentages_slot.remembers(module_, percentages.get()) &&
                            PyModule_CheckExact(percentages.get()) &&
                            spin_wheel_slot.remembers(percentages.get(), spin_wheel.get());
    percentages_ = std::move(percentages);
    spin_wheel_ = std::move(spin_wheel);
    if (remembered && seen == watched_dict_changes) {
        resolved_at_ = seen;
    }
}

}  // namespace brindle
