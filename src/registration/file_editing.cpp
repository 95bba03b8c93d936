// Line-anchored editing and brace-block removal over the interpreter's own
// text files: the built-in open() with its defaults does the decoding, the
// newline translation and every error message.
//
// A rewrite never truncates the file in place. The new content goes to a
// temporary file beside the real target, which then replaces it, so a failed
// write leaves the original exactly as it was.
#include "file_editing.hpp"

#include <exception>
#include <memory>
#include <utility>

namespace registration {
namespace {

using pyxx::check;
using pyxx::check_status;

Ref import(const char* name) { return check(PyImport_ImportModule(name)); }

Ref attr(PyObject* o, const char* name) { return check(PyObject_GetAttrString(o, name)); }

Ref text(const char* s) { return check(PyUnicode_FromString(s)); }

Ref integer(long v) { return check(PyLong_FromLong(v)); }

// Looked up at each call, so a host that replaces print() to capture the
// output is honoured.
Ref builtin(const char* name) { return attr(import("builtins").get(), name); }

Ref call_method(PyObject* o, const char* name) {
    return check(PyObject_CallMethod(o, name, nullptr));
}

// Runs `undo` when the scope is left by an error; the pending error stays the
// one reported, whatever `undo` itself runs into.
template <class F>
class OnError {
public:
    explicit OnError(F undo) : undo_(std::move(undo)) {}
    OnError(const OnError&) = delete;
    OnError& operator=(const OnError&) = delete;
    ~OnError() {
        if (!armed_) {
            return;
        }
        Ref pending = Ref::steal(PyErr_GetRaisedException());
        undo_();
        PyErr_Clear();
        PyErr_SetRaisedException(pending.release());
    }
    void dismiss() { armed_ = false; }

private:
    F undo_;
    bool armed_ = true;
};

void close_quietly(PyObject* file) { Ref::steal(PyObject_CallMethod(file, "close", nullptr)); }

// An OSError raised for the temporary file names `shown` instead: the caller
// never heard of the temporary, and it is gone by the time the error is seen.
void show_instead(PyObject* temp, PyObject* shown) {
    Ref error = Ref::steal(PyErr_GetRaisedException());
    if (PyErr_GivenExceptionMatches(error.get(), PyExc_OSError)) {
        Ref filename = Ref::steal(PyObject_GetAttrString(error.get(), "filename"));
        if (filename && PyObject_RichCompareBool(filename.get(), temp, Py_EQ) == 1 &&
            PyObject_SetAttrString(error.get(), "filename", shown) == 0) {
            PyObject_DelAttrString(error.get(), "filename2");
        }
        PyErr_Clear();  // should any of that fail, the error keeps its names
    }
    PyErr_SetRaisedException(error.release());
}

// While alive, an error leaving the scope has its name of `temp` replaced.
class ShownAs {
public:
    ShownAs(PyObject* temp, PyObject* shown) : temp_(temp), shown_(shown) {}
    ShownAs(const ShownAs&) = delete;
    ShownAs& operator=(const ShownAs&) = delete;
    ~ShownAs() {
        if (std::uncaught_exceptions() > uncaught_) {
            show_instead(temp_, shown_);
        }
    }

private:
    PyObject* temp_;
    PyObject* shown_;
    int uncaught_ = std::uncaught_exceptions();
};

// The opener handed to open() for the temporary file: os.open() with open()'s
// own flags, noting that the file exists the moment it does, before open()
// runs any Python code of its text layer (where an interrupt can arrive).
struct Opener {
    Ref os_open;
    Ref mode;
    bool created = false;
};

constexpr const char* opener_capsule = "Add_strategy_Brindle_Daroror.opener";

Opener* opener_of(PyObject* capsule) {
    return static_cast<Opener*>(PyCapsule_GetPointer(capsule, opener_capsule));
}

PyObject* open_new(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs) {
    Opener* state = opener_of(capsule);
    if (state == nullptr) {
        return nullptr;
    }
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "opener() takes exactly 2 arguments");
        return nullptr;
    }
    PyObject* argv[] = {args[0], args[1], state->mode.get()};
    PyObject* fd = PyObject_Vectorcall(state->os_open.get(), argv, 3, nullptr);
    if (fd != nullptr) {
        state->created = true;
    }
    return fd;
}

PyMethodDef open_new_def{"opener",
                         reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(open_new)),
                         METH_FASTCALL, nullptr};

