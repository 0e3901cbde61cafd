// Checks shared by the fuzz targets. The reference functions here are written
// independently of the core, from the rules of the export format, so that the
// targets compare the core with a second reading of those rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemb::fuzz {

// A property that does not hold: report it and stop, so the engine keeps the input.
[[noreturn]] inline void failed(const char* what, const char* file, int line, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n%s\n", file, line, what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                     \
    do {                                                                  \
        if (!(condition)) {                                               \
            ::zemb::fuzz::failed(#condition, __FILE__, __LINE__, detail); \
        }                                                                 \
    } while (false)

struct CodePoint {
    std::uint32_t value = 0;
    std::size_t length = 0;  // bytes
};

// Decodes the code point at `at`, or nothing when no well-formed sequence
// starts there (invalid lead byte, bad or missing continuation, overlong form,
// surrogate, or above U+10FFFF).
inline std::optional<CodePoint> decodeAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])); };
    const std::uint32_t b0 = byte(at);
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (b0 < 0x80) {
        return CodePoint{b0, 1};
    }
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        value = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        value = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        value = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint32_t b = byte(at + i);
        if ((b & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (b & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return CodePoint{value, length};
}

// Byte offset of the first place where no well-formed sequence starts.
inline std::optional<std::size_t> firstInvalidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto cp = decodeAt(text, at);
        if (!cp) {
            return at;
        }
        at += cp->length;
    }
    return std::nullopt;
}

// Valid UTF-8 made from any bytes: each byte where no well-formed sequence
// starts becomes U+FFFD.
inline std::string repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        if (const auto cp = decodeAt(bytes, at)) {
            out.append(bytes.substr(at, cp->length));
            at += cp->length;
        } else {
            out.append("\xEF\xBF\xBD");
            ++at;
        }
    }
    return out;
}

// Width of valid UTF-8 text in UTF-16 code units.
inline std::size_t utf16Width(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto cp = decodeAt(text, at);
        if (!cp) {
            failed("valid UTF-8", __FILE__, __LINE__, "utf16Width got invalid UTF-8");
        }
        units += cp->value > 0xFFFF ? 2 : 1;
        at += cp->length;
    }
    return units;
}

inline std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

using Row = std::vector<std::string_view>;

// The reading rule of the export format: lines at "\n"; a line loses one
// trailing "\r"; fields at "\t"; an empty last field is dropped.
inline Row referenceRow(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    Row row = splitAt(line, '\t');
    if (row.back().empty()) {
        row.pop_back();
    }
    return row;
}

inline std::vector<Row> referenceRows(std::string_view text) {
    std::vector<Row> rows;
    for (const std::string_view line : splitAt(text, '\n')) {
        rows.push_back(referenceRow(line));
    }
    return rows;
}

template <class Rows>
std::string joinRows(const Rows& rows) {
    std::string out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r != 0) {
            out += '\n';
        }
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (c != 0) {
                out += '\t';
            }
            out.append(rows[r][c]);
        }
    }
    return out;
}

// Shows bytes in a failure message, escaping what is not printable ASCII.
inline std::string shown(std::string_view bytes, std::size_t limit = 400) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    if (bytes.size() > limit) {
        out += "...";
    }
    return out;
}

}  // namespace zemb::fuzz
