// Entry point and import of Brindle_Daroror.
//
// Import order: the interpreter check and the module object (create), then
// sys.modules, the built-ins, the imports (each bound as soon as it succeeds)
// and the five functions (exec).
#include "functions.hpp"
#include "shared.hpp"

#include "../pyxx/module_def.hpp"
#include "../pyxx/singleton_module.hpp"

namespace brindle {
namespace {

using pyxx::bind;
using pyxx::check;

// The table needs static lifetime: module_body passes pointers to its entries, and CPython
// function objects keep such a pointer instead of a copy. The text up to the "--" line in each
// docstring is what the interpreter exposes as the signature.
PyMethodDef function_defs[] = {
    pyxx::method_def("choose_random_couples", choose_random_couples,
                     "choose_random_couples($module, squares)\n--\n\n"),
    pyxx::method_def(
        "Brindle_Daroror_Strategy", strategy,
        "Brindle_Daroror_Strategy($module, casino, table, currency, base_unit, "
        "initial_balance, goal, max_loss, number, to_addr, version, liveStats)\n--\n\n"),
    pyxx::method_def("Brindle_Daroror_Simulator", simulator,
                     "Brindle_Daroror_Simulator($module, base_unit, initial_balance, goal, "
                     "max_loss)\n--\n\n"),
    pyxx::method_def("Brindle_Daroror_Percentage", percentage,
                     "Brindle_Daroror_Percentage($module, base_unit, initial_balance, goal, "
                     "max_loss, username, quiet)\n--\n\n"),
    pyxx::method_def("Brindle_Daroror_Optimal_Base_Unit", optimal_base_unit,
                     "Brindle_Daroror_Optimal_Base_Unit($module, casino, table, currency, "
                     "initial_balance, goal, max_loss, username)\n--\n\n"),
};

void module_body(PyObject* module) {
    Ref builtins = check(PyImport_ImportModule("builtins"));
    Shared s = make_shared(PyModule_GetDict(builtins.get()));

    bind(module, "Velora", check(PyImport_ImportModule("Velora")));
    bind(module, "time", check(PyImport_ImportModule("time")));
    Ref datetime_module = check(PyImport_ImportModule("datetime"));
    bind(module, "datetime", check(PyObject_GetAttrString(datetime_module.get(), "datetime")));
    bind(module, "Percentages", check(PyImport_ImportModule("Percentages")));
    bind(module, "iio", check(PyImport_ImportModule("imageio.v3")));
    bind(module, "random", check(PyImport_ImportModule("random")));
    bind(module, "Live_Graph", check(PyImport_ImportModule("Live_Graph")));

    pyxx::bind_functions(module, function_defs);
    publish_shared(std::move(s));
}

pyxx::SingletonModule the_module(module_name, module_body);

}  // namespace
}  // namespace brindle

// The import system finds this symbol by name, so the part after PyInit_ has to match the module's
// name.
PyMODINIT_FUNC PyInit_Brindle_Daroror() {
    return pyxx::SingletonDefinition<brindle::the_module>::init();
}
