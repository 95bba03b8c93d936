// Name lookups of the simulation loop, remembered while their dictionary is
// unchanged.
//
// The simulator resolves `Percentages` and its `spin_wheel` at every spin and
// the percentage resolves the simulator at every run. A lookup of an interned
// name in a dictionary that has not changed since gives the same value, so a
// slot keeps the value found and a dictionary watcher forgets it at the first
// change of that dictionary (any insertion, deletion, clear or its
// deallocation), before the change takes effect.
#pragma once

#include "../shared.hpp"

#include "../../pyxx/globals.hpp"

namespace brindle {

class LookupSlot {
public:
    // dict[name] (borrowed), or nullptr when the name is absent; throws on a
    // lookup error.
    PyObject* lookup(PyObject* dict, PyObject* name) {
        return dict == dict_ ? value_ : lookup_uncached(dict, name);
    }

    void forget(PyObject* dict) {
        if (dict == dict_) {
            dict_ = nullptr;
            value_ = nullptr;
        }
    }

private:
    PyObject* lookup_uncached(PyObject* dict, PyObject* name);

    PyObject* dict_ = nullptr;   // the dictionary the value came from, while unchanged
    PyObject* value_ = nullptr;  // borrowed: that dictionary holds it
};

// The module-namespace-then-builtins lookup of pyxx::global_name.
inline Ref cached_global(LookupSlot& slot, PyObject* module, PyObject* name) {
    if (PyObject* value = slot.lookup(PyModule_GetDict(module), name)) {
        return Ref::borrow(value);
    }
    return pyxx::global_name(module, name);  // the builtins, or NameError
}

// getattr(host_module, name) for a name the module type itself does not
// define: on a plain module object that is its namespace entry, which is all
// the attribute protocol would find. Other objects, module subclasses and a
// missing entry take the full protocol.
inline Ref cached_module_attribute(LookupSlot& slot, PyObject* host_module, PyObject* name) {
    if (PyModule_CheckExact(host_module)) {
        if (PyObject* value = slot.lookup(PyModule_GetDict(host_module), name)) {
            return Ref::borrow(value);
        }
    }
    return pyxx::attribute(host_module, name);
}

}  // namespace brindle
