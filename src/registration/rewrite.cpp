// Reading and rewriting text files through the interpreter's own open() and
// os functions, so that the decoding, the newline translation and every error
// message are the interpreter's.
//
// A rewrite never truncates the file first. The new content goes to a
// temporary file beside the real target, which then replaces it, so a failed
// write leaves the original exactly as it was. Where no file can be created
// beside it, the file is rewritten in place in an order that lets an ordinary
// write error be undone.
#include "rewrite.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace registration {
namespace {

using pyxx::check;

Ref import(const char* name) { return check(PyImport_ImportModule(name)); }

Ref attr(PyObject* o, const char* name) { return check(PyObject_GetAttrString(o, name)); }

Ref text(const char* s) { return check(PyUnicode_FromString(s)); }

Ref integer(long v) { return check(PyLong_FromLong(v)); }

Ref builtin(const char* name) { return attr(import("builtins").get(), name); }

Ref call_method(PyObject* o, const char* name) {
    return check(PyObject_CallMethod(o, name, nullptr));
}

// Runs `undo` when the scope is left by an error; the pending error stays the
// one reported, whatever `undo` itself runs into. `undo` must not throw.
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

// Raises OSError(code, what, path), the form of the interpreter's own.
[[noreturn]] void raise_os_error(int code, const char* what, PyObject* path) {
    Ref error = check(PyObject_CallFunction(PyExc_OSError, "isO", code, what, path));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    pyxx::raise_here();
}

// --- opening only regular files ---------------------------------------------------------

// The file type bits of st_mode, as the interpreter reports them everywhere.
constexpr long type_mask = 0170000;
constexpr long regular_type = 0100000;
constexpr long directory_type = 0040000;

// The opener handed to open() for the file being edited: os.open() without
// blocking (a FIFO without a writer would hang the call), then a check on that
// very descriptor that it is a regular file, whose device and inode are kept.
// A directory is left to open(), which reports it as it always does.
struct RegularOpener {
    Ref os;
    long extra_flags = 0;
    Ref device;
    Ref inode;
};

constexpr const char* regular_capsule = "Add_strategy_Brindle_Daroror.regular_opener";

RegularOpener* regular_of(PyObject* capsule) {
    return static_cast<RegularOpener*>(PyCapsule_GetPointer(capsule, regular_capsule));
}

int open_regular_fd(RegularOpener& state, PyObject* path, PyObject* flags, Ref& fd) {
    Ref extra = integer(state.extra_flags);
    Ref all = check(PyNumber_Or(flags, extra.get()));
    Ref mode = integer(0666);  // open()'s own
    fd = check(pyxx::call(attr(state.os.get(), "open").get(), path, all.get(), mode.get()));
    Ref close = attr(state.os.get(), "close");
    OnError close_fd([&] { Ref::steal(pyxx::call(close.get(), fd.get()).release()); });
    Ref stat = check(pyxx::call(attr(state.os.get(), "fstat").get(), fd.get()));
    const long type = PyLong_AsLong(attr(stat.get(), "st_mode").get()) & type_mask;
    if (PyErr_Occurred()) {
        pyxx::raise_here();
    }
    if (type == regular_type) {
        state.device = attr(stat.get(), "st_dev");
        state.inode = attr(stat.get(), "st_ino");
    } else if (type != directory_type) {
        raise_os_error(EINVAL, "Not a regular file", path);
    }
    close_fd.dismiss();
    return 0;
}

// Both openers are called as opener(path, flags); false, with the TypeError
// set, for any other count.
bool opener_arguments(Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "opener() takes exactly 2 arguments");
        return false;
    }
    return true;
}

PyObject* open_regular(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs) {
    RegularOpener* state = regular_of(capsule);
    if (state == nullptr || !opener_arguments(nargs)) {
        return nullptr;
    }
    try {
        Ref fd;
        open_regular_fd(*state, args[0], args[1], fd);
        return fd.release();
    } catch (const pyxx::PyError&) {
        return nullptr;
    }
}

PyMethodDef open_regular_def{
    "opener", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(open_regular)),
    METH_FASTCALL, nullptr};

Ref make_regular_opener(RegularOpener*& state) {
    auto owned = std::make_unique<RegularOpener>();
    owned->os = import("os");
    owned->extra_flags = os_flag(owned->os.get(), "O_NONBLOCK");
    Ref capsule = check(
        PyCapsule_New(owned.get(), regular_capsule, [](PyObject* c) { delete regular_of(c); }));
    state = owned.release();
    return check(PyCFunction_New(&open_regular_def, capsule.get()));
}

