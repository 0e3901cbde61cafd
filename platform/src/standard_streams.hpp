// What the process's standard descriptors were at start.
#pragma once

namespace zemb::platform::detail {

// Whether descriptor `fd` (0, 1 or 2) was closed when the program started,
// before openClosedStandardDescriptors() put /dev/null there: an output
// that names it fails as a write to a closed descriptor does.
[[nodiscard]] bool closedAtStart(int fd) noexcept;

}  // namespace zemb::platform::detail
