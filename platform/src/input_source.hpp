// An input read from its start to its real end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "descriptor.hpp"
#include "zemb/patch.hpp"

namespace zemb::platform::detail {

// What the open of an input found, which its source answers.
struct InputFound {
    std::optional<unsigned> newFileMode;  // see patch::ByteSource::newFileMode()
    std::optional<std::uint64_t> size;    // see patch::ByteSource::size()
    int descriptor = -1;                  // see patch::ByteSource::readsFrom()
};

// Reads `fd` to its end. A descriptor left non-blocking by someone else is
// waited on, not taken to have ended. Errors name `path`.
[[nodiscard]] std::unique_ptr<patch::ByteSource> inputSource(std::string path, Descriptor fd, const InputFound& found);

// The regular file that `source` reads, as a descriptor of its own (to read
// its group and ACL from), when `source` is one that inputSource() made with
// a new file mode, or one that hands on its newFileMode() (as a wrapper that
// counts the bytes read does); else an empty descriptor. Throws Error naming
// `path` when no descriptor is left.
[[nodiscard]] Descriptor regularFileOf(const patch::ByteSource& source, const std::string& path);

}  // namespace zemb::platform::detail
