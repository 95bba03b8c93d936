#include "lookup_cache.hpp"

#include <array>

namespace brindle {

std::uint64_t watched_dict_changes = 0;

namespace {

// Every slot in use, so that the watcher can clear those of a changed dict.
constexpr std::size_t max_slots = 8;
std::array<LookupSlot*, max_slots> slots{};
std::size_t slot_count = 0;

int watcher_id = -1;
bool watcher_failed = false;  // no watcher could be had: nothing is cached

int on_dict_event(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject*) {
    // Twice: the second pass forgets the children of parents the first one
    // forgot, in whatever order they were registered.
    bool forgot = false;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < slot_count; ++i) {
            forgot = slots[i]->forget(event, dict, key) || forgot;
        }
    }
    if (forgot) {
        ++watched_dict_changes;
    }
    return 0;
}

// Watches `dict`; false when no watcher is available (the lookup then stays
// uncached).
bool watch(PyObject* dict) {
    if (watcher_failed) {
        return false;
    }
    if (watcher_id < 0) {
        watcher_id = PyDict_AddWatcher(on_dict_event);
        if (watcher_id < 0) {
            PyErr_Clear();
            watcher_failed = true;
            return false;
        }
    }
    if (PyDict_Watch(watcher_id, dict) < 0) {
        PyErr_Clear();
        return false;
    }
    return true;
}

bool registered(const LookupSlot* slot) {
    for (std::size_t i = 0; i < slot_count; ++i) {
        if (slots[i] == slot) {
            return true;
        }
    }
    return false;
}

}  // namespace

PyObject* LookupSlot::lookup_uncached(PyObject* module, PyObject* name) {
    PyObject* dict = PyModule_GetDict(module);              // borrowed
    PyObject* value = PyDict_GetItemWithError(dict, name);  // borrowed
    if (value == nullptr) {
        if (PyErr_Occurred()) {
            pyxx::raise_here();
        }
        return nullptr;
    }
    if (!registered(this) && slot_count < max_slots) {
        slots[slot_count++] = this;
    }
    const bool parent_holds = parent_ == nullptr || parent_->value_ == module;
    if (parent_holds && registered(this) && watch(dict)) {
        module_ = module;
        dict_ = dict;
        value_ = value;
        name_ = name;
    }
    return value;
}

}  // namespace brindle
