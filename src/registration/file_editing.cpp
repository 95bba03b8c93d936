// Line-anchored editing and brace-block removal over the interpreter's own
// text files (rewrite.cpp reads and writes them).
#include "file_editing.hpp"

#include "rewrite.hpp"

namespace registration {
namespace {

using pyxx::check;
using pyxx::check_status;

Ref import(const char* name) { return check(PyImport_ImportModule(name)); }

Ref attr(PyObject* o, const char* name) { return check(PyObject_GetAttrString(o, name)); }

Ref text(const char* s) { return check(PyUnicode_FromString(s)); }

// Looked up at each call, so a host that replaces print() to capture the
// output is honoured.
Ref builtin(const char* name) { return attr(import("builtins").get(), name); }

Ref call_method(PyObject* o, const char* name) {
    return check(PyObject_CallMethod(o, name, nullptr));
}

bool contains(PyObject* line, PyObject* part) {
    return check_status(PySequence_Contains(line, part)) != 0;
}

void append(PyObject* list, PyObject* item) { check_status(PyList_Append(list, item)); }

// Reports a target line that was not found; print is looked up before the
// message is made, as `print(f"...")` does.
void print_target_missing(PyObject* target_line) {
    Ref print = builtin("print");
    Ref empty = text("");
    Ref shown = check(PyObject_Format(target_line, empty.get()));
    Ref message = check(
        PyUnicode_FromFormat("Target line '%U' not found in file. Code not added.", shown.get()));
    check(pyxx::call(print.get(), message.get()));
}

// While alive, `error` is the exception being handled, as in an except block:
// an error raised meanwhile gets it as its __context__ and sys.exception()
// gives it.
class Handling {
public:
    explicit Handling(PyObject* error) : outer_(Ref::steal(PyErr_GetHandledException())) {
        PyErr_SetHandledException(error);
    }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;
    ~Handling() { PyErr_SetHandledException(outer_.get()); }

private:
    Ref outer_;
};

// The error being raised, printed as the line-editing functions report it.
void print_error() {
    Ref error = Ref::steal(PyErr_GetRaisedException());
    Handling handling(error.get());
    Ref print = builtin("print");
    Ref shown = check(PyObject_Str(error.get()));
    if (PyUnicode_GetLength(shown.get()) == 0) {
        // An error without text (a MemoryError, say) shows what it is.
        shown = check(PyType_GetName(Py_TYPE(error.get())));
    }
    Ref message = check(PyUnicode_FromFormat("An error occurred: %U", shown.get()));
    check(pyxx::call(print.get(), message.get()));
}

// The path as os.fspath() gives it. A bare int would otherwise reach open()
// as a file descriptor of the host, which open() closes afterwards.
Ref file_path_of(PyObject* file_path) { return check(PyOS_FSPath(file_path)); }

Py_ssize_t size(PyObject* list) { return PyList_GET_SIZE(list); }

PyObject* item(PyObject* list, Py_ssize_t i) { return PyList_GET_ITEM(list, i); }

// Each of the line-editing functions reports an ordinary error on standard
// output and returns None; anything outside Exception (an interrupt, an exit)
// passes through.
template <std::size_t N, class Edit>
PyObject* run_editing(const pyxx::FunctionInfo<N>& info, PyObject* module, Args args,
                      Py_ssize_t nargsf, PyObject* kwnames, Edit edit) {
    return pyxx::run_function(info, module, args, nargsf, kwnames, [&](PyObject*, const auto& a) {
        try {
            edit(a);
        } catch (const pyxx::PyError&) {
            if (!PyErr_ExceptionMatches(PyExc_Exception)) {
                throw;
            }
            print_error();
        }
        return Ref::borrow(Py_None);
    });
}

// A file replaced by another program since it was read is left to that
// program: its version would otherwise be lost.
bool any_line_contains(PyObject* lines, PyObject* part) {
    for (Py_ssize_t i = 0; i < size(lines); ++i) {
        if (contains(item(lines, i), part)) {
            return true;
        }
    }
    return false;
}

void rewrite_or_refuse(PyObject* path, PyObject* new_lines, const TextFile& read) {
    if (!rewrite(path, new_lines, read)) {
        raise_replaced(path);
    }
}

const pyxx::FunctionInfo<2> delete_line_info{
    {"delete_line_from_file", {"file_path", "line_to_delete"}},
    "Add_strategy_Brindle_Daroror.delete_line_from_file",
    traceback_file,
    __LINE__,
};

void delete_line(PyObject* file_path, PyObject* line_to_delete) {
    Ref path = file_path_of(file_path);
    const TextFile read = read_text(path.get());
    const Ref& lines = read.lines;
    Ref new_lines = check(PyList_New(0));
    Ref wanted;  // stripped on first use, so an empty file takes any argument
    for (Py_ssize_t i = 0; i < size(lines.get()); ++i) {
        PyObject* line = item(lines.get(), i);
        Ref stripped = call_method(line, "strip");
        if (!wanted) {
            wanted = call_method(line_to_delete, "strip");
        }
        if (pyxx::compare(stripped.get(), wanted.get(), Py_NE)) {
            append(new_lines.get(), line);
        }
    }
    if (size(new_lines.get()) == size(lines.get())) {
        return;
    }
    rewrite_or_refuse(path.get(), new_lines.get(), read);
}

const pyxx::FunctionInfo<3> after_line_info{
    {"add_code_after_line", {"file_path", "code_to_add", "target_line"}},
    "Add_strategy_Brindle_Daroror.add_code_after_line",
    traceback_file,
    __LINE__,
};

bool ends_with_newline(PyObject* line) {
    Ref newline = text("\n");
    return check_status(static_cast<int>(
               PyUnicode_Tailmatch(line, newline.get(), 0, PY_SSIZE_T_MAX, 1))) != 0;
}

// The lines with the block in place of the newline of the first line that
// contains `target_line`; a null Ref when none does.
Ref with_block_after_line(PyObject* lines, PyObject* code_to_add, PyObject* target_line) {
    Ref new_lines = check(PyList_New(0));
    bool found = false;
    for (Py_ssize_t i = 0; i < size(lines); ++i) {
        PyObject* line = item(lines, i);
        if (found || !contains(line, target_line)) {
            append(new_lines.get(), line);
            continue;
        }
        if (ends_with_newline(line)) {
            append(new_lines.get(), check(PyObject_CallMethod(line, "rstrip", "s", "\n")).get());
        } else {
            append(new_lines.get(), line);
        }
        append(new_lines.get(), code_to_add);
        found = true;
    }
    return found ? new_lines : Ref();
}

void after_line(PyObject* file_path, PyObject* code_to_add, PyObject* target_line) {
    Ref path = file_path_of(file_path);
    const TextFile read = read_text(path.get());
    Ref new_lines = with_block_after_line(read.lines.get(), code_to_add, target_line);
    if (!new_lines) {
        print_target_missing(target_line);
        return;
    }
    rewrite_or_refuse(path.get(), new_lines.get(), read);
}

const pyxx::FunctionInfo<3> after_two_lines_info{
    {"add_code_after_two_lines", {"file_path", "code_to_add", "target_line"}},
    "Add_strategy_Brindle_Daroror.add_code_after_two_lines",
    traceback_file,
    __LINE__,
};

const pyxx::FunctionInfo<3> after_three_lines_info{
    {"add_code_after_three_lines", {"file_path", "code_to_add", "target_line"}},
    "Add_strategy_Brindle_Daroror.add_code_after_three_lines",
    traceback_file,
    __LINE__,
};

// The block goes after the target line and the `following` lines after it
// (fewer where the file ends sooner); those lines are not searched again.
// `newline` adds "\n" to the block.
void after_lines(PyObject* file_path, PyObject* code_to_add, PyObject* target_line,
                 Py_ssize_t following, bool newline) {
    Ref path = file_path_of(file_path);
    const TextFile read = read_text(path.get());
    const Ref& lines = read.lines;
    const Py_ssize_t n = size(lines.get());
    Ref new_lines = check(PyList_New(0));
    bool found = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* line = item(lines.get(), i);
        append(new_lines.get(), line);
        if (found || !contains(line, target_line)) {
            continue;
        }
        for (Py_ssize_t j = 1; j <= following && i + j < n; ++j) {
            append(new_lines.get(), item(lines.get(), i + j));
        }
        i += following;
        if (newline) {
            append(new_lines.get(), check(PyNumber_Add(code_to_add, text("\n").get())).get());
        } else {
            append(new_lines.get(), code_to_add);
        }
        found = true;
    }
    if (!found) {
        print_target_missing(target_line);
        return;
    }
    rewrite_or_refuse(path.get(), new_lines.get(), read);
}

const pyxx::FunctionInfo<2> delete_blocks_info{
    {"delete_blocks_from_file", {"file_path", "start_markers"}},
    "Add_strategy_Brindle_Daroror.delete_blocks_from_file",
    traceback_file,
    __LINE__,
};

// Whether one of the markers occurs in `line`; the markers are iterated
// afresh for every line, in their order, up to the first match.
bool starts_block(PyObject* line, PyObject* start_markers) {
    Ref markers = check(PyObject_GetIter(start_markers));
    while (Ref marker = Ref::steal(PyIter_Next(markers.get()))) {
        if (contains(line, marker.get())) {
            return true;
        }
    }
    if (PyErr_Occurred()) {
        pyxx::raise_here();
    }
    return false;
}

Py_ssize_t count(PyObject* line, PyObject* what) {
    const Py_ssize_t found = PyUnicode_Count(line, what, 0, PY_SSIZE_T_MAX);
    if (found < 0) {
        pyxx::raise_here();
    }
    return found;
}

// Braces are counted anywhere in a line, strings and comments included. A
// marker inside a block restarts the count on its line.
Ref delete_blocks(PyObject* file_path, PyObject* start_markers) {
    Ref path = file_path_of(file_path);
    const TextFile read = read_text(path.get());
    const Ref& lines = read.lines;
    Ref opening = text("{");
    Ref closing = text("}");
    Ref new_lines = check(PyList_New(0));
    bool in_paragraph = false;
    Py_ssize_t open_braces = 0;
    for (Py_ssize_t i = 0; i < size(lines.get()); ++i) {
        PyObject* line = item(lines.get(), i);
        if (starts_block(line, start_markers)) {
            in_paragraph = true;
            open_braces = 0;
        }
        if (!in_paragraph) {
            append(new_lines.get(), line);
            continue;
        }
        open_braces += count(line, opening.get()) - count(line, closing.get());
        if (open_braces <= 0) {
            in_paragraph = false;
        }
    }
    rewrite_or_refuse(path.get(), new_lines.get(), read);
    return Ref::borrow(Py_None);
}

}  // namespace

