// Fuzz target: reading and writing through the streaming engine on arbitrary
// bytes, cut into blocks anywhere.
//
// Properties: invalid UTF-8 gives exactly the error naming the place of the
// first bad byte (and perhaps what the file looks like instead); otherwise the lines above an appended header row are
// written as the reading rule gives their rows (those of two fields or more,
// fields joined by tabs, rows by line feeds); for input whose lines all end
// in a tab and hold no carriage return, those lines come out without the
// tab. The line-length limit fires exactly for the first line longer than
// the limit. The output does not depend on where the blocks are cut.
#include <algorithm>
#include <stdexcept>

#include "fuzz_support.hpp"
#include "splits.hpp"
#include "streaming.hpp"
#include "zemb/patch.hpp"

namespace {

using namespace zemb::fuzz;
namespace patch = zemb::patch;

constexpr std::string_view kSource = "fuzz.tsv";

const std::string kHeaderLine = "Filiaalnaam\t" + std::string(patch::kCustomerScreenHeader) + "\t" +
                                std::string(patch::kEmployeeScreenHeader) + "\t" +
                                std::string(patch::kScreenTypeHeader);

zemb::testing::Conversion convert(std::string_view input, std::size_t maxLine = patch::StreamOptions{}.maxLineBytes) {
    const Splits splits = splitsFor(input);
    patch::StreamOptions options;
    options.maxLineBytes = maxLine;
    if (splits.bufferBytes != 0) {
        options.bufferBytes = splits.bufferBytes;
    }
    return zemb::testing::convert(input, splits.pieces, options, kSource);
}

void checkInvalid(std::string_view input, std::size_t offset) {
    const std::string_view before = input.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n');
    const std::size_t column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
    const std::string expected = std::string(kSource) + ":" + std::to_string(line) + ":" + std::to_string(column) +
                                 ": invalid UTF-8 (byte offset " + std::to_string(offset) + ")";
    const auto got = convert(input);
    // The message may add what the file looks like instead.
    const bool hinted = got.error == expected + ": the file looks like UTF-16; save it as UTF-8" ||
                        got.error == expected + ": the file looks like Windows-1252 or Latin-1; save it as UTF-8";
    FUZZ_CHECK(got.error == expected || hinted, got.error + " instead of " + expected + " for " + shown(input));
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
    // A byte-order mark at the start is set aside before lines are read.
    const std::string_view body = input.starts_with("\xEF\xBB\xBF") ? input.substr(3) : input;
    std::vector<std::size_t> kept;
    for (std::string_view line : splitAt(body, '\n')) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty() && line.back() == '\t') {
            line.remove_suffix(1);
        }
        kept.push_back(line.size());
    }
    const std::size_t longest = *std::max_element(kept.begin(), kept.end());
    const auto taken = convert(input, longest);
    FUZZ_CHECK(taken.error.find("line longer than") == std::string::npos, taken.error + " for " + shown(input));
    if (longest == 0) {
        return;
    }
    const std::size_t limit = longest - 1;
    const auto first = static_cast<std::size_t>(
        std::find_if(kept.begin(), kept.end(), [&](std::size_t n) { return n > limit; }) - kept.begin());
    const std::string expected = "'" + std::string(kSource) + "':" + std::to_string(first + 1) + ": line longer than " +
                                 std::to_string(limit) + " bytes";
    const auto refused = convert(input, limit);
    FUZZ_CHECK(refused.error == expected, refused.error + " instead of " + expected + " for " + shown(input));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto verdict = firstBadSequence(input); !verdict.valid()) {
        checkInvalid(input, verdict.bad);
        return 0;
    }
    // Without a byte-order mark and a header row of its own, the input's rows
    // stand above the header row appended to it, and are written as read.
    const std::vector<Row> rows = referenceRows(input);
    const bool hasHeader = std::any_of(rows.begin(), rows.end(),
                                       [](const Row& r) { return !r.empty() && r[0] == patch::kHeaderFirstField; });
    if (!hasHeader && !input.starts_with("\xEF\xBB\xBF")) {
        const std::string withHeader = std::string(input) + "\n" + kHeaderLine;
        const auto got = convert(withHeader);
        FUZZ_CHECK(got.error.empty(), got.error + " for " + shown(input));
        std::vector<Row> kept;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept), [](const Row& r) { return r.size() >= 2; });
        const std::string expected = joinRows(kept) + (kept.empty() ? "" : "\n") + kHeaderLine;
        FUZZ_CHECK(got.output == expected, "written " + shown(got.output) + " from " + shown(input));
        if (allLinesEndInTab(input) && kept.size() == rows.size()) {
            const auto lines = splitAt(input, '\n');
            std::string withoutTabs;
            for (const std::string_view line : lines) {
                withoutTabs.append(line.substr(0, line.size() - 1)).append("\n");
            }
            FUZZ_CHECK(got.output == withoutTabs + kHeaderLine,
                       "written " + shown(got.output) + " from " + shown(input));
        }
        const auto whole = zemb::testing::convert(withHeader, {}, {}, kSource);
        FUZZ_CHECK(whole.output == got.output && whole.error == got.error,
                   "the cut changed the output of " + shown(input));
    }
    checkLineLimit(input);
    return 0;
}
