// The control characters, as the programs keep them off a terminal and out
// of a one-line message: a path shown in a message, the cells of a table on
// a terminal, an error report. Each byte of a text goes through these, so
// they are inline, in a header with no source of its own.
#pragma once

#include <cstddef>
#include <string_view>

namespace zemb::patch {

// C0 controls (U+0000 to U+001F) and DEL (U+007F): one byte each.
[[nodiscard]] constexpr bool isC0OrDelete(unsigned char byte) noexcept {
    return byte < 0x20 || byte == 0x7F;
}

// C1 controls (U+0080 to U+009F): this lead byte, then a trail byte.
inline constexpr unsigned char kC1Lead = 0xC2;
[[nodiscard]] constexpr bool isC1Trail(unsigned char byte) noexcept {
    return byte >= 0x80 && byte <= 0x9F;
}

// The length in bytes of the control character that starts at `at` in
// `text`: 1 for C0 or DEL, 2 for C1; 0 for anything else.
[[nodiscard]] constexpr std::size_t controlLength(std::string_view text, std::size_t at) noexcept {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (isC0OrDelete(byte)) {
        return 1;
    }
    return byte == kC1Lead && at + 1 < text.size() && isC1Trail(static_cast<unsigned char>(text[at + 1])) ? 2 : 0;
}

}  // namespace zemb::patch