Ref make_opener(PyObject* os, Opener*& state) {
    auto owned = std::make_unique<Opener>();
    owned->os_open = attr(os, "open");
    owned->mode = integer(0666);  // open()'s own
    Ref capsule =
        check(PyCapsule_New(owned.get(), opener_capsule, [](PyObject* c) { delete opener_of(c); }));
    state = owned.release();
    return check(PyCFunction_New(&open_new_def, capsule.get()));
}

// A new file beside `target`, created exclusively (mode "x") so that nothing
// else is ever overwritten, and opened in text mode with the defaults as the
// file itself would be. The file object is the sole owner of its descriptor.
// Returns the path, or a null Ref when the folder does not let us create a
// file; `file` receives the open file. Should open() fail once the file
// exists, it is removed with `remove`.
Ref create_temporary(PyObject* open, PyObject* os, PyObject* remove, PyObject* shown,
                     PyObject* target, Ref& file) {
    Ref fsdecode = attr(os, "fsdecode");
    Ref fsencode = attr(os, "fsencode");
    Ref urandom = attr(os, "urandom");
    Ref stem = check(pyxx::call(fsdecode.get(), target));
    Ref os_path = attr(os, "path");
    Ref directory = check(pyxx::call(attr(os_path.get(), "dirname").get(), stem.get()));
    Ref name = check(pyxx::call(attr(os_path.get(), "basename").get(), stem.get()));
    Opener* state = nullptr;
    Ref opener = make_opener(os, state);
    Ref mode = text("x");
    Ref keywords = check(Py_BuildValue("(s)", "opener"));
    for (int attempt = 1;; ++attempt) {
        Ref random = check(pyxx::call(urandom.get(), integer(6).get()));
        Ref token = call_method(random.get(), "hex");
        Ref leaf = check(PyUnicode_FromFormat(".%U.%U.tmp", name.get(), token.get()));
        Ref temp =
            check(pyxx::call(attr(os_path.get(), "join").get(), directory.get(), leaf.get()));
        if (PyBytes_Check(target)) {
            temp = check(pyxx::call(fsencode.get(), temp.get()));
        }
        PyObject* argv[] = {temp.get(), mode.get(), opener.get()};
        file = Ref::steal(PyObject_Vectorcall(open, argv, 2, keywords.get()));
        if (file) {
            return temp;
        }
        if (state->created) {
            OnError remove_temp([&] { pyxx::call(remove, temp.get()); });
            show_instead(temp.get(), shown);
            pyxx::raise_here();
        }
        if (PyErr_ExceptionMatches(PyExc_PermissionError)) {
            PyErr_Clear();
            return {};
        }
        if (attempt == 100 || !PyErr_ExceptionMatches(PyExc_FileExistsError)) {
            show_instead(temp.get(), shown);
            pyxx::raise_here();
        }
        PyErr_Clear();
    }
}

// Writes the file itself: where no file can be created beside it. Opened for
// update rather than for writing, so that nothing is lost before the text
// layer is ready; a write failing midway leaves a file partly rewritten.
void write_in_place(PyObject* open, PyObject* path, PyObject* new_lines) {
    Ref file = check(pyxx::call(open, path, text("r+").get()));
    {
        OnError close_file([&] { close_quietly(file.get()); });
        check(PyObject_CallMethod(file.get(), "writelines", "O", new_lines));
        call_method(file.get(), "truncate");
        close_file.dismiss();
    }
    call_method(file.get(), "close");
}

// The permission bits of `target`, read through the open file: a file that
// has gone meanwhile then gives the interpreter's own file error ("[Errno 2]
// No such file or directory"), as the functions' other file operations do,
// rather than os.stat's, which on Windows is a system error ("[WinError 2]").
Ref permission_bits(PyObject* os, PyObject* target) {
    Ref file = check(pyxx::call(attr(import("io").get(), "open").get(), target, text("rb").get()));
    Ref stat;
    {
        OnError close_file([&] { close_quietly(file.get()); });
        Ref fd = call_method(file.get(), "fileno");
        stat = check(pyxx::call(attr(os, "fstat").get(), fd.get()));
        close_file.dismiss();
    }
    call_method(file.get(), "close");
    return check(PyNumber_And(attr(stat.get(), "st_mode").get(), integer(07777).get()));
}