PyObject* delete_line_from_file(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return run_editing(delete_line_info, module, args, nargsf, kwnames,
                       [](const auto& a) { delete_line(a[0], a[1]); });
}

PyObject* add_code_after_line(PyObject* module, Args args, Py_ssize_t nargsf, PyObject* kwnames) {
    return run_editing(after_line_info, module, args, nargsf, kwnames,
                       [](const auto& a) { after_line(a[0], a[1], a[2]); });
}

PyObject* add_code_after_two_lines(PyObject* module, Args args, Py_ssize_t nargsf,
                                   PyObject* kwnames) {
    return run_editing(after_two_lines_info, module, args, nargsf, kwnames,
                       [](const auto& a) { after_lines(a[0], a[1], a[2], 1, false); });
}

PyObject* add_code_after_three_lines(PyObject* module, Args args, Py_ssize_t nargsf,
                                     PyObject* kwnames) {
    return run_editing(after_three_lines_info, module, args, nargsf, kwnames,
                       [](const auto& a) { after_lines(a[0], a[1], a[2], 3, true); });
}

PyObject* delete_blocks_from_file(PyObject* module, Args args, Py_ssize_t nargsf,
                                  PyObject* kwnames) {
    return pyxx::run_function(delete_blocks_info, module, args, nargsf, kwnames,
                              [](PyObject*, const auto& a) { return delete_blocks(a[0], a[1]); });
}

