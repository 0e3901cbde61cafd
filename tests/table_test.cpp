// Reading and writing the export text, and the UTF-8 check.
#include <gtest/gtest.h>

#include "support.hpp"

namespace zemb::patch {
namespace {

using testing::Rows;
using testing::rowsOf;

struct ReadCase {
    const char* name;
    std::string text;
    Rows rows;
};

class Reading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reading, SplitsLinesAndFields) {
    const auto table = ExportTable::fromText(GetParam().text);
    EXPECT_EQ(rowsOf(table), GetParam().rows);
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
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reading, FieldAccessIsBoundsChecked) {
    const auto table = ExportTable::fromText("A\tB\t\n\n");
    EXPECT_EQ(table.field(0, 1), "B");
    EXPECT_THROW((void)table.field(0, 2), std::out_of_range);
    EXPECT_THROW((void)table.field(1, 0), std::out_of_range);
    EXPECT_THROW((void)table.field(3, 0), std::out_of_range);
    EXPECT_EQ(table.inputLine(1), 2U);
}

struct WriteCase {
    const char* name;
    std::string input;
    std::string output;
};

class Writing : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writing, JoinsFieldsAndRows) {
    EXPECT_EQ(exportText(ExportTable::fromText(GetParam().input)), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Cases, Writing,
                         ::testing::Values(WriteCase{"LinesEndingInTabLoseIt", "A\tB\t\nC\tD\t", "A\tB\nC\tD"},
                                           WriteCase{"TextAfterLastTabSurvives", "A\tB\tC\nD", "A\tB\tC\nD"},
                                           WriteCase{"CarriageReturnsGo", "A\tB\t\r\nC\r\n", "A\tB\nC\n"},
                                           WriteCase{"EmptyFieldsStay", "A\t\t\t\n\tB\t", "A\t\t\n\tB"},
                                           WriteCase{"FinalLineBreakGivesEmptyLastRow", "A\tB\t\n", "A\tB\n"},
                                           WriteCase{"EmptyText", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Writing, EmptyTableGivesEmptyText) {
    EXPECT_EQ(exportText(ExportTable{}), "");
}

TEST(Writing, LargeRowsPassThroughWhole) {
    // Larger than the writer's gathering buffer, to cross its chunk boundary.
    const std::string big(3 << 20, 'x');
    const std::string input = "a\t" + big + "\t\nb\tc\t";
    EXPECT_EQ(exportText(ExportTable::fromText(input)), "a\t" + big + "\nb\tc");
}

struct Utf8Case {
    const char* name;
    std::string text;
    std::size_t offset;  // npos: valid
    std::size_t line;
    std::size_t column;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, FindsFirstBadSequence) {
    const auto& c = GetParam();
    const auto problem = findInvalidUtf8(c.text);
    if (c.offset == std::string::npos) {
        EXPECT_FALSE(problem.has_value());
        return;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->offset, c.offset);
    EXPECT_EQ(problem->line, c.line);
    EXPECT_EQ(problem->column, c.column);
}

constexpr auto kValid = std::string::npos;
const std::string kLongAscii(100, 'a');  // past the 32-byte fast path

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(Utf8Case{"Ascii", "plain\ttext\n", kValid, 0, 0},
                      Utf8Case{"TwoThreeFourByte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", kValid, 0,
                               0},
                      Utf8Case{"EdgesOfTheRanges",
                               "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80", kValid, 0, 0},
                      Utf8Case{"InvalidByte", "ab\xFF", 2, 1, 3}, Utf8Case{"LoneContinuation", "x\n\x80", 2, 2, 1},
                      Utf8Case{"TruncatedAtEnd", "ok\n\nab\xE2\x82", 6, 3, 3},
                      Utf8Case{"TruncatedBeforeAscii", "\xF0\x9F\x98z", 0, 1, 1},
                      Utf8Case{"OverlongTwoByte", "\xC0\xAF", 0, 1, 1},
                      Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", 0, 1, 1},
                      Utf8Case{"OverlongFourByte", "\xF0\x80\x80\xAF", 0, 1, 1},
                      Utf8Case{"EncodedSurrogate", "a\xED\xA0\x80", 1, 1, 2},
                      Utf8Case{"AboveLastCodePoint", "\xF4\x90\x80\x80", 0, 1, 1},
                      Utf8Case{"LeadByteF5", "\xF5\x80\x80\x80", 0, 1, 1},
                      Utf8Case{"AfterLongAsciiRun", kLongAscii + "\n" + kLongAscii + "\xC3", 201, 2, 101}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, Utf16LengthCountsCodeUnits) {
    EXPECT_EQ(utf16Length(""), 0U);
    EXPECT_EQ(utf16Length("abc"), 3U);
    EXPECT_EQ(utf16Length("\xC3\xA9"), 1U);           // é
    EXPECT_EQ(utf16Length("\xE2\x82\xAC"), 1U);       // €
    EXPECT_EQ(utf16Length("a\xF0\x9F\x98\x80"), 3U);  // a and an emoji above U+FFFF
}

TEST(Utf8, ReadExportNamesPlaceOfBadBytes) {
    try {
        (void)readExport(TextBuffer::copyOf("Filiaalnaam\tX\t\nab\tc\xFF\t\n"), "in.tsv");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "in.tsv:2:5: invalid UTF-8 (byte offset 19)");
    }
}

}  // namespace
}  // namespace zemb::patch
