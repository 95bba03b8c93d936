// Reading a text file and writing it back so that it is always either the old
// or the new text, and never a file other than the one read.
#pragma once

#include "../pyxx/ref.hpp"

#include <source_location>

namespace registration {

using pyxx::Ref;

// The lines of a regular file as the built-in open() in text mode reads them,
// and which file they came from (its device and inode).
struct TextFile {
    Ref lines;
    Ref device;
    Ref inode;
};

// The os module's flag of that name, or 0 where the platform has none; a
// value that is not an int is reported at the caller's line.
long os_flag(PyObject* os, const char* name,
             std::source_location loc = std::source_location::current());

// Reads `path`, which must name a regular file: anything else (a device, a
// FIFO, a socket) is refused with an OSError naming the path, and is opened
// without blocking, so a FIFO without a writer cannot hang the call.
TextFile read_text(PyObject* path);

// Replaces the content of the file `read` came from by `new_lines`, written
// one after another. Returns false, having written nothing, when `path` no
// longer names that file (replaced or re-pointed by another program).
[[nodiscard]] bool rewrite(PyObject* path, PyObject* new_lines, const TextFile& read);

// The OSError of a rewrite refused because the file was replaced meanwhile.
[[noreturn]] void raise_replaced(PyObject* path);

// Removes the temporary files of edits of `path` that a killed process left
// behind: the names a rewrite gives them, more than a minute old. Fails never.
void remove_leftovers(PyObject* path);

}  // namespace registration
