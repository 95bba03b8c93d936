#include "../functions.hpp"
#include "../shared.hpp"

namespace brindle {
namespace {

const pyxx::FunctionInfo<7> info{
    {"Brindle_Daroror_Optimal_Base_Unit", {"casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"}},
    "Brindle_Daroror.Brindle_Daroror_Optimal_Base_Unit",
    traceback_file,
    __LINE__,
};

}  // namespace

PyObject* optimal_base_unit(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(info, module, args, nargsf, kwnames, [](PyObject*, const auto&) -> Ref {
        PyErr_SetString(PyExc_NotImplementedError, "Brindle_Daroror_Optimal_Base_Unit");
        pyxx::raise_here();
    });
}

}  // namespace brindle