// open(path, mode, opener=...) with the defaults otherwise.
Ref open_with(PyObject* open, PyObject* path, const char* mode, PyObject* opener) {
    Ref mode_text = text(mode);
    Ref keywords = check(Py_BuildValue("(s)", "opener"));
    PyObject* argv[] = {path, mode_text.get(), opener};
    return check(PyObject_Vectorcall(open, argv, 2, keywords.get()));
}

bool same_identity(const TextFile& read, PyObject* device, PyObject* inode) {
    return pyxx::compare(read.device.get(), device, Py_EQ) &&
           pyxx::compare(read.inode.get(), inode, Py_EQ);
}

// Whether `target` (a resolved path) is still the file that was read. Windows
// gives the identity through an open file, as it did for the file read (its
// stat() may give a longer file id than its fstat()); elsewhere the link
// itself, should one be there now, is looked at, never opened.
bool still_the_file_read(PyObject* os, PyObject* target, const TextFile& read) {
#ifdef _WIN32
    const long flags = os_flag(os, "O_RDONLY") | os_flag(os, "O_BINARY");
    Ref fd = pyxx::call(attr(os, "open").get(), target, integer(flags).get());
    Ref stat;
    if (fd) {
        Ref fstat = attr(os, "fstat");
        Ref close = attr(os, "close");
        stat = pyxx::call(fstat.get(), fd.get());
        Ref pending = Ref::steal(PyErr_GetRaisedException());
        if (!pyxx::call(close.get(), fd.get()) && !pending) {
            pyxx::raise_here();
        }
        PyErr_Clear();
        PyErr_SetRaisedException(pending.release());
    }
#else
    Ref stat = pyxx::call(attr(os, "lstat").get(), target);
#endif
    if (!stat) {
        if (!PyErr_ExceptionMatches(PyExc_FileNotFoundError)) {
            pyxx::raise_here();
        }
        PyErr_Clear();
        return false;
    }
    return same_identity(read, attr(stat.get(), "st_dev").get(), attr(stat.get(), "st_ino").get());
}

