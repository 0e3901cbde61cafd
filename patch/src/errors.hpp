// The core's own errors that more than one step raises.
#pragma once

#include <cstdint>
#include <string_view>

#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// Memory ran out while converting the input shown as `quotedInput` (see
// quotedPath()), at its line `line` (1-based).
[[nodiscard]] Error outOfMemory(std::string_view quotedInput, std::uint64_t line);

}  // namespace zemb::patch::detail
