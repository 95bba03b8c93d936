// The lock file is locked through the interpreter's own modules, so the same
// code runs wherever the host does. Only whoever holds the lock removes the
// file; elsewhere it is removed while still held (a process waiting on it
// then finds its file gone and starts over), on Windows once closed (refused
// while another process has it open: that one removes it later).
#include "page_lock.hpp"
#include "rewrite.hpp"

#include <array>

namespace registration {
namespace {

using pyxx::check;

// Far longer than any importer's edit takes; a holder that takes longer is
// taken to hang.
constexpr double wait_limit = 10.0;  // seconds
constexpr double poll_interval = 0.005;
// Windows refuses to open a file for a moment while it is being removed; a
// folder we may not write to refuses for good.
constexpr int denied_attempts = 5;

Ref import(const char* name) { return check(PyImport_ImportModule(name)); }

Ref attr(PyObject* o, const char* name) { return check(PyObject_GetAttrString(o, name)); }

Ref text(const char* s) { return check(PyUnicode_FromString(s)); }

Ref integer(long v) { return check(PyLong_FromLong(v)); }

// msvcrt locks this many bytes from the descriptor's position, which stays 0.
// A small int of the interpreter's cache: never fails, also with an error set.
Ref one() { return Ref::steal(PyLong_FromLong(1)); }

// Whether the error being raised says that another process holds the lock.
bool busy() {
    return PyErr_ExceptionMatches(PyExc_BlockingIOError) ||
           PyErr_ExceptionMatches(PyExc_PermissionError);
}

// Calls with the error being raised put aside, and drops whatever the call
// runs into: for the release, which must not replace an error on its way out.
template <class... A>
void call_quietly(PyObject* callable, A... args) {
    Ref pending = Ref::steal(PyErr_GetRaisedException());
    Ref::steal(PyObject_Vectorcall(callable, std::array<PyObject*, sizeof...(A)>{args...}.data(),
                                   sizeof...(A), nullptr));
    PyErr_Clear();
    PyErr_SetRaisedException(pending.release());
}

}  // namespace

PageLock::PageLock(PyObject* page) {
    try {
        acquire(page);
    } catch (const pyxx::PyError&) {
        if (fd_) {
            close_descriptor();
        }
        if (!PyErr_ExceptionMatches(PyExc_Exception)) {
            throw;
        }
        PyErr_Clear();
    }
}

PageLock::~PageLock() {
    if (!fd_) {
        return;
    }
    const bool remove = !locking_page_;
    if (remove && !windows_) {
        call_quietly(os_remove_.get(), path_.get());
    }
    close_descriptor();
    if (remove && windows_) {
        call_quietly(os_remove_.get(), path_.get());
    }
}

void PageLock::acquire(PyObject* page) {
    Ref os = import("os");
    Ref platform = Ref::steal(PyImport_ImportModule("msvcrt"));
    windows_ = static_cast<bool>(platform);
    if (windows_) {
        locking_ = attr(platform.get(), "locking");
        lock_ = attr(platform.get(), "LK_NBLCK");
        unlock_ = attr(platform.get(), "LK_UNLCK");
    } else {
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) {
            pyxx::raise_here();
        }
        PyErr_Clear();
        platform = import("fcntl");
        locking_ = attr(platform.get(), "flock");
        lock_ = check(PyNumber_Or(attr(platform.get(), "LOCK_EX").get(),
                                  attr(platform.get(), "LOCK_NB").get()));
        unlock_ = attr(platform.get(), "LOCK_UN");
    }
    os_ = os;
    os_close_ = attr(os.get(), "close");
    os_remove_ = attr(os.get(), "remove");
    Ref time = import("time");
    monotonic_ = attr(time.get(), "monotonic");
    sleep_ = attr(time.get(), "sleep");

    Ref os_path = attr(os.get(), "path");
    Ref directory = check(pyxx::call(attr(os_path.get(), "dirname").get(), page));
    Ref name = check(pyxx::call(attr(os_path.get(), "basename").get(), page));
    Ref leaf = check(PyNumber_Add(text(".").get(), name.get()));
    leaf = check(PyNumber_Add(leaf.get(), text(".lock").get()));
    path_ = check(pyxx::call(attr(os_path.get(), "join").get(), directory.get(), leaf.get()));

    page_ = Ref::borrow(page);
    const double deadline = now() + wait_limit;
    for (int denied = 0;;) {
        if (!open_lock(denied)) {
            return;
        }
        if (!lock_when_free(deadline)) {
            close_descriptor();
            return;
        }
        if (still_in_place()) {
            return;
        }
        close_descriptor();
        if (now() >= deadline) {
            return;
        }
    }
}

