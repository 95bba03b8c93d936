#include "../functions.hpp"
#include "../shared.hpp"

namespace brindle {
namespace {

const pyxx::FunctionInfo<6> info{
    {"Brindle_Daroror_Percentage", {"base_unit", "initial_balance", "goal", "max_loss", "username", "quiet"}},
    "Brindle_Daroror.Brindle_Daroror_Percentage",
    traceback_file,
    __LINE__,
};

}  // namespace

PyObject* percentage(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(info, module, args, nargsf, kwnames, [](PyObject*, const auto&) -> Ref {
        PyErr_SetString(PyExc_NotImplementedError, "Brindle_Daroror_Percentage");
        pyxx::raise_here();
    });
}

}  // namespace brindle