namespace {

// One read of the page, the check for the option and the insert on that same
// text. True once there is nothing more to do; false when the page was
// replaced by another program between the read and the rewrite.
bool insert_unless_present(PyObject* page, PyObject* code_to_add, PyObject* target_line,
                           PyObject* entry) {
    const TextFile read = read_text(page);
    if (any_line_contains(read.lines.get(), entry)) {
        return true;
    }
    Ref new_lines = with_block_after_line(read.lines.get(), code_to_add, target_line);
    if (!new_lines) {
        print_target_missing(target_line);
        return true;
    }
    return rewrite(page, new_lines.get(), read);
}

}  // namespace

void add_code_after_line_once(PyObject* page, PyObject* code_to_add, PyObject* target_line,
                              PyObject* entry) {
    // Another importer that got there first, without a lock between us,
    // replaces the page under our feet: read it again and look once more.
    // On Windows a file another process is replacing or reading cannot be
    // opened or replaced for that moment: such a refusal is tried again after
    // a short pause, as one of the others has most likely just added the option.
    constexpr int attempts = 20;
#ifdef _WIN32
    constexpr bool refusals_pass = true;
#else
    constexpr bool refusals_pass = false;
#endif
    try {
        remove_leftovers(page);
        for (int attempt = 1;; ++attempt) {
            try {
                if (insert_unless_present(page, code_to_add, target_line, entry)) {
                    return;
                }
            } catch (const pyxx::PyError&) {
                if (!refusals_pass || attempt == attempts ||
                    !PyErr_ExceptionMatches(PyExc_PermissionError)) {
                    throw;
                }
                PyErr_Clear();
                Ref pause = check(PyFloat_FromDouble(0.05));
                check(pyxx::call(attr(import("time").get(), "sleep").get(), pause.get()));
                continue;
            }
            if (attempt == attempts) {
                raise_replaced(page);
            }
        }
    } catch (const pyxx::PyError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) {
            throw;
        }
        print_error();
    }
}

}  // namespace registration
