// A plain UTF-8 decoder that reads one byte at a time: the reference the
// tests and the fuzz targets hold the core's check against, written from the
// encoding's rules apart from the core. Header only, so that the fuzz targets
// need nothing more than this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zemb::testing {

// What starts at one byte of the text: a code point and its length, or a
// sequence that is not well formed and the byte that shows it.
struct Decoded {
    std::uint32_t value = 0;  // the code point
    std::size_t length = 0;   // its bytes; 0 when no well-formed sequence starts here
    std::size_t seenAt = 0;   // when none does: the byte that shows it (the text's size when only the end does)

    [[nodiscard]] bool valid() const { return length != 0; }
};

// Decodes the sequence at `at` (below the text's size). A sequence is
// refused at the first byte after which no code point it could still become
// is allowed for its length: overlong forms, surrogates, above U+10FFFF, a
// byte that is no continuation, a continuation or F8..FF as its lead, or the
// end of the text.
inline Decoded decodeAt(std::string_view text, std::size_t at) {
    const std::size_t n = text.size();
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    while (length < 8 && (lead & (0x80U >> length)) != 0) {
        ++length;
    }
    if (length == 0) {
        return {lead, 1, 0};
    }
    if (length == 1 || length > 4) {  // a continuation, or F8..FF
        return {0, 0, at};
    }
    std::uint32_t value = lead & (0x7FU >> length);
    const std::uint32_t lowest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    const std::uint32_t highest = length == 2 ? 0x7FF : length == 3 ? 0xFFFF : 0x10FFFF;
    for (std::size_t k = 0; k < length; ++k) {
        if (k > 0) {
            if (at + k == n) {
                return {0, 0, n};
            }
            const auto c = static_cast<unsigned char>(text[at + k]);
            if ((c & 0xC0U) != 0x80) {
                return {0, 0, at + k};
            }
            value = value << 6 | (c & 0x3FU);
        }
        // The code points the bytes so far can still become.
        const std::size_t left = 6 * (length - 1 - k);
        const std::uint32_t least = value << left;
        const std::uint32_t most = least | ((1U << left) - 1);
        if (most < lowest || least > highest || (least >= 0xD800 && most <= 0xDFFF)) {
            return {0, 0, at + k};
        }
    }
    return {value, length, 0};
}

// Where the first sequence that is not well formed starts (`bad`), and the
// byte that shows it (`seenAt`, the text's size when only the end does);
// both npos for valid text.
struct Utf8Verdict {
    static constexpr std::size_t kNone = std::string_view::npos;
    std::size_t bad = kNone;
    std::size_t seenAt = kNone;

    [[nodiscard]] bool valid() const { return bad == kNone; }
};

inline Utf8Verdict firstBadSequence(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decodeAt(text, at);
        if (!d.valid()) {
            return {at, d.seenAt};
        }
        at += d.length;
    }
    return {};
}

}  // namespace zemb::testing
