// Reading the export text: lines split into rows and fields by the row rule
// and the field walk, and the input cut into blocks anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "export_header.hpp"
#include "field_walk.hpp"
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

struct ReadCase {
    const char* name;
    std::string text;
    Rows rows;
};
// Printed as its name, so that test names stay the same from build to build.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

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
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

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

}  // namespace
}  // namespace zemb::patch
