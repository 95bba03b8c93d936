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

constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The last component of `path[0, end)` that a later ".." does not cancel,
// skipping "." and empty components; `end` moves to where it starts.
constexpr std::string_view last_component(std::string_view path, std::size_t& end) {
    int cancelled = 0;
    while (end > 0) {
        std::size_t begin = end;
        while (begin > 0 && !is_separator(path[begin - 1])) {
            --begin;
        }
        const std::string_view part = path.substr(begin, end - begin);
        end = begin > 0 ? begin - 1 : 0;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            ++cancelled;
        } else if (cancelled > 0) {
            --cancelled;
        } else {
            return part;
        }
    }
    return {};
}

constexpr bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Whether the file `path` names ends in the components of `tail`. Compilers
// spell a header's path as it was reached ("src/strategy/live/../numbers.hpp"),
// with either slash, in the case the build gave it.
constexpr bool path_ends_with(std::string_view path, std::string_view tail) {
    std::size_t path_end = path.size();
    std::size_t tail_end = tail.size();
    while (tail_end > 0) {
        const std::string_view want = last_component(tail, tail_end);
        if (want.empty()) {
            break;
        }
        if (!same_name(last_component(path, path_end), want)) {
            return false;
        }
    }
    return true;
}

static_assert(path_ends_with("/w/src/strategy/live/../numbers.hpp", "strategy/numbers.hpp"));
static_assert(path_ends_with("C:\\w\\Src\\strategy\\live\\betting.cpp",
                             "strategy/live/betting.cpp"));
static_assert(!path_ends_with("/w/src/strategy/live/../numbers.hpp", "strategy/live/numbers.hpp"));
static_assert(!path_ends_with("/w/src/probe/probe.cpp", "strategy/probe.cpp"));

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
