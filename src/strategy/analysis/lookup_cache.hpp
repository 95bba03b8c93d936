// Name lookups of the simulation loop, remembered while their dictionary is
// unchanged.
//
// The simulator resolves `Percentages` and its `spin_wheel` at every spin and
// the percentage resolves the simulator at every run. A lookup of an interned
// name in a dictionary that has not changed since gives the same value, so a
// slot keeps the module the lookup was made in, its dictionary and the value
// found, and a dictionary watcher forgets all three at the first change of
// that dictionary (any insertion, deletion, clear or its deallocation),
// before the change takes effect. A remembered lookup is then one pointer
// compare, with no call.
//
// A module object keeps its dictionary for life, so the same module means the
// same dictionary while the module lives. A slot keyed by a module that
// another slot's value holds (`Percentages`, held by the strategy's own
// namespace) names that slot as its parent: it is filled only while the
// parent holds that very module, and forgotten with the parent, so a freed
// module whose address comes back for another module is never taken for it.
// The strategy's own module lives as long as the process.
//
// The watcher also counts the lookups it makes forget: a caller that
// resolved names through remembered slots may go on using what it found,
// with no lookup at all, while the count stays where it was.
#pragma once

#include "../shared.hpp"

#include "../../pyxx/globals.hpp"

#include <cstdint>

namespace brindle {

// Changes so far that made a remembered lookup forgotten.
extern std::uint64_t watched_dict_changes;

class LookupSlot {
public:
    constexpr LookupSlot() = default;
    constexpr explicit LookupSlot(const LookupSlot* parent) : parent_(parent) {}
    LookupSlot(const LookupSlot&) = delete;
    LookupSlot& operator=(const LookupSlot&) = delete;

    // module.__dict__[name] (borrowed) for a module object, or nullptr when
    // the name is absent; throws on a lookup error.
    PyObject* lookup(PyObject* module, PyObject* name) {
        return module == module_ ? value_ : lookup_uncached(module, name);
    }

    // Whether the slot remembers a lookup made in `module` that found `value`.
    bool remembers(PyObject* module, PyObject* value) const {
        return module != nullptr && module_ == module && value_ == value;
    }

    // At a change of `dict` (`event` to the entry of `key`, or to the whole
    // dictionary when `key` is nullptr), before it takes effect: forgets the
    // lookup unless the change leaves it as it was. True when it forgot it.
    bool forget(PyDict_WatchEvent event, PyObject* dict, PyObject* key) {
        if (module_ == nullptr) {
            return false;
        }
        const bool parent_forgot = parent_ != nullptr && parent_->module_ == nullptr;
        if (!parent_forgot && (dict != dict_ || sets_another_entry(event, key))) {
            return false;
        }
        module_ = dict_ = value_ = name_ = nullptr;
        return true;
    }

private:
    PyObject* lookup_uncached(PyObject* module, PyObject* name);

    // A new value for an existing entry whose key is a text other than the
    // name (a module global the host rewrites at every spin, say): the keys
    // and their places stay as they were, so the lookup finds what it found.
    // An insertion or a deletion may move the entries the lookup probes, and
    // a key of another type may call itself equal to the name, so those
    // count as changes of the lookup.
    bool sets_another_entry(PyDict_WatchEvent event, PyObject* key) const {
        return event == PyDict_EVENT_MODIFIED && key != nullptr && key != name_ &&
               PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name_) != 0;
    }

    const LookupSlot* parent_ = nullptr;
    PyObject* module_ = nullptr;  // the module of the lookup, while its dictionary is unchanged
    PyObject* dict_ = nullptr;    // that module's dictionary
    PyObject* value_ = nullptr;   // borrowed: that dictionary holds it
    PyObject* name_ = nullptr;    // borrowed: the interned name looked up, kept for good
};

// The module-namespace-then-builtins lookup of pyxx::global_name.
inline Ref cached_global(LookupSlot& slot, PyObject* module, PyObject* name) {
    if (PyObject* value = slot.lookup(module, name)) {
        return Ref::borrow(value);
    }
    return pyxx::global_name(module, name);  // the builtins, or NameError
}

// getattr(host_module, name) for a name the module type itself does not
// define: on a plain module object that is its namespace entry, which is all
// the attribute protocol would find. Other objects, module subclasses (also
// one given to a module's __class__ after the lookup was remembered) and a
// missing entry take the full protocol.
inline Ref cached_module_attribute(LookupSlot& slot, PyObject* host_module, PyObject* name) {
    if (PyModule_CheckExact(host_module)) {
        if (PyObject* value = slot.lookup(host_module, name)) {
            return Ref::borrow(value);
        }
    }
    return pyxx::attribute(host_module, name);
}

}  // namespace brindle