// --- the temporary file -----------------------------------------------------------------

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
    if (state == nullptr || !opener_arguments(nargs)) {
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

// The longest file name the file systems we run on take, in bytes.
constexpr Py_ssize_t name_max = 255;
// The random part of a temporary name and its suffix.
constexpr Py_ssize_t token_length = 12;
constexpr const char* temp_suffix = ".tmp";
constexpr Py_ssize_t suffix_length = 4;

// 64-bit FNV-1a: a short stand-in for a name too long to repeat.
std::uint64_t name_hash(const char* data, Py_ssize_t size) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (Py_ssize_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Where the temporary files of an edit of `target` go, and how their names
// begin: ".<name>." while a whole name fits in a file name, else ".<hash of
// the name>.", so that every file that can be named can be edited.
struct TempNames {
    Ref directory;
    Ref stem;
};

TempNames temp_names(PyObject* os, PyObject* target) {
    Ref stem_path = check(pyxx::call(attr(os, "fsdecode").get(), target));
    Ref os_path = attr(os, "path");
    TempNames names;
    names.directory = check(pyxx::call(attr(os_path.get(), "dirname").get(), stem_path.get()));
    Ref name = check(pyxx::call(attr(os_path.get(), "basename").get(), stem_path.get()));
    Ref encoded = check(pyxx::call(attr(os, "fsencode").get(), name.get()));
    const Py_ssize_t size = PyBytes_GET_SIZE(encoded.get());
    if (size + 2 + token_length + suffix_length <= name_max) {
        names.stem = check(PyUnicode_FromFormat(".%U.", name.get()));
    } else {
        const std::uint64_t hash = name_hash(PyBytes_AS_STRING(encoded.get()), size);
        char hex[17];
        for (int i = 15; i >= 0; --i) {
            hex[i] = "0123456789abcdef"[(hash >> (4 * (15 - i))) & 0xf];
        }
        hex[16] = '\0';
        names.stem = check(PyUnicode_FromFormat(".%s.", hex));
    }
    return names;
}

// Whether `entry` is a temporary name of `stem`: the stem, 12 lower-case hex
// digits and ".tmp", nothing else.
bool is_temp_name(PyObject* entry, PyObject* stem) {
    const Py_ssize_t stem_length = PyUnicode_GET_LENGTH(stem);
    if (PyUnicode_GET_LENGTH(entry) != stem_length + token_length + suffix_length) {
        return false;
    }
    Ref head = check(PyUnicode_Substring(entry, 0, stem_length));
    if (PyUnicode_Compare(head.get(), stem) != 0) {
        return false;
    }
    for (Py_ssize_t i = stem_length; i < stem_length + token_length; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(entry, i);
        const bool hex_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex_digit) {
            return false;
        }
    }
    Ref tail = check(PyUnicode_Substring(entry, stem_length + token_length,
                                         stem_length + token_length + suffix_length));
    return PyUnicode_CompareWithASCIIString(tail.get(), temp_suffix) == 0;
}

// A temporary file younger than this may belong to an edit still running.
constexpr double leftover_age = 60.0;  // seconds

void remove_old_temporaries(PyObject* os, PyObject* target) {
    TempNames names = temp_names(os, target);
    Ref os_path = attr(os, "path");
    Ref directory = names.directory;
    if (PyUnicode_GetLength(directory.get()) == 0) {
        directory = text(".");
    }
    Ref entries = check(pyxx::call(attr(os, "listdir").get(), directory.get()));
    Ref join = attr(os_path.get(), "join");
    Ref lstat = attr(os, "lstat");
    Ref remove = attr(os, "remove");
    Ref now_value = check(pyxx::call(attr(import("time").get(), "time").get()));
    const double now = PyFloat_AsDouble(now_value.get());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
        PyObject* entry = PyList_GET_ITEM(entries.get(), i);
        if (!PyUnicode_Check(entry) || !is_temp_name(entry, names.stem.get())) {
            continue;
        }
        Ref path = check(pyxx::call(join.get(), directory.get(), entry));
        Ref stat = pyxx::call(lstat.get(), path.get());
        if (!stat) {
            PyErr_Clear();
            continue;
        }
        const long type = PyLong_AsLong(attr(stat.get(), "st_mode").get()) & type_mask;
        const double modified = PyFloat_AsDouble(attr(stat.get(), "st_mtime").get());
        if (PyErr_Occurred()) {
            pyxx::raise_here();
        }
        if (type == regular_type && now - modified > leftover_age &&
            !pyxx::call(remove.get(), path.get())) {
            PyErr_Clear();  // another process was quicker, or the folder refuses
        }
    }
}

