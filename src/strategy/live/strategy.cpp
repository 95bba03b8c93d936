#include "../functions.hpp"
#include "../shared.hpp"

namespace brindle {
namespace {

const pyxx::FunctionInfo<11> info{
    {"Brindle_Daroror_Strategy", {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number", "to_addr", "version", "liveStats"}},
    "Brindle_Daroror.Brindle_Daroror_Strategy",
    traceback_file,
    __LINE__,
};

}  // namespace

PyObject* strategy(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return pyxx::run_function(info, module, args, nargsf, kwnames, [](PyObject*, const auto&) -> Ref {
        PyErr_SetString(PyExc_NotImplementedError, "Brindle_Daroror_Strategy");
        pyxx::raise_here();
    });
}

}  // namespace brindle
