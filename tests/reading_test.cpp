// Reading the export text: lines split into rows and fields by the row rule
// and the field walk, and the input cut into blocks anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "export_header.hpp"
#include "field_walk.hpp"
#include "named_case.hpp"
#include "reference_layout.hpp"
#include "row.hpp"
#include "streaming.hpp"

namespace zemb::patch {
namespace {

using testing::convert;
using testing::Rows;

const std::string kHeaderLine = testing::kHeaderRow + "\t\n";
const std::string& kHeaderWritten = testing::kHeaderRow;  // no closing tab and line feed

// The rows of text as the engine reads them: lines at "\n", each read by
// the row rule and walked field by field.
Rows readRows(std::string_view text) {
    Rows rows;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const detail::Row row = detail::rowOfLine(text.data() + start, end - start);
        auto& out = rows.emplace_back();
        if (row.hasFields) {
            detail::walkFields(row.text, row.length, text.data() + text.size(),
                               [&](std::size_t, const detail::Field& f) {
                                   out.emplace_back(f.text);
                                   return true;
                               });
        }
        if (end == text.size()) {
            return rows;
        }
        start = end + 1;
    }
}

struct ReadCase : testing::NamedCase<ReadCase> {
    std::string text;
    Rows rows;
};

class Reading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reading, SplitsLinesAndFields) {
    EXPECT_EQ(readRows(GetParam().text), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reading,
                         ::testing::Values(ReadCase{"TextAfterLastTabIsKept", "A\tB\tC", {{"A", "B", "C"}}},
                                           ReadCase{"TrailingTabDropsEmptyLastField", "A\tB\t", {{"A", "B"}}},
                                           ReadCase{"TrailingTabAndCarriageReturn", "A\tB\t\r", {{"A", "B"}}},
                                           ReadCase{"CarriageReturnWithoutTab", "A\tB\r", {{"A", "B"}}},
                                           ReadCase{"OnlyOneCarriageReturnIsRemoved", "A\tB\r\r", {{"A", "B\r"}}},
                                           ReadCase{"EmptyFieldBeforeTrailingTab", "A\t\t", {{"A", ""}}},
                                           ReadCase{"AdjacentTabsGiveEmptyField", "A\t\tB\t", {{"A", "", "B"}}},
                                           ReadCase{"LoneTabIsOneEmptyField", "\t", {{""}}},
                                           ReadCase{"LineWithoutTabIsOneField", "Alpha", {{"Alpha"}}},
                                           ReadCase{"EmptyTextIsOneRowWithoutFields", "", {{}}},
                                           ReadCase{"EmptyLinesHaveNoFields", "a\t\n\nb\t\n", {{"a"}, {}, {"b"}, {}}},
                                           ReadCase{"CarriageReturnAloneIsAnEmptyLine", "\r\nx\t", {{}, {"x"}}},
                                           ReadCase{"MultibyteTextIsKept",
                                                    "Caf\xC3\xA9\t\xF0\x9F\x98\x80\t",
                                                    {{"Caf\xC3\xA9", "\xF0\x9F\x98\x80"}}}),
                         testing::caseName);

TEST(Reading, FieldWalkMarksAsciiFieldsAcrossBlocks) {
    // Fields that straddle the 64-byte blocks of the scan.
    const std::string text = std::string(70, 'a') + "\t" + std::string(60, 'b') + "\xC3\xA9\t" + std::string(130, 'c');
    std::vector<std::pair<std::size_t, bool>> seen;
    detail::walkFields(text.data(), text.size(), text.data() + text.size(), [&](std::size_t, const detail::Field& f) {
        seen.emplace_back(f.text.size(), f.ascii);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, bool>>{{70, true}, {62, false}, {130, true}}));
}

TEST(Reading, FieldWalkFromAColumnSeesWhatTheWholeWalkSees) {
    // Fields of many lengths, some with bytes above 0x7F, so the passed-over
    // fields end anywhere in the 64-byte blocks.
    std::string text;
    for (std::size_t i = 0; i < 90; ++i) {
        if (i != 0) {
            text += '\t';
        }
        text += std::string((i * 37) % 71, static_cast<char>('a' + i % 26));
        if (i % 7 == 3) {
            text += "\xC3\xA9";
        }
    }
    std::vector<std::pair<std::string_view, bool>> all;
    const std::size_t count = detail::walkFields(text.data(), text.size(), text.data() + text.size(),
                                                 [&](std::size_t, const detail::Field& f) {
                                                     all.emplace_back(f.text, f.ascii);
                                                     return true;
                                                 });
    ASSERT_EQ(count, 90U);
    for (std::size_t from = 0; from <= 95; ++from) {
        std::vector<std::pair<std::string_view, bool>> seen;
        std::size_t firstColumn = 1000;
        const std::size_t reached = detail::walkFields(
            text.data(), text.size(), text.data() + text.size(),
            [&](std::size_t c, const detail::Field& f) {
                firstColumn = std::min(firstColumn, c);
                seen.emplace_back(f.text, f.ascii);
                return true;
            },
            from);
        EXPECT_EQ(reached, 90U) << from;
        const auto skipped = static_cast<std::ptrdiff_t>(std::min<std::size_t>(from, 90));
        const std::vector<std::pair<std::string_view, bool>> expected(all.begin() + skipped, all.end());
        EXPECT_EQ(seen, expected) << from;
        if (from < 90) {
            EXPECT_EQ(firstColumn, from);
        }
    }
}

// ---------------------------------------------------------------------------
// Blocks cut anywhere: inside a UTF-8 sequence, inside a CRLF, inside the
// byte-order mark, inside a line at every position. Each cut gives what one
// block gives, and so does a buffer smaller than the lines.

std::vector<std::string> cutInputs() {
    const std::string data =
        "Oss\tCaf\xC3\xA9\t\t\tNidrac\t\xF0\x9F\x98\x80\t\r\n"
        "Ede\t\xE2\x82\xAC\tn.v.t.\tn.v.t.\tPan Ostem\t\r\n"
        "Uden\t" +
        std::string(150, 'u') + "\t\t\t\t\r\n";
    return {
        kHeaderLine + data,
        "\xEF\xBB\xBF" + kHeaderLine + data,                           // byte-order mark
        "\xEF\xBB\xBFtitel\t1\r\n\r\n" + kHeaderLine + data + data,    // mark, header not first
        "\xEF\xBB",                                                    // half a mark
        "\xEF\xBB\xBF",                                                // a mark alone
        kHeaderLine + data + "Veghel\tx\t\n" + data,                   // short data row
        kHeaderLine + data + "Veghel\tx\t\n" + data + "\xF0\x9F\x98",  // and bad UTF-8 in the last block
        data + "x\xE2\x82",                                            // no header, truncated sequence
    };
}

TEST(Blocks, EveryCutGivesWhatOneBlockGives) {
    for (const std::string& input : cutInputs()) {
        const auto whole = convert(input);
        for (std::size_t piece = 1; piece <= 12; ++piece) {
            const auto cut = convert(input, {piece});
            EXPECT_EQ(cut.output, whole.output) << "pieces of " << piece;
            EXPECT_EQ(cut.error, whole.error) << "pieces of " << piece;
        }
        const auto mixed = convert(input, {1, 2, 3, 5, 8, 13, 21});
        EXPECT_EQ(mixed.output, whole.output);
        EXPECT_EQ(mixed.error, whole.error);
        StreamOptions small;
        small.bufferBytes = 64;  // lines longer than the buffer grow it for themselves
        for (const std::size_t piece : {0U, 1U, 7U, 100U}) {
            const auto tiny = convert(input, {piece}, small);
            EXPECT_EQ(tiny.output, whole.output) << "small buffer, pieces of " << piece;
            EXPECT_EQ(tiny.error, whole.error) << "small buffer, pieces of " << piece;
        }
    }
}

TEST(Blocks, CutAtEveryPositionOfALine) {
    const std::string input =
        "\xEF\xBB\xBF" + kHeaderLine + "Oss\tCaf\xC3\xA9\t\t\tNidrac\t\xF0\x9F\x98\x80\t\r\nEde\tx\t\t\t\t\r\n";
    const auto whole = convert(input);
    ASSERT_EQ(whole.error, "");
    for (std::size_t at = 1; at < input.size(); ++at) {
        const auto cut = convert(input, {at, input.size()});
        EXPECT_EQ(cut.output, whole.output) << "cut at " << at;
    }
}

TEST(Blocks, ByteOrderMarkIsSetAsideAndWrittenBack) {
    const auto c = convert("\xEF\xBB\xBF" + kHeaderLine + "Oss\tx\t\t\tNidrac\t\r\n");
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.output, "\xEF\xBB\xBF" + kHeaderWritten + "\nOss\tx\tNidrac (staand)\tn.v.t.\tNidrac");
    EXPECT_TRUE(c.what.byteOrderMark);
    EXPECT_FALSE(convert(kHeaderLine).what.byteOrderMark);
    // Anywhere else U+FEFF is text: a header line after it is not the header row.
    EXPECT_EQ(convert("\xEF\xBB\xBF\xEF\xBB\xBF" + kHeaderLine).error,
              "in.tsv: no header row: no line begins with the field \"Filiaalnaam\"");
    EXPECT_EQ(convert("x\ty\n\xEF\xBB\xBF" + kHeaderLine).error,
              "in.tsv: no header row: no line begins with the field \"Filiaalnaam\"");
}