// A new file beside `target`, created exclusively (mode "x") so that nothing
// else is ever overwritten, and opened in text mode with the defaults as the
// file itself would be. The file object is the sole owner of its descriptor.
// Returns the path, or a null Ref when the folder does not let us create a
// file; `file` receives the open file. Should open() fail once the file
// exists, it is removed with `remove`.
Ref create_temporary(PyObject* open, PyObject* os, PyObject* remove, PyObject* shown,
                     PyObject* target, Ref& file) {
    Ref fsencode = attr(os, "fsencode");
    Ref urandom = attr(os, "urandom");
    TempNames names = temp_names(os, target);
    Ref os_path = attr(os, "path");
    Opener* state = nullptr;
    Ref opener = make_opener(os, state);
    Ref mode = text("x");
    Ref keywords = check(Py_BuildValue("(s)", "opener"));
    for (int attempt = 1;; ++attempt) {
        Ref random = check(pyxx::call(urandom.get(), integer(token_length / 2).get()));
        Ref token = call_method(random.get(), "hex");
        Ref leaf =
            check(PyUnicode_FromFormat("%U%U%s", names.stem.get(), token.get(), temp_suffix));
        Ref temp =
            check(pyxx::call(attr(os_path.get(), "join").get(), names.directory.get(), leaf.get()));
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

// --- the in-place rewrite ---------------------------------------------------------------

// `lines` encoded as a text file opened with the defaults writes them: the
// default encoding and the platform's line separator.
Ref encode(PyObject* lines) {
    Ref io = import("io");
    Ref buffer = check(pyxx::call(attr(io.get(), "BytesIO").get()));
    Ref wrapper = check(pyxx::call(attr(io.get(), "TextIOWrapper").get(), buffer.get()));
    check(PyObject_CallMethod(wrapper.get(), "writelines", "O", lines));
    call_method(wrapper.get(), "flush");
    Ref data = call_method(buffer.get(), "getvalue");
    call_method(wrapper.get(), "detach");
    return data;
}

// A descriptor of os.open(), closed when the scope is left.
class Descriptor {
public:
    Descriptor(PyObject* os, Ref fd) : close_(attr(os, "close")), fd_(std::move(fd)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_) {
            Ref pending = Ref::steal(PyErr_GetRaisedException());
            Ref::steal(pyxx::call(close_.get(), fd_.get()).release());
            PyErr_Clear();
            PyErr_SetRaisedException(pending.release());
        }
    }
    PyObject* get() const { return fd_.get(); }
    void close() {
        Ref fd = std::move(fd_);
        check(pyxx::call(close_.get(), fd.get()));
    }

private:
    Ref close_;
    Ref fd_;
};

// Writes data[begin, end) at `offset`; false with the error set should a
// write fail. Never throws, so that it can undo as well.
bool write_at(PyObject* os, PyObject* fd, Py_ssize_t offset, PyObject* data, Py_ssize_t begin,
              Py_ssize_t end) {
    Ref lseek = Ref::steal(PyObject_GetAttrString(os, "lseek"));
    Ref write = Ref::steal(PyObject_GetAttrString(os, "write"));
    Ref where = Ref::steal(PyLong_FromSsize_t(offset));
    Ref start = Ref::steal(PyLong_FromLong(0));  // SEEK_SET
    if (!lseek || !write || !where || !start || !pyxx::call(lseek.get(), fd, where.get(), start)) {
        return false;
    }
    while (begin < end) {
        Ref chunk =
            Ref::steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(data) + begin, end - begin));
        Ref written = chunk ? pyxx::call(write.get(), fd, chunk.get()) : Ref();
        const Py_ssize_t n = written ? PyLong_AsSsize_t(written.get()) : -1;
        if (n <= 0) {
            if (n == 0 && !PyErr_Occurred()) {
                PyErr_SetString(PyExc_OSError, "write made no progress");
            }
            return false;
        }
        begin += n;
    }
    return true;
}

bool truncate_to(PyObject* os, PyObject* fd, Py_ssize_t size) {
    Ref ftruncate = Ref::steal(PyObject_GetAttrString(os, "ftruncate"));
    Ref length = Ref::steal(PyLong_FromSsize_t(size));
    return ftruncate && length && pyxx::call(ftruncate.get(), fd, length.get());
}

Ref read_all(PyObject* os, PyObject* fd) {
    Ref chunks = check(PyList_New(0));
    Ref read = attr(os, "read");
    Ref size = integer(1 << 20);
    for (;;) {
        Ref chunk = check(pyxx::call(read.get(), fd, size.get()));
        if (PyBytes_GET_SIZE(chunk.get()) == 0) {
            break;
        }
        pyxx::check_status(PyList_Append(chunks.get(), chunk.get()));
    }
    Ref empty = check(PyBytes_FromString(""));
    return check(PyObject_CallMethod(empty.get(), "join", "O", chunks.get()));
}

// Writes the file itself: where no file can be created beside it. The whole
// new content is encoded first; what it shares with the old content at the
// start is not written again; the part beyond the old end goes first (cut
// off again if that fails, the only write that needs new room), then the
// middle (the old bytes written back if that fails), then the file is cut to
// its new length. An ordinary write error so leaves the old content.
bool write_in_place(PyObject* os, PyObject* path, PyObject* new_lines, const TextFile& read) {
    Ref data = encode(new_lines);
    RegularOpener* state = nullptr;
    Ref opener = make_regular_opener(state);
    const long flags = os_flag(os, "O_RDWR") | os_flag(os, "O_BINARY");
    Ref fd = check(pyxx::call(opener.get(), path, integer(flags).get()));
    Descriptor file(os, fd);
    if (!same_identity(read, state->device.get(), state->inode.get())) {
        return false;
    }
    Ref old = read_all(os, file.get());
    const Py_ssize_t old_size = PyBytes_GET_SIZE(old.get());
    const Py_ssize_t new_size = PyBytes_GET_SIZE(data.get());
    const Py_ssize_t shared_end = std::min(old_size, new_size);
    const char* old_bytes = PyBytes_AS_STRING(old.get());
    const char* new_bytes = PyBytes_AS_STRING(data.get());
    Py_ssize_t prefix = 0;
    while (prefix < shared_end && old_bytes[prefix] == new_bytes[prefix]) {
        ++prefix;
    }
    PyObject* f = file.get();
    if (new_size > old_size) {
        OnError cut_back([&] { truncate_to(os, f, old_size); });
        if (!write_at(os, f, old_size, data.get(), old_size, new_size)) {
            pyxx::raise_here();
        }
        cut_back.dismiss();
    }
    {
        OnError restore([&] {
            write_at(os, f, prefix, old.get(), prefix, shared_end);
            truncate_to(os, f, old_size);
        });
        if (!write_at(os, f, prefix, data.get(), prefix, shared_end) ||
            (new_size < old_size && !truncate_to(os, f, new_size))) {
            pyxx::raise_here();
        }
        restore.dismiss();
    }
    file.close();
    return true;
}

