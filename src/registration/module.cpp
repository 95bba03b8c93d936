// Entry point and import of Add_strategy_Brindle_Daroror: importing it is the
// registration, which puts the strategy's option under the "Quillon" option of
// the host's index.html.
#include "file_editing.hpp"
#include "page_lock.hpp"

#include "../pyxx/module_def.hpp"
#include "../pyxx/singleton_module.hpp"

namespace registration {
namespace {

using pyxx::bind;
using pyxx::check;

PyMethodDef function_defs[] = {
    pyxx::method_def("delete_line_from_file", delete_line_from_file,
                     "delete_line_from_file($module, file_path, line_to_delete)\n--\n\n"),
    pyxx::method_def("add_code_after_line", add_code_after_line,
                     "add_code_after_line($module, file_path, code_to_add, target_line)\n--\n\n"),
    pyxx::method_def("add_code_after_two_lines", add_code_after_two_lines,
                     "add_code_after_two_lines($module, file_path, code_to_add, "
                     "target_line)\n--\n\n"),
    pyxx::method_def("add_code_after_three_lines", add_code_after_three_lines,
                     "add_code_after_three_lines($module, file_path, code_to_add, "
                     "target_line)\n--\n\n"
                     "\n"
                     "    Add a block of code after three lines following the target line in a "
                     "file.\n"
                     "\n"
                     "    :param file_path: Path to the file to modify.\n"
                     "    :param code_to_add: The block of code to insert.\n"
                     "    :param target_line: The target line to locate in the file.\n"
                     "    "),
    pyxx::method_def("delete_blocks_from_file", delete_blocks_from_file,
                     "delete_blocks_from_file($module, file_path, start_markers)\n--\n\n"
                     "\n"
                     "    Removes all blocks of code in a file starting with any marker in "
                     "start_markers until the next closing brace.\n"
                     "    \n"
                     "    :param file_path: Path to the JavaScript file.\n"
                     "    :param start_markers: List of start markers that signify the beginning "
                     "of a block to remove.\n"
                     "    "),
};

#define BRINDLE_OPTION "<option value=\"Brindle Raduroz\">Brindle Raduroz</option>"

constexpr const char option_line[] = BRINDLE_OPTION;

// On its own line under the anchor: add_code_after_line drops the anchor
// line's newline, so the block brings its own.
constexpr const char code1[] =
    "\n"
    "                                            " BRINDLE_OPTION "\n";
static_assert(sizeof(code1) - 1 == 102, "one newline, 44 blanks, the option, one newline");

// The trailing blank is part of the anchor.
constexpr const char anchor[] = "<option value=\"Quillon\">Quillon</option> ";

#undef BRINDLE_OPTION

Ref attr(PyObject* o, const char* name) { return check(PyObject_GetAttrString(o, name)); }

Ref text(const char* s) { return check(PyUnicode_FromString(s)); }

// sys._MEIPASS when it exists (a frozen host unpacks its files there), else
// `fallback`.
Ref frozen_base_or(PyObject* sys, Ref fallback) {
    Ref meipass = Ref::steal(PyObject_GetAttrString(sys, "_MEIPASS"));
    if (meipass) {
        return meipass;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        pyxx::raise_here();
    }
    PyErr_Clear();
    return fallback;
}

void module_body(PyObject* module) {
    Ref os = check(PyImport_ImportModule("os"));
    bind(module, "os", os);
    Ref sys = check(PyImport_ImportModule("sys"));
    bind(module, "sys", sys);

    pyxx::bind_functions(module, function_defs);
    Ref code = text(code1);
    bind(module, "code1", code);

    // os.path.dirname(os.path.abspath(__file__)), in the interpreter's order:
    // each function is fetched before its argument is computed.
    Ref dirname = attr(attr(os.get(), "path").get(), "dirname");
    Ref abspath = attr(attr(os.get(), "path").get(), "abspath");
    Ref file = attr(module, "__file__");
    Ref absolute = check(pyxx::call(abspath.get(), file.get()));
    Ref own_directory = check(pyxx::call(dirname.get(), absolute.get()));
    Ref base_path = frozen_base_or(sys.get(), std::move(own_directory));
    bind(module, "base_path", base_path);

    Ref join = attr(attr(os.get(), "path").get(), "join");
    Ref file_path_html = check(pyxx::call(join.get(), base_path.get(), text("index.html").get()));
    bind(module, "file_path_html", file_path_html);
    bind(module, "file_path_js",
         check(pyxx::call(join.get(), base_path.get(), text("scripts.js").get())));

    // The check and the edit under one lock, so that processes importing at
    // the same moment take turns; a page that already lists the strategy is
    // left alone, so importing in every new process keeps a single entry.
    PageLock lock(file_path_html.get());
    add_code_after_line_once(file_path_html.get(), code.get(), text(anchor).get(),
                             text(option_line).get());
}

pyxx::SingletonModule the_module(module_name, module_body);

}  // namespace
}  // namespace registration

PyMODINIT_FUNC PyInit_Add_strategy_Brindle_Daroror() {
    return pyxx::SingletonDefinition<registration::the_module>::init();
}