// ---------------------------------------------------------------------------
// What the errors add for the wrong files people get most

// `text` (UTF-8, characters below U+10000) in UTF-16, little- or big-endian.
std::string utf16Of(std::string_view text, bool bigEndian) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        unsigned unit = b;
        std::size_t length = 1;
        if (b >= 0xE0) {
            unit = (b & 0x0FU) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3FU) << 6 |
                   (static_cast<unsigned char>(text[i + 2]) & 0x3FU);
            length = 3;
        } else if (b >= 0xC0) {
            unit = (b & 0x1FU) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3FU);
            length = 2;
        }
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFFU);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
        i += length;
    }
    return out;
}

const std::string kUtf16Hint = ": the file looks like UTF-16; save it as UTF-8";
const std::string kLegacyHint = ": the file looks like Windows-1252 or Latin-1; save it as UTF-8";
const std::string kNoHeader = "in.tsv: no header row: no line begins with the field \"Filiaalnaam\"";
const std::string kExportText = kHeaderLine + "Caf\xC3\xA9 Oss\tOss\t\t\tNidrac\t\r\n";

struct HintCase {
    const char* name;
    std::string input;
    std::string error;
};

TEST(Hints, ErrorsSayWhatTheFileLooksLike) {
    const std::string semicolons = "Filiaalnaam;Plaats;" + std::string(kCustomerScreenHeader) + ";" +
                                   std::string(kEmployeeScreenHeader) + ";" + std::string(kScreenTypeHeader) +
                                   "\r\nOss;Oss;;;Nidrac\r\n";
    const HintCase cases[] = {
        // UTF-16 with a byte-order mark: its first byte is never UTF-8.
        {"UTF-16 LE with a mark", "\xFF\xFE" + utf16Of(kExportText, false),
         "in.tsv:1:1: invalid UTF-8 (byte offset 0)" + kUtf16Hint},
        {"UTF-16 BE with a mark", "\xFE\xFF" + utf16Of(kExportText, true),
         "in.tsv:1:1: invalid UTF-8 (byte offset 0)" + kUtf16Hint},
        // Without one: NUL bytes on one side of the pairs of the first line;
        // the first character beyond ASCII is bad UTF-8 (é is E9 00).
        {"UTF-16 LE without a mark", utf16Of(kExportText, false),
         "in.tsv:2:8: invalid UTF-8 (byte offset " + std::to_string(2 * kHeaderLine.size() + 6) + ")" + kUtf16Hint},
        {"UTF-16 BE without a mark, ASCII only", utf16Of(kHeaderLine + "Oss\tOss\t\t\tNidrac\t\n", true),
         kNoHeader + kUtf16Hint},
        // A legacy 8-bit character among plain text.
        {"Windows-1252", kHeaderLine + "Caf\xE9 Oss\tOss\t\t\tNidrac\t\r\n",
         "in.tsv:2:4: invalid UTF-8 (byte offset " + std::to_string(kHeaderLine.size() + 3) + ")" + kLegacyHint},
        {"Windows-1252 quotes",
         "\x93"
         "Alpha\x94\tx\t\n" +
             kHeaderLine,
         "in.tsv:1:1: invalid UTF-8 (byte offset 0)" + kLegacyHint},
        // Not a legacy character: UTF-8 text with a bad byte, a declared
        // UTF-8 file, binary bytes, a NUL byte or two among text.
        {"after a UTF-8 character", kHeaderLine + "Zo\xC3\xAB\t\xE9\t\n",
         "in.tsv:2:6: invalid UTF-8 (byte offset " + std::to_string(kHeaderLine.size() + 5) + ")"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + kHeaderLine + "Caf\xE9\t\n",
         "in.tsv:2:4: invalid UTF-8 (byte offset " + std::to_string(kHeaderLine.size() + 6) + ")"},
        {"a zip archive", std::string("PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00!\x00\xA8\x12", 16),
         "in.tsv:1:15: invalid UTF-8 (byte offset 14)"},
        {"NUL bytes on both sides", std::string("ab\0\0cd\n", 7) + kHeaderLine + "x\t\xE9\t\n",
         "in.tsv:3:3: invalid UTF-8 (byte offset " + std::to_string(7 + kHeaderLine.size() + 2) + ")" + kLegacyHint},
        // No header row, as its line has no tabs: the separator it has.
        {"semicolons", semicolons,
         kNoHeader + ": the line that begins with Filiaalnaam has no tabs; is the file "
                     "separated by ';'?"},
        {"semicolons after a mark", "\xEF\xBB\xBF" + semicolons,
         kNoHeader + ": the line that begins with Filiaalnaam has no tabs; is the file separated by ';'?"},
        {"bars", "Filiaalnaam|Plaats|Nr\nOss|Oss|1\n",
         kNoHeader + ": the line that begins with Filiaalnaam has no tabs; is the file separated by '|'?"},
        {"the one right after the field", "Filiaalnaam,Plaats;Regio;Nr\n",
         kNoHeader + ": the line that begins with Filiaalnaam has no tabs; is the file separated by ','?"},
        {"the most frequent", "Filiaalnaam (winkel),Plaats,Nr;a\n",
         kNoHeader + ": the line that begins with Filiaalnaam has no tabs; is the file separated by ','?"},
        {"no separator", "Filiaalnaam Plaats\n", kNoHeader + ": the line that begins with Filiaalnaam has no tabs"},
        {"not the first field", "Filiaalnaamx\tPlaats\n", kNoHeader},
        {"no such line", "Oss\tOss\t\t\n", kNoHeader},
    };
    for (const HintCase& c : cases) {
        // The same whatever the blocks: only bytes up to the bad one count.
        for (const std::size_t piece : {0U, 1U, 2U, 3U, 7U}) {
            EXPECT_EQ(convert(c.input, {piece}).error, c.error) << c.name << ", pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace zemb::patch
