#include "../functions.hpp"
#include "../shared.hpp"

namespace brindle {
namespace {

const pyxx::FunctionInfo<4> info{
    {"Brindle_Daroror_Simulator", {"base_unit", "initial_balance", "goal", "max_loss"}},
    "Brindle_Daroror.Brindle_Daroror_Simulator",
    traceback_file,
    __LINE__,
};

}  // namespace

PyObject* simulator(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(info, module, args, nargsf, kwnames, [](PyObject*, const auto&) -> Ref {
        PyErr_SetString(PyExc_NotImplementedError, "Brindle_Daroror_Simulator");
        pyxx::raise_here();
    });
}

}  // namespace brindle
