// The files of Brindle_Daroror, each with a range of traceback line numbers
// of its own (pyxx/source_lines.hpp). A new file goes at the end, so that the
// numbers of the others stay as they were.
#include "../pyxx/source_lines.hpp"

namespace pyxx {
namespace {

constexpr std::string_view files[] = {
    "strategy/module.cpp",
    "strategy/shared.cpp",
    "strategy/shared.hpp",
    "strategy/functions.hpp",
    "strategy/daroror.cpp",
    "strategy/daroror.hpp",
    "strategy/numbers.hpp",
    "strategy/progression.hpp",
    "strategy/live/session.hpp",
    "strategy/live/strategy.cpp",
    "strategy/live/setup.cpp",
    "strategy/live/betting.cpp",
    "strategy/live/settlement.cpp",
    "strategy/live/report.cpp",
    "strategy/analysis/covered.hpp",
    "strategy/analysis/lookup_cache.hpp",
    "strategy/analysis/lookup_cache.cpp",
    "strategy/analysis/session.hpp",
    "strategy/analysis/simulator.hpp",
    "strategy/analysis/simulator.cpp",
    "strategy/analysis/percentage.cpp",
    "strategy/analysis/optimal_base_unit.cpp",
    "pyxx/ref.hpp",
    "pyxx/globals.hpp",
    "pyxx/binder.hpp",
    "pyxx/function.hpp",
    "pyxx/traceback.hpp",
    "pyxx/singleton_module.hpp",
    "pyxx/source_lines.hpp",
    "pyxx/stack_guard.hpp",
    "strategy/quarters.hpp",
    "strategy/analysis/host_wheel.hpp",
    "strategy/analysis/host_wheel.cpp",
    "pyxx/module_def.hpp",
};

}  // namespace

const std::span<const std::string_view> module_source_files{files};

}  // namespace pyxx
