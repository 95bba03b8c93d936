// Multi-phase initialisation for a module that exists once per process.
//
// The module object is created from the import spec, its body runs once, and
// from then on every import, reload or re-import after removal from
// sys.modules yields that same object without running anything again. A body
// that fails leaves the module uninitialised so the next import starts over.
#pragma once

#include "function.hpp"
#include "ref.hpp"
#include "traceback.hpp"

#include <cstdint>
#include <string>

namespace pyxx {

class SingletonModule {
public:
    using Body = void (*)(PyObject* module);  // throws PyError on failure

    // `name` is the module's import name; the traceback entry of a failed
    // import ("init name") and the refusal of a second module object are
    // spelled from it.
    SingletonModule(const char* name, Body body)
        : name_(name), init_name_(std::string("init ") + name),
          reinit_message_(std::string("Module '") + name +
                          "' has already been imported. Re-initialisation is not supported."),
          body_(body) {}

    const char* name() const { return name_; }

    // Py_mod_create: interpreter check, the existing module, or a new one.
    PyObject* create(PyObject* spec) {
        const int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
        if (id < 0) {
            return nullptr;
        }
        if (interpreter_id_ == -1) {
            interpreter_id_ = id;
        } else if (interpreter_id_ != id) {
            PyErr_SetString(PyExc_ImportError,
                            "Interpreter change detected - this module can only be loaded into "
                            "one interpreter per process.");
            return nullptr;
        }
        if (instance_ != nullptr) {
            // The import system resets the module state pointer of whatever
            // this slot returns and allocates a new block in the exec step;
            // the old block is freed there (see exec) instead of being lost.
            release_orphaned_state();
            orphaned_state_ = PyModule_GetState(instance_);
            return Py_NewRef(instance_);
        }
        int line = 0;
        return run_guarded([&] { return new_module(spec); }, line);
    }

    // Py_mod_exec: runs the body once, for the first module object only.
    int exec(PyObject* module) {
        if (instance_ != nullptr) {
            if (module == instance_) {
                release_orphaned_state();
                return 0;
            }
            PyErr_SetString(PyExc_RuntimeError, reinit_message_.c_str());
            return -1;
        }
        // Fixes the recursion count while the stack is still shallow.
        recursion_levels();
        bool registered = false;
        int line = 0;
        Ref done = Ref::steal(run_guarded(
            [&] {
                registered = enter_in_sys_modules(module);
                body_(module);
                instance_ = Py_NewRef(module);
                return Ref::borrow(Py_None);
            },
            line));
        if (done) {
            return 0;
        }
        add_traceback(init_name_.c_str(), name_, line);
        if (registered) {
            forget_sys_modules_entry(module);
        }
        return -1;
    }

private:
    static Ref attr(PyObject* o, const char* name) {
        return check(PyObject_GetAttrString(o, name));
    }

    Ref new_module(PyObject* spec) const {
        Ref name = attr(spec, "name");
        Ref module = check(PyModule_NewObject(name.get()));
        Ref loader = attr(spec, "loader");
        check_status(PyObject_SetAttrString(module.get(), "__loader__", loader.get()));
        Ref origin = attr(spec, "origin");
        check_status(PyObject_SetAttrString(module.get(), "__file__", origin.get()));
        Ref parent = attr(spec, "parent");
        check_status(PyObject_SetAttrString(module.get(), "__package__", parent.get()));
        Ref search = attr(spec, "submodule_search_locations");
        if (search.get() != Py_None) {
            check_status(PyObject_SetAttrString(module.get(), "__path__", search.get()));
        }
        Ref builtins = check(PyImport_ImportModule("builtins"));
        check_status(PyObject_SetAttrString(module.get(), "__builtins__", builtins.get()));
        return module;
    }

    // Returns true when this call made the entry.
    bool enter_in_sys_modules(PyObject* module) const {
        PyObject* modules = PyImport_GetModuleDict();  // borrowed
        Ref key = check(PyUnicode_FromString(name_));
        if (check_status(PyDict_Contains(modules, key.get())) != 0) {
            return false;
        }
        check_status(PyDict_SetItem(modules, key.get(), module));
        return true;
    }

    void forget_sys_modules_entry(PyObject* module) const {
        PyObject* exc = PyErr_GetRaisedException();
        PyObject* modules = PyImport_GetModuleDict();
        PyObject* current = PyDict_GetItemString(modules, name_);  // borrowed
        if (current == module) {
            PyDict_DelItemString(modules, name_);
        }
        PyErr_Clear();
        PyErr_SetRaisedException(exc);
    }

    // Frees the state block that create() saw, once the module no longer
    // points to it; a block still in use is kept.
    void release_orphaned_state() {
        if (orphaned_state_ != nullptr && orphaned_state_ != PyModule_GetState(instance_)) {
            PyMem_Free(orphaned_state_);
        }
        orphaned_state_ = nullptr;
    }

    const char* name_;
    std::string init_name_;
    std::string reinit_message_;
    Body body_;
    PyObject* instance_ = nullptr;  // the process-wide module, never released
    int64_t interpreter_id_ = -1;
    void* orphaned_state_ = nullptr;
};

// The PyModuleDef of one SingletonModule, for the module's PyInit_ function:
//   PyMODINIT_FUNC PyInit_name() { return pyxx::SingletonDefinition<the_module>::init(); }
template <SingletonModule& M>
class SingletonDefinition {
public:
    static PyObject* init() {
        definition_.m_name = M.name();
        return PyModuleDef_Init(&definition_);
    }

private:
    static PyObject* create(PyObject* spec, PyModuleDef*) { return M.create(spec); }
    static int exec(PyObject* module) { return M.exec(module); }

    static inline PyModuleDef_Slot slots_[] = {
        {Py_mod_create, reinterpret_cast<void*>(create)},
        {Py_mod_exec, reinterpret_cast<void*>(exec)},
        // Shared-GIL sub-interpreters reach create(), which refuses them with
        // its own message; own-GIL ones are refused by the interpreter.
        {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_SUPPORTED},
        {0, nullptr},
    };
    static inline PyModuleDef definition_ = {
        PyModuleDef_HEAD_INIT, nullptr, nullptr, 0, nullptr, slots_, nullptr, nullptr, nullptr,
    };
};

}  // namespace pyxx
