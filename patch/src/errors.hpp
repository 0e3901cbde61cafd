// The core's own errors that more than one step raises.
#pragma once

#include <cstdint>
#include <string_view>

#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// A place in an input: the input as messages show it, its line and its byte
// column (1-based; 0 when the place is not that precise).
struct Place {
    std::string_view input;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// A problem of the input at `place`: "<input>:<line>[:<column>]: <what>",
// or "<input>: <what>" for the whole input.
[[nodiscard]] Error located(const Place& place, std::string_view what);

// Memory ran out while converting the input shown as `quotedInput` (see
// quotedPath()), at its line `line` (1-based).
[[nodiscard]] Error outOfMemory(std::string_view quotedInput, std::uint64_t line);

}  // namespace zemb::patch::detail