// An os flag, or 0 where the platform has none of that name.
long PageLock::flag(const char* name, std::source_location loc) {
    return os_flag(os_.get(), name, loc);
}

// Opens what is locked: the lock file, created if need be and never through a
// symlink; one we may not write (left by another user) read-only, which the
// platform's locks accept as well; and where there can be no lock file (a
// folder that admits no new file, a link or a folder in its place), the page
// itself, which a rewrite may replace (still_in_place then notices). Windows
// cannot replace a file that is held open, so there the page is not locked.
// False when there is nothing to lock.
bool PageLock::open_lock(int& denied) {
    Ref open = attr(os_.get(), "open");
    Ref mode = integer(0666);
    const long no_follow = flag("O_NOFOLLOW");
    if (!locking_page_) {
        Ref flags = integer(flag("O_RDWR") | flag("O_CREAT") | no_follow);
        for (;;) {
            fd_ = pyxx::call(open.get(), path_.get(), flags.get(), mode.get());
            if (fd_) {
                return true;
            }
            if (!PyErr_ExceptionMatches(PyExc_PermissionError) || ++denied >= denied_attempts) {
                break;
            }
            PyErr_Clear();
            pause();
        }
        if (!PyErr_ExceptionMatches(PyExc_OSError)) {
            pyxx::raise_here();
        }
        const bool denied_for_good = PyErr_ExceptionMatches(PyExc_PermissionError);
        PyErr_Clear();
        if (denied_for_good && open_read_only(open.get(), mode.get(), no_follow)) {
            return true;
        }
        if (windows_) {
            return false;
        }
        locking_page_ = true;
        path_ = page_;
    }
    return open_read_only(open.get(), mode.get(), flag("O_NONBLOCK"));
}

// os.open(path_, O_RDONLY | extra, mode) into fd_; false on an OSError, which
// leaves nothing to hold. Any other error is reported at the caller's line.
bool PageLock::open_read_only(PyObject* open, PyObject* mode, long extra,
                              std::source_location loc) {
    Ref read_only = integer(flag("O_RDONLY") | extra);
    fd_ = pyxx::call(open, path_.get(), read_only.get(), mode);
    if (fd_) {
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_OSError)) {
        pyxx::raise_here(loc);
    }
    PyErr_Clear();
    return false;
}

double PageLock::now() {
    Ref seconds = check(pyxx::call(monotonic_.get()));
    const double value = PyFloat_AsDouble(seconds.get());
    if (value == -1.0 && PyErr_Occurred()) {
        pyxx::raise_here();
    }
    return value;
}

void PageLock::pause() {
    Ref interval = check(PyFloat_FromDouble(poll_interval));
    check(pyxx::call(sleep_.get(), interval.get()));
}

bool PageLock::lock_when_free(double deadline) {
    for (;;) {
        Ref done = windows_ ? pyxx::call(locking_.get(), fd_.get(), lock_.get(), one().get())
                            : pyxx::call(locking_.get(), fd_.get(), lock_.get());
        if (done) {
            return true;
        }
        if (!busy()) {
            pyxx::raise_here();
        }
        PyErr_Clear();
        if (now() >= deadline) {
            return false;
        }
        pause();
    }
}

// Whether the file locked is still the one at the lock's path: the holder
// before may have removed it, and another process may already hold a new one.
bool PageLock::still_in_place() {
    Ref mine = check(pyxx::call(attr(os_.get(), "fstat").get(), fd_.get()));
    Ref current = pyxx::call(attr(os_.get(), locking_page_ ? "stat" : "lstat").get(), path_.get());
    if (!current) {
        if (!PyErr_ExceptionMatches(PyExc_FileNotFoundError)) {
            pyxx::raise_here();
        }
        PyErr_Clear();
        return false;
    }
    Ref samestat = attr(attr(os_.get(), "path").get(), "samestat");
    return pyxx::truth(check(pyxx::call(samestat.get(), mine.get(), current.get())).get());
}

// Unlocking first matters on Windows only, where a lock closed with its
// descriptor is released at some later moment.
void PageLock::close_descriptor() {
    if (windows_) {
        call_quietly(locking_.get(), fd_.get(), unlock_.get(), one().get());
    }
    call_quietly(os_close_.get(), fd_.get());
    fd_ = Ref();
}

}  // namespace registration
