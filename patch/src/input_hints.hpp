// What an error about the input's text adds for the wrong files people get
// most: a UTF-16 file, a legacy 8-bit one, a file separated by another
// character than the tab. Each is decided from bytes the conversion has at
// hand anyway, never from a second read: for a bad byte, from the input's
// bytes up to it only (its start, the bytes of its line before it), which
// every way of cutting the input into blocks has read; for a missing header
// row, from the input's first bytes and one line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemb::patch::detail {

// The first bytes of the input that the hints look at.
inline constexpr std::size_t kHintHeadBytes = 256;

// Whether the input's first bytes look like UTF-16: the first is FF or FE
// (the first of a UTF-16 byte-order mark, FF FE or FE FF; neither byte is
// ever in UTF-8), or their first line holds NUL bytes, all of them on the
// same side of the byte pairs (as the high bytes of ASCII characters are)
// and at least a quarter of its bytes.
[[nodiscard]] bool looksLikeUtf16(std::string_view start) noexcept;

// Whether the bad byte at the end of `before` (the bytes of its line before
// it, well-formed UTF-8, and the byte) looks like a character of a legacy
// 8-bit encoding: a byte of 0x80-0xFF among text, with no NUL or other
// control byte than the tab and the carriage return before it, and no UTF-8
// character either (which would make it UTF-8 text with a bad byte).
[[nodiscard]] bool looksLikeLegacy8Bit(std::string_view before) noexcept;

// The separator of a line that begins with the header's first field and has
// no tab: the character right after that field when it is ';', ',' or '|',
// else the most frequent of them in the line (the first of that order on a
// tie); 0 when the line holds none of them.
[[nodiscard]] char separatorOf(std::string_view line) noexcept;

// The hints, as appended to an error's message (": " and the hint).
[[nodiscard]] std::string utf16Hint();
[[nodiscard]] std::string legacy8BitHint();
[[nodiscard]] std::string noTabsHint(char separator);

}  // namespace zemb::patch::detail
