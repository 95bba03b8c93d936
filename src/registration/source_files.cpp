// The files of Add_strategy_Brindle_Daroror, each with a range of traceback
// line numbers of its own (pyxx/source_lines.hpp). A new file goes at the end.
#include "../pyxx/source_lines.hpp"

namespace pyxx {
namespace {

constexpr std::string_view files[] = {
    "registration/module.cpp",
    "registration/file_editing.cpp",
    "registration/file_editing.hpp",
    "pyxx/ref.hpp",
    "pyxx/globals.hpp",
    "pyxx/binder.hpp",
    "pyxx/function.hpp",
    "pyxx/traceback.hpp",
    "pyxx/singleton_module.hpp",
    "pyxx/source_lines.hpp",
    "registration/page_lock.cpp",
    "registration/page_lock.hpp",
    "pyxx/stack_guard.hpp",
    "registration/rewrite.cpp",
    "registration/rewrite.hpp",
    "pyxx/module_def.hpp",
};

}  // namespace

const std::span<const std::string_view> module_source_files{files};

}  // namespace pyxx
