// The files of _brindle_odds, each with a range of traceback line numbers of
// its own (pyxx/source_lines.hpp). A new file goes at the end.
#include "../pyxx/source_lines.hpp"

namespace pyxx {
namespace {

constexpr std::string_view files[] = {
    "odds/module.cpp",        "odds/monte_carlo.hpp",     "odds/monte_carlo.cpp",
    "odds/session.hpp",       "odds/tally.hpp",           "odds/random.hpp",
    "odds/rounding.hpp",      "odds/threads.hpp",         "odds/floor.hpp",
    "odds/floor.cpp",         "strategy/numbers.hpp",     "strategy/progression.hpp",
    "pyxx/ref.hpp",           "pyxx/binder.hpp",          "pyxx/function.hpp",
    "pyxx/traceback.hpp",     "pyxx/source_lines.hpp",    "strategy/quarters.hpp",
    "odds/exact.hpp",         "odds/exact.cpp",           "odds/search/weight.hpp",
    "odds/search/states.hpp", "odds/search/frontier.hpp", "odds/steps.hpp",
    "odds/steps.cpp",         "odds/arguments.hpp",       "odds/live_module.cpp",
    "odds/live_module.hpp",   "odds/live_search.cpp",     "odds/live_search.hpp",
    "odds/live_rules.hpp",    "odds/double_double.hpp",   "odds/cents.hpp",
    "odds/convolution.hpp",   "odds/convolution.cpp",     "pyxx/module_def.hpp",
};

}  // namespace

const std::span<const std::string_view> module_source_files{files};

}  // namespace pyxx
