// An input read from its start to its real end.
#pragma once

#include <memory>
#include <string>

#include "descriptor.hpp"
#include "zemb/patch.hpp"

namespace zemb::platform::detail {

// Reads `fd` to its end. A descriptor left non-blocking by someone else is
// waited on, not taken to have ended. Errors name `path`.
[[nodiscard]] std::unique_ptr<patch::ByteSource> inputSource(std::string path, Descriptor fd);

}  // namespace zemb::platform::detail
