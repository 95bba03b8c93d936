// _brindle_probe: test-only access to the simulator's internals, built by
// `make test` outside the wheel. It carries its own copy of the shared values.
//
//   round2(x)                     -> the machine rounding of a float
//   session(ib, goal, max_loss, results, fast)
//                                 -> (reached, balance, entries, spins): one
//      simulated session over the given winning numbers, in the machine
//      domain (fast true; the settings must qualify), in whole quarters
//      (fast "quarters"; the start must be one the simulator plays in
//      quarters) or the interpreter one (fast false). Quarters are reported
//      as the floats they stand for.
//      When the numbers run out first, reached is None and the state is the
//      one at the spin that found no number (its stake already deducted).
//   trace(ib, goal, max_loss, results, fast)
//                                 -> [(balance, entries), ...]: the same
//      session, with its state after every settled spin.
//   covered(result)               -> bool: `result in covered` as the
//      simulator tells it, and whether the shared ints of 0 to 36 were told
//      apart by their address: (covered, by_address)
//   call_n(f, n)                  -> None: calls f() n times from a bare C
//      loop, dropping the results; the benchmark's floor for a wheel.
//   fail(kind)                    -> a function boundary whose body throws a
//      C++ exception of the kind named (see fail())
//   source_files()                -> the module's files with traceback line ranges
//   public_recursion_guard        -> whether calls are guarded by Py_EnterRecursiveCall
//      alone (3.14 on, or forced by the build), not by the thread state's count
#include "../strategy/analysis/session.hpp"
#include "../strategy/numbers.hpp"
#include "../strategy/quarters.hpp"

#include "../pyxx/function.hpp"
#include "../pyxx/module_def.hpp"

#include <new>
#include <stdexcept>
#include <string_view>

namespace brindle {
namespace {

using pyxx::check;

struct Exhausted {};

struct ListWheel {
    PyObject* results;
    Py_ssize_t* spins;
    Ref operator()() const {
        if (*spins >= PyList_GET_SIZE(results)) {
            throw Exhausted{};
        }
        return Ref::borrow(PyList_GET_ITEM(results, (*spins)++));
    }
};

Ref as_object(double x) { return check(PyFloat_FromDouble(x)); }
Ref as_object(std::int64_t quarters) { return as_object(Quarters::to_double(quarters)); }
Ref as_object(const Ref& x) { return x; }

template <class P>
Ref entry_list(const P& progression) {
    Ref entries = check(PyList_New(0));
    for (const auto& e : progression.entries()) {
        pyxx::check_status(PyList_Append(entries.get(), as_object(e).get()));
    }
    return entries;
}

// (balance, entries) of every settled spin, appended to `states`.
struct Recorder {
    PyObject* states;  // a list, or nullptr for none
    template <class P>
    void operator()(const P& progression) const {
        if (states != nullptr) {
            Ref entries = entry_list(progression);
            Ref balance = as_object(progression.balance());
            Ref state = check(PyTuple_Pack(2, balance.get(), entries.get()));
            pyxx::check_status(PyList_Append(states, state.get()));
        }
    }
};

template <class D>
Ref run(SimulatedProgression<D> progression, PyObject* results, PyObject* states) {
    Py_ssize_t spins = 0;
    CoveredNumbers covered;
    PyObject* reached = Py_None;
    try {
        reached = play_session(progression, ListWheel{results, &spins}, covered, Recorder{states})
                      ? Py_True
                      : Py_False;
    } catch (const Exhausted&) {
        reached = Py_None;  // the scripted numbers ran out before the session ended
    }
    Ref entries = entry_list(progression);
    Ref balance = as_object(progression.balance());
    return check(Py_BuildValue("(OOOn)", reached, balance.get(), entries.get(), spins));
}

Ref session(PyObject* const* a, PyObject* states = nullptr) {
    if (!PyList_CheckExact(a[3])) {
        PyErr_SetString(PyExc_TypeError, "results must be a list");
        pyxx::raise_here();
    }
    if (pyxx::truth(a[4])) {
        double b = 0, g = 0, m = 0;
        if (!(MachineNumbers::from_object(a[0], b) && MachineNumbers::from_object(a[1], g) &&
              MachineNumbers::from_object(a[2], m))) {
            PyErr_SetString(PyExc_ValueError, "settings do not qualify for machine numbers");
            pyxx::raise_here();
        }
        const MachineStart<> start(b, g, m);
        if (PyUnicode_Check(a[4]) && PyUnicode_CompareWithASCIIString(a[4], "quarters") == 0) {
            const auto quarters = quarter_start(start);
            if (!quarters) {
                PyErr_SetString(PyExc_ValueError, "settings do not qualify for quarters");
                pyxx::raise_here();
            }
            return run(SimulatedProgression<Quarters>(*quarters), a[3], states);
        }
        return run(SimulatedProgression<MachineNumbers>(start), a[3], states);
    }
    return run(
        SimulatedProgression<PyNumbers>(Ref::borrow(a[0]), Ref::borrow(a[1]), Ref::borrow(a[2])),
        a[3], states);
}

Ref trace(PyObject* const* a) {
    Ref states = check(PyList_New(0));
    session(a, states.get());
    return states;
}

template <class F>
PyObject* guarded(F&& body) {
    int line = 0;
    return pyxx::run_guarded(body, line);
}

// fail(kind): a function boundary with a body that throws what `kind`
// names: "runtime" a std::runtime_error, "pending" a std::logic_error while
// a Python error is set, "memory" std::bad_alloc, anything else an int.
const pyxx::FunctionInfo<1> fail_info{
    {"fail", {"kind"}},
    "_brindle_probe.fail",
    "_brindle_probe",
    __LINE__,
};

Ref fail(PyObject* kind) {
    const char* k = PyUnicode_AsUTF8(kind);
    if (k == nullptr) {
        pyxx::raise_here();
    }
    const std::string_view name(k);
    if (name == "runtime") {
        throw std::runtime_error("a C++ fault");
    }
    if (name == "pending") {
        PyErr_SetString(PyExc_ValueError, "already raised");
        throw std::logic_error("thrown over a Python error");
    }
    if (name == "memory") {
        throw std::bad_alloc();
    }
    throw 42;
}

PyObject* probe_fail(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(fail_info, self, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return fail(a[0]); });
}

// The module's list of files with their own ranges of traceback lines.
PyObject* probe_source_files(PyObject*, PyObject*) {
    return guarded([] {
        Ref list = check(PyList_New(0));
        for (const std::string_view path : pyxx::module_source_files) {
            Ref text = check(
                PyUnicode_FromStringAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
            pyxx::check_status(PyList_Append(list.get(), text.get()));
        }
        return list;
    });
}

PyObject* probe_round2(PyObject*, PyObject* x) {
    return guarded([x] {
        const double v = PyFloat_AsDouble(x);
        if (v == -1.0 && PyErr_Occurred()) {
            pyxx::raise_here();
        }
        return as_object(round2_double(v));
    });
}

PyObject* probe_session(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 5) {
        PyErr_SetString(PyExc_TypeError, "session(ib, goal, max_loss, results, fast)");
        return nullptr;
    }
    return guarded([args] { return session(args); });
}

PyObject* probe_trace(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 5) {
        PyErr_SetString(PyExc_TypeError, "trace(ib, goal, max_loss, results, fast)");
        return nullptr;
    }
    return guarded([args] { return trace(args); });
}

