// The corner catalogue: six groups of two couples; a couple (a, b) names the
// corner covering a, a + 1, b - 1 and b.
#pragma once

#include "shared.hpp"

namespace brindle {

// A new catalogue: a new outer list and six new group lists holding the
// shared couple tuples.
Ref make_catalogue();

}  // namespace brindle