// --- the rewrite ------------------------------------------------------------------------

// The permission bits of `target`, read through the open file: a file that
// has gone meanwhile then gives the interpreter's own file error ("[Errno 2]
// No such file or directory"), as the functions' other file operations do,
// rather than os.stat's, which on Windows is a system error ("[WinError 2]").
Ref permission_bits(PyObject* os, PyObject* target, PyObject* opener) {
    Ref file = open_with(attr(import("io").get(), "open").get(), target, "rb", opener);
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

}  // namespace

long os_flag(PyObject* os, const char* name, std::source_location loc) {
    Ref flag = Ref::steal(PyObject_GetAttrString(os, name));
    if (!flag) {
        PyErr_Clear();
        return 0;
    }
    const long value = PyLong_AsLong(flag.get());
    if (value == -1 && PyErr_Occurred()) {
        pyxx::raise_here(loc);
    }
    return value;
}

TextFile read_text(PyObject* path) {
    RegularOpener* state = nullptr;
    Ref opener = make_regular_opener(state);
    Ref file = open_with(builtin("open").get(), path, "r", opener.get());
    TextFile read;
    {
        OnError close_file([&] { close_quietly(file.get()); });
        // Always a list of our own: the one readlines() returns may still be
        // held, and changed, by the file object while the lines are examined.
        read.lines = check(PySequence_List(call_method(file.get(), "readlines").get()));
        close_file.dismiss();
    }
    call_method(file.get(), "close");
    read.device = state->device;
    read.inode = state->inode;
    return read;
}

bool rewrite(PyObject* path, PyObject* new_lines, const TextFile& read) {
    Ref open = builtin("open");
    Ref os = import("os");
    RegularOpener* state = nullptr;
    Ref opener = make_regular_opener(state);

    // Fails as opening the file for writing would (a read-only file, say),
    // without changing it: replacing it would otherwise succeed regardless.
    Ref probe = open_with(open.get(), path, "a", opener.get());
    call_method(probe.get(), "close");

    // Resolved once: the file a symlink resolves to is the one replaced, and
    // the link stays.
    Ref target = check(pyxx::call(attr(attr(os.get(), "path").get(), "realpath").get(), path));
    Ref permissions = permission_bits(os.get(), target.get(), opener.get());
    remove_leftovers(target.get());

    // Fetched while no temporary file exists, so its clean-up needs nothing new.
    Ref remove = attr(os.get(), "remove");
    Ref file;
    Ref temp = create_temporary(open.get(), os.get(), remove.get(), path, target.get(), file);
    if (!temp) {
        // A folder we may not write to: the file itself is writable (probed above).
        return write_in_place(os.get(), path, new_lines, read);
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
    if (!still_the_file_read(os.get(), target.get(), read)) {
        check(pyxx::call(remove.get(), temp.get()));
        remove_temp.dismiss();
        return false;
    }
    replace_retrying(os.get(), temp.get(), target.get());
    remove_temp.dismiss();
    return true;
}

void raise_replaced(PyObject* path) {
    raise_os_error(EBUSY, "File replaced by another program while being edited", path);
}

void remove_leftovers(PyObject* path) {
    try {
        Ref os = import("os");
        Ref target = check(pyxx::call(attr(attr(os.get(), "path").get(), "realpath").get(), path));
        remove_old_temporaries(os.get(), target.get());
    } catch (const pyxx::PyError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) {
            throw;
        }
        PyErr_Clear();
    }
}

}  // namespace registration
