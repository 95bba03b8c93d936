// Line numbers of traceback entries. A module is compiled from several files,
// all reported under the module's one file name, so each file's lines are
// given a range of their own: line k of the i-th file of the module's list is
// reported as (i + 1) * 1000 + k, and no two statements share a number.
#pragma once

#include <cstddef>
#include <source_location>
#include <span>
#include <string_view>

namespace pyxx {

inline constexpr int lines_per_file = 1000;

// The module's source files as paths below `src/` ("strategy/module.cpp"),
// in the order of their ranges. Each module defines it once.
extern const std::span<const std::string_view> module_source_files;

// Whether `path` ends in `tail` at a path separator, reading either slash
// and ignoring case (compilers spell the file name as the build gave it).
constexpr bool path_ends_with(std::string_view path, std::string_view tail) {
    if (path.size() < tail.size()) {
        return false;
    }
    const std::size_t offset = path.size() - tail.size();
    if (offset > 0 && path[offset - 1] != '/' && path[offset - 1] != '\\') {
        return false;
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char a = path[offset + i];
        char b = tail[i];
        a = a == '\\' ? '/' : (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a);
        b = b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b;
        if (a != b) {
            return false;
        }
    }
    return true;
}

// The number reported for the statement at `loc`; a file missing from the
// list keeps its own line.
inline int statement_line(std::source_location loc = std::source_location::current()) {
    const int line = static_cast<int>(loc.line());
    for (std::size_t i = 0; i < module_source_files.size(); ++i) {
        if (path_ends_with(loc.file_name(), module_source_files[i])) {
            return static_cast<int>(i + 1) * lines_per_file + line;
        }
    }
    return line;
}

}  // namespace pyxx
