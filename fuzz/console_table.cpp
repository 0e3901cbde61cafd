// Fuzz target: the console table on arbitrary tables.
//
// The bytes become a table: rows at "\n", fields at "\t" (every field kept),
// bytes that are not UTF-8 replaced by U+FFFD; no bytes at all give a table
// without rows. Properties: a table without rows is refused with the "rows"
// argument error; otherwise there is one line per row plus the divider when
// there are two rows or more, every line has the same width in UTF-16 code
// units, the divider's bars stand under the row lines' bars, each cell's text
// survives its padding unchanged, a column is aligned one way in every row
// (left in a table of one row). The layout checked is the one a run uses:
// the streaming layout, reading the bytes back as from a written output; the
// reference layout of the test support gives the same text.
#include <algorithm>
#include <stdexcept>

#include "fuzz_support.hpp"
#include "reference_layout.hpp"
#include "streaming.hpp"
#include "zemb/patch.hpp"

namespace {

using namespace zemb::fuzz;
namespace patch = zemb::patch;

enum class Align { unknown, left, right };

// A character that numeric text can never hold.
bool neverNumeric(std::string_view cell) {
    constexpr std::string_view kNumericLetters = "0123456789+-.eExXabcdefABCDEFNaIinfty";
    for (std::size_t at = 0; at < cell.size();) {
        const auto cp = decodeAt(cell, at);
        FUZZ_CHECK(cp.valid(), "a cell is not UTF-8: " + shown(cell));
        const std::uint32_t v = cp.value;
        const bool space = v == 0x20 || (v >= 0x09 && v <= 0x0D) || v == 0x85 || v == 0xA0 || v == 0x1680 ||
                           (v >= 0x2000 && v <= 0x200A) || v == 0x2028 || v == 0x2029 || v == 0x202F || v == 0x205F ||
                           v == 0x3000 || v == 0xFEFF;
        if (!space && (v >= 0x80 || kNumericLetters.find(static_cast<char>(v)) == std::string_view::npos)) {
            return true;
        }
        at += cp.length;
    }
    return false;
}

bool digitsOnly(std::string_view cell) {
    return std::all_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits a row line into its cells by the column widths (in UTF-16 units),
// checking the " | " between them.
std::vector<std::string> cutLine(std::string_view line, const std::vector<std::size_t>& widths) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    for (std::size_t c = 0; c < widths.size(); ++c) {
        if (c != 0) {
            FUZZ_CHECK(line.substr(at, 3) == " | ",
                       "no \" | \" before column " + std::to_string(c) + ": " + shown(line));
            at += 3;
        }
        std::size_t units = 0;
        const std::size_t start = at;
        while (units < widths[c]) {
            FUZZ_CHECK(at < line.size(), "row line too short: " + shown(line));
            const auto cp = decodeAt(line, at);
            FUZZ_CHECK(cp.valid(), "row line is not UTF-8: " + shown(line));
            units += cp.value > 0xFFFF ? 2 : 1;
            at += cp.length;
        }
        FUZZ_CHECK(units == widths[c], "a character straddles a column edge: " + shown(line));
        cells.emplace_back(line.substr(start, at - start));
    }
    FUZZ_CHECK(at == line.size(), "row line too long: " + shown(line));
    return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::vector<std::string>> rows;
    const std::string text = repairUtf8({reinterpret_cast<const char*>(data), size});
    if (size != 0) {
        for (const std::string_view line : splitAt(text, '\n')) {
            const auto fields = splitAt(line, '\t');
            rows.emplace_back(fields.begin(), fields.end());
        }
    }
    if (rows.empty()) {
        try {
            (void)zemb::testing::tableOf(text);
        } catch (const patch::InvalidArgument& e) {
            FUZZ_CHECK(e.name() == "rows" && e.message() == "Must not be empty", e.what());
            return 0;
        }
        FUZZ_CHECK(false, "a table without rows was formatted");
    }

    // Column widths, by a count of our own.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 1);
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], utf16Width(row[c]));
        }
    }
    std::size_t width = 3 * (widths.size() - 1);
    for (const std::size_t w : widths) {
        width += w;
    }
    if (width * rows.size() > (std::size_t{1} << 22)) {
        return 0;  // too large to be worth the time: the layout is the same at any size
    }

    // The rows' bytes as a converted output holds them are the repaired text.
    const std::string out = zemb::testing::tableOf(text);
    const auto lines = splitAt(out, '\n');
    const std::size_t n = rows.size();
    FUZZ_CHECK(lines.size() == n + (n >= 2 ? 1 : 0),
               std::to_string(lines.size()) + " lines for " + std::to_string(n) + " rows: " + shown(out));
    for (const std::string_view line : lines) {
        FUZZ_CHECK(utf16Width(line) == width, "a line of width " + std::to_string(utf16Width(line)) + " instead of " +
                                                  std::to_string(width) + ": " + shown(line));
    }
    if (n >= 2) {
        std::string divider;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            if (c != 0) {
                divider += '|';
            }
            const bool edge = c == 0 || c + 1 == widths.size();
            const std::size_t extra = widths.size() == 1 ? 0 : (edge ? 1 : 2);
            divider.append(widths[c] + extra, '-');
        }
        FUZZ_CHECK(lines[1] == divider, "divider " + shown(lines[1]) + " instead of " + divider);
    }

    std::vector<Align> align(widths.size(), Align::unknown);
    for (std::size_t r = 0; r < n; ++r) {
        const std::string_view line = lines[r == 0 ? 0 : r + 1];
        const auto cells = cutLine(line, widths);
        for (std::size_t c = 0; c < widths.size(); ++c) {
            const std::string cell = c < rows[r].size() ? rows[r][c] : std::string();
            const std::string& slot = cells[c];
            const std::string pad(slot.size() - std::min(slot.size(), cell.size()), ' ');
            const bool left = slot == cell + pad;
            const bool right = slot == pad + cell;
            FUZZ_CHECK(left || right, "cell " + shown(cell) + " shows as " + shown(slot));
            if (pad.empty() || (left && right)) {
                continue;  // says nothing about the alignment
            }
            const Align seen = left ? Align::left : Align::right;
            FUZZ_CHECK(align[c] == Align::unknown || align[c] == seen,
                       "column " + std::to_string(c) + " aligned both ways: " + shown(out));
            align[c] = seen;
        }
    }
    // What can be told about the alignment without a second numeric parser.
    for (std::size_t c = 0; c < widths.size(); ++c) {
        bool anyWord = false;
        bool allDigits = true;
        for (std::size_t r = 1; r < n; ++r) {
            const std::string_view cell = c < rows[r].size() ? std::string_view(rows[r][c]) : std::string_view();
            anyWord = anyWord || neverNumeric(cell);
            allDigits = allDigits && digitsOnly(cell);
        }
        if (n == 1 || anyWord) {
            FUZZ_CHECK(align[c] != Align::right, "column " + std::to_string(c) + " right-aligned: " + shown(out));
        } else if (allDigits) {
            FUZZ_CHECK(align[c] != Align::left, "column " + std::to_string(c) + " left-aligned: " + shown(out));
        }
    }

    // The reference layout gives the same text.
    FUZZ_CHECK(zemb::testing::formatConsoleTable(rows) == out, "the reference layout differs: " + shown(out));
    return 0;
}
