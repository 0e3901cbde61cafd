// An input read from its start to its real end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "descriptor.hpp"
#include "zemb/patch.hpp"

namespace zemb::platform::detail {

// Reads `fd` to its end. A descriptor left non-blocking by someone else is
// waited on, not taken to have ended. Errors name `path`. `newFileMode` is
// what a new file made from it gets (see patch::ByteSource::newFileMode()).
[[nodiscard]] std::unique_ptr<patch::ByteSource> inputSource(std::string path, Descriptor fd,
                                                             std::optional<unsigned> newFileMode = std::nullopt);

}  // namespace zemb::platform::detail
