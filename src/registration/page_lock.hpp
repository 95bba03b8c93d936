// A lock shared by the processes that register the strategy in one page.
#pragma once

#include "../pyxx/ref.hpp"

#include <source_location>

namespace registration {

using pyxx::Ref;

// Holds the lock of `page` while alive: the platform's file locking (msvcrt
// on Windows, fcntl elsewhere) on a lock file beside the page, which the last
// holder removes. A process that dies releases it with its descriptors, so a
// lock file left behind holds nobody up. Where no lock file can be had, the
// page itself is locked (not on Windows); where no lock can be had at all (a
// holder that does not let go within the wait), the registration goes ahead
// without one: it never fails for the lock, and its edit checks and inserts
// on one read of the page all the same.
class PageLock {
public:
    explicit PageLock(PyObject* page);
    PageLock(const PageLock&) = delete;
    PageLock& operator=(const PageLock&) = delete;
    ~PageLock();

private:
    void acquire(PyObject* page);
    long flag(const char* name, std::source_location loc = std::source_location::current());
    bool open_lock(int& denied);
    bool open_read_only(PyObject* open, PyObject* mode, long extra,
                        std::source_location loc = std::source_location::current());
    double now();
    void pause();
    bool lock_when_free(double deadline);
    bool still_in_place();
    void close_descriptor();

    bool windows_ = false;
    Ref locking_;  // msvcrt.locking or fcntl.flock
    Ref lock_;     // their arguments: LK_NBLCK, or LOCK_EX | LOCK_NB
    Ref unlock_;   // LK_UNLCK, or LOCK_UN
    Ref os_;
    Ref os_close_;
    Ref os_remove_;
    Ref monotonic_;
    Ref sleep_;
    Ref page_;
    Ref path_;  // the lock file's, or the page's
    bool locking_page_ = false;
    Ref fd_;  // the lock file's descriptor, kept while the lock is held
};

}  // namespace registration