// Windows refuses to replace a file that another program (an indexer, a
// virus scanner) holds open for a moment: a PermissionError is retried a few
// times over about a third of a second before it is reported.
void replace_retrying(PyObject* os, PyObject* temp, PyObject* target) {
    constexpr int attempts = 6;
    for (int attempt = 1;; ++attempt) {
        if (pyxx::call(attr(os, "replace").get(), temp, target)) {
            return;
        }
        if (attempt == attempts || !PyErr_ExceptionMatches(PyExc_PermissionError)) {
            pyxx::raise_here();
        }
        PyErr_Clear();
        Ref pause = check(PyFloat_FromDouble(0.02 * attempt));
        check(pyxx::call(attr(import("time").get(), "sleep").get(), pause.get()));
    }
}

// Replaces the file at `path` by `new_lines`, written one after another.
void rewrite(PyObject* path, PyObject* new_lines) {
    Ref open = builtin("open");
    Ref os = import("os");

    // Fails as opening the file for writing would (a read-only file, say),
    // without changing it: replacing it would otherwise succeed regardless.
    Ref probe = check(pyxx::call(open.get(), path, text("a").get()));
    call_method(probe.get(), "close");

    // The file a symlink resolves to is the one replaced; the link stays.
    Ref target = check(pyxx::call(attr(attr(os.get(), "path").get(), "realpath").get(), path));
    Ref permissions = permission_bits(os.get(), target.get());

    // Fetched while no temporary file exists, so its clean-up needs nothing new.
    Ref remove = attr(os.get(), "remove");
    Ref file;
    Ref temp = create_temporary(open.get(), os.get(), remove.get(), path, target.get(), file);
    if (!temp) {
        // A folder we may not write to: the file itself is writable (probed above).
        write_in_place(open.get(), path, new_lines);
        return;
    }
    ShownAs shown(temp.get(), path);
    OnError remove_temp([&] { pyxx::call(remove.get(), temp.get()); });
    {
        OnError close_file([&] { close_quietly(file.get()); });
        // Before any content is written, so it is never readable by more
        // users than the original is.
        check(pyxx::call(attr(os.get(), "chmod").get(), temp.get(), permissions.get()));
        check(PyObject_CallMethod(file.get(), "writelines", "O", new_lines));
        close_file.dismiss();
    }
    // Flushes; should that fail, the descriptor is closed all the same.
    call_method(file.get(), "close");
    replace_retrying(os.get(), temp.get(), target.get());
    remove_temp.dismiss();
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

const pyxx::FunctionInfo<2> delete_line_info{
    {"delete_line_from_file", {"file_path", "line_to_delete"}},
    "Add_strategy_Brindle_Daroror.delete_line_from_file",
    traceback_file,
    __LINE__,
};

void delete_line(PyObject* file_path, PyObject* line_to_delete) {
    Ref path = file_path_of(file_path);
    Ref lines = read_lines(path.get());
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
    rewrite(path.get(), new_lines.get());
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

// The block takes the place of the target line's newline.
void after_line(PyObject* file_path, PyObject* code_to_add, PyObject* target_line) {
    Ref path = file_path_of(file_path);
    Ref lines = read_lines(path.get());
    Ref new_lines = check(PyList_New(0));
    bool found = false;
    for (Py_ssize_t i = 0; i < size(lines.get()); ++i) {
        PyObject* line = item(lines.get(), i);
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
    if (!found) {
        print_target_missing(target_line);
        return;
    }
    rewrite(path.get(), new_lines.get());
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
    Ref lines = read_lines(path.get());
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
    rewrite(path.get(), new_lines.get());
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
    Ref lines = read_lines(path.get());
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
    rewrite(path.get(), new_lines.get());
    return Ref::borrow(Py_None);
}

}  // namespace

Ref read_lines(PyObject* path) {
    Ref file = check(pyxx::call(builtin("open").get(), path));
    Ref lines;
    {
        OnError close_file([&] { close_quietly(file.get()); });
        // Always a list of our own: the one readlines() returns may still be
        // held, and changed, by the file object while the lines are examined.
        lines = check(PySequence_List(call_method(file.get(), "readlines").get()));
        close_file.dismiss();
    }
    call_method(file.get(), "close");
    return lines;
}

bool any_line_contains(PyObject* lines, PyObject* part) {
    for (Py_ssize_t i = 0; i < size(lines); ++i) {
        if (contains(item(lines, i), part)) {
            return true;
        }
    }
    return false;
}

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

}  // namespace registration
