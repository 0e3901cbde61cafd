// Fuzz target: the export reader and writer on arbitrary bytes.
//
// Properties: the reader either raises an Error (exactly when the bytes are
// not valid UTF-8, naming the place of the first bad byte) or gives the rows
// that the reading rule gives; writing the table gives its rows joined by tabs
// and line feeds; for input whose lines all end in a tab and hold no carriage
// return, that is the input without those tabs. The line-length limit fires
// exactly for lines longer than the limit.
#include <algorithm>
#include <stdexcept>

#include "fuzz_support.hpp"
#include "zemb/patch.hpp"

namespace {

using namespace zemb::fuzz;
namespace patch = zemb::patch;

constexpr std::string_view kSource = "fuzz.tsv";

void checkInvalid(std::string_view input, std::size_t offset) {
    const std::string_view before = input.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n');
    const std::size_t column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
    const std::string expected = std::string(kSource) + ":" + std::to_string(line) + ":" + std::to_string(column) +
                                 ": invalid UTF-8 (byte offset " + std::to_string(offset) + ")";
    try {
        (void)patch::readExport(patch::TextBuffer::copyOf(input), kSource);
    } catch (const patch::Error& e) {
        FUZZ_CHECK(e.what() == expected, std::string(e.what()) + " instead of " + expected);
        return;
    }
    FUZZ_CHECK(false, "invalid UTF-8 at byte " + std::to_string(offset) + " was read: " + shown(input));
}

void checkTable(const patch::ExportTable& table, const std::vector<Row>& expected, std::string_view input) {
    FUZZ_CHECK(table.rowCount() == expected.size(), "row count " + std::to_string(table.rowCount()) + " instead of " +
                                                        std::to_string(expected.size()) + " for " + shown(input));
    for (std::size_t r = 0; r < expected.size(); ++r) {
        const Row& want = expected[r];
        FUZZ_CHECK(table.fieldCount(r) == want.size(), "field count of row " + std::to_string(r));
        const std::vector<std::string_view> got = table.fields(r);
        FUZZ_CHECK(got == want, "fields of row " + std::to_string(r) + " in " + shown(input));
        // field() finds its field from the row's start: try the first and last few.
        for (std::size_t c = 0; c < want.size(); c = c + 1 == 8 && want.size() > 16 ? want.size() - 8 : c + 1) {
            FUZZ_CHECK(table.field(r, c) == want[c], "field " + std::to_string(c) + " of row " + std::to_string(r));
        }
        bool threw = false;
        try {
            (void)table.field(r, want.size());
        } catch (const std::out_of_range&) {
            threw = true;
        }
        FUZZ_CHECK(threw, "a field past the end of row " + std::to_string(r) + " was given");
    }
}

// Every line ends in a tab and no line holds a carriage return.
bool allLinesEndInTab(std::string_view input) {
    if (input.find('\r') != std::string_view::npos) {
        return false;
    }
    const auto lines = splitAt(input, '\n');
    return std::all_of(lines.begin(), lines.end(), [](std::string_view l) { return !l.empty() && l.back() == '\t'; });
}

void checkLineLimit(std::string_view input) {
    // Bytes a row keeps of each line: without the "\r" and the dropped tab.
    std::vector<std::size_t> kept;
    for (std::string_view line : splitAt(input, '\n')) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty() && line.back() == '\t') {
            line.remove_suffix(1);
        }
        kept.push_back(line.size());
    }
    const std::size_t longest = *std::max_element(kept.begin(), kept.end());
    (void)patch::ExportTable(patch::TextBuffer::copyOf(input), longest);  // must not throw
    if (longest == 0) {
        return;
    }
    const std::size_t limit = longest - 1;
    const auto first = static_cast<std::size_t>(
        std::find_if(kept.begin(), kept.end(), [&](std::size_t n) { return n > limit; }) - kept.begin());
    const std::string expected =
        "line " + std::to_string(first + 1) + " is longer than " + std::to_string(limit) + " bytes";
    try {
        (void)patch::ExportTable(patch::TextBuffer::copyOf(input), limit);
    } catch (const patch::Error& e) {
        FUZZ_CHECK(e.what() == expected, std::string(e.what()) + " instead of " + expected);
        return;
    }
    FUZZ_CHECK(false, "a line longer than the limit was taken: " + shown(input));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto bad = firstInvalidUtf8(input)) {
        checkInvalid(input, *bad);
        return 0;
    }
    const patch::ExportTable table = patch::readExport(patch::TextBuffer::copyOf(input), kSource);
    const std::vector<Row> expected = referenceRows(input);
    checkTable(table, expected, input);

    const std::string written = patch::exportText(table);
    FUZZ_CHECK(written == joinRows(expected), "written " + shown(written) + " from " + shown(input));
    if (allLinesEndInTab(input)) {
        const auto lines = splitAt(input, '\n');
        std::string withoutTabs;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i != 0) {
                withoutTabs += '\n';
            }
            withoutTabs.append(lines[i].substr(0, lines[i].size() - 1));
        }
        FUZZ_CHECK(written == withoutTabs, "written " + shown(written) + " from " + shown(input));
    }
    checkLineLimit(input);
    return 0;
}