PyObject* probe_covered(PyObject*, PyObject* result) {
    return guarded([result] {
        CoveredNumbers covered;
        const bool in = covered.contains(result);
        return check(Py_BuildValue("(OO)", in ? Py_True : Py_False,
                                   WheelInts::get().span != 0 ? Py_True : Py_False));
    });
}

PyObject* probe_call_n(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "call_n(f, n)");
        return nullptr;
    }
    return guarded([args] {
        const Py_ssize_t n = PyLong_AsSsize_t(args[1]);
        if (n == -1 && PyErr_Occurred()) {
            pyxx::raise_here();
        }
        for (Py_ssize_t i = 0; i < n; ++i) {
            check(PyObject_CallNoArgs(args[0]));
        }
        return Ref::borrow(Py_None);
    });
}

PyMethodDef methods[] = {
    {"round2", probe_round2, METH_O, nullptr},
    {"covered", probe_covered, METH_O, nullptr},
    {"session", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(probe_session)),
     METH_FASTCALL, nullptr},
    {"trace", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(probe_trace)),
     METH_FASTCALL, nullptr},
    {"call_n", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(probe_call_n)),
     METH_FASTCALL, nullptr},
    pyxx::method_def("fail", probe_fail, nullptr),
    {"source_files", probe_source_files, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = pyxx::module_def("_brindle_probe", methods);

}  // namespace
}  // namespace brindle

PyMODINIT_FUNC PyInit__brindle_probe() {
    using namespace brindle;
    return guarded([] {
        Ref builtins = check(PyImport_ImportModule("builtins"));
        publish_shared(make_shared(PyModule_GetDict(builtins.get())));
        Ref module = check(PyModule_Create(&definition));
        pyxx::check_status(PyModule_AddIntConstant(module.get(), "public_recursion_guard",
                                                   PYXX_PUBLIC_RECURSION_GUARD));
        return module;
    });
}
