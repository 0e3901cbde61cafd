// Byte counts as messages show them, in binary units (1 KiB is 1024 bytes).
#pragma once

#include <cstdint>
#include <string>

namespace zemb::patch {

// Rounded to what a glance needs: "517 B", "2.0 GiB", "912 MiB"; one decimal
// below 10 of a unit. As the progress line shows sizes and rates.
[[nodiscard]] std::string byteCount(std::uint64_t bytes);

// Exactly: "1 GiB" or "16 MiB" where it is a whole number of them, else
// "300 bytes". As a limit is named.
[[nodiscard]] std::string exactByteCount(std::uint64_t bytes);

}  // namespace zemb::patch
