// Checks shared by the fuzz targets. The reference functions here (and the
// UTF-8 decoder and the row joiner of the test support, which the tests use
// too) are written independently of the core, from the rules of the export
// format, so that the targets compare the core with a second reading of those
// rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "export_rows.hpp"
#include "reference_utf8.hpp"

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

using testing::decodeAt;
using testing::firstBadSequence;
using testing::joinRows;

// Valid UTF-8 made from any bytes: each byte where no well-formed sequence
// starts becomes U+FFFD.
inline std::string repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        if (const auto cp = decodeAt(bytes, at); cp.valid()) {
            out.append(bytes.substr(at, cp.length));
            at += cp.length;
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
        if (!cp.valid()) {
            failed("valid UTF-8", __FILE__, __LINE__, "utf16Width got invalid UTF-8");
        }
        units += cp.value > 0xFFFF ? 2 : 1;
        at += cp.length;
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
