// Reading and writing the export text through the streaming engine, and the
// UTF-8 check, with the input cut into blocks anywhere.
#include <gtest/gtest.h>

#include "field_walk.hpp"
#include "row.hpp"
#include "support.hpp"

namespace zemb::patch {
namespace {

using testing::convert;
using testing::exportLines;
using testing::Rows;

const Rows kHeader{{"Filiaalnaam", "Plaats", std::string(kCustomerScreenHeader), std::string(kEmployeeScreenHeader),
                    std::string(kScreenTypeHeader)}};
const std::string kHeaderLine = exportLines(kHeader);
// The expected form of the header row when it is the last row written; tests add "\n" themselves
// when a row follows.
const std::string kHeaderWritten = kHeaderLine.substr(0, kHeaderLine.size() - 2);  // no closing tab and line feed

// The rows of text as the engine reads them: lines at "\n", each read by
// the row rule and walked field by field.
Rows readRows(std::string_view text) {
    Rows rows;
    std::size_t start = 0;
    for (;;) {
        // When no line feed is left, find() gives npos and the min turns it into the end of the
        // text, so the last line needs no "\n".
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const detail::Row row = detail::rowOfLine(text.data() + start, end - start);
        // The row is added before its fields are known, so a line without fields still counts as
        // an empty row.
        auto& out = rows.emplace_back();
        // Tells a line with no fields from one with a single empty field: "" gives {}, while "\t"
        // gives {""}.
        if (row.hasFields) {
            detail::walkFields(row.text, row.length, text.data() + text.size(),
                               [&](std::size_t, const detail::Field& f) {
                                   out.emplace_back(f.text);
                                   return true;
                               });
        }
        // Checked after the row is added, so a text that ends in "\n" gives one more, empty row:
        // "a\t\n\nb\t\n" has four.
        if (end == text.size()) {
            return rows;
        }
        start = end + 1;
    }
}

struct ReadCase {
    const char* name;
    std::string text;
    // {{}} is one row without fields and {{""}} is one row with one empty field; the cases depend
    // on the difference.
    Rows rows;
};

class Reading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reading, SplitsLinesAndFields) {
    EXPECT_EQ(readRows(GetParam().text), GetParam().rows);
}

// The cases pin down the order of the row rule: one "\r" goes from the end, then one closing tab.
// "A\tB\t\r" loses both, "A\tB\r\r" keeps a "\r" in its last field, and "A\t\t" keeps an empty
// second field because just one tab is dropped.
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
    // The length of each field in bytes, and whether it was marked as pure ASCII.
    std::vector<std::pair<std::size_t, bool>> seen;
    detail::walkFields(text.data(), text.size(), text.data() + text.size(), [&](std::size_t, const detail::Field& f) {
        seen.emplace_back(f.text.size(), f.ascii);
        return true;
    });
    // The second field is 60 + 2 = 62 bytes long. It ends at byte 132 and the third starts at 134,
    // both in the block from 128 to 191, so the mark for the bytes above 0x7F must stay with the
    // second field and not spill over to its neighbour.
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
        // The lengths run 0, 37, 3, 40 and so on, all below 71, so empty fields and fields longer
        // than a block both occur. The last field (i = 89) has 27 bytes, so the text does not end
        // in a tab.
        text += std::string((i * 37) % 71, static_cast<char>('a' + i % 26));
        if (i % 7 == 3) {
            text += "\xC3\xA9";
        }
    }
    // The views point into `text`, which must not change from here on.
    std::vector<std::pair<std::string_view, bool>> all;
    // The walk from the first column serves as the reference for the walks below.
    const std::size_t count = detail::walkFields(text.data(), text.size(), text.data() + text.size(),
                                                 [&](std::size_t, const detail::Field& f) {
                                                     all.emplace_back(f.text, f.ascii);
                                                     return true;
                                                 });
    ASSERT_EQ(count, 90U);
    // Goes past the 90 fields on purpose: a start beyond the last column must hand out nothing and
    // still return the full count.
    for (std::size_t from = 0; from <= 95; ++from) {
        std::vector<std::pair<std::string_view, bool>> seen;
        // Higher than any column here, so the min in the callback settles on the lowest column
        // seen.
        std::size_t firstColumn = 1000;
        const std::size_t reached = detail::walkFields(
            text.data(), text.size(), text.data() + text.size(),
            [&](std::size_t c, const detail::Field& f) {
                firstColumn = std::min(firstColumn, c);
                seen.emplace_back(f.text, f.ascii);
                return true;
            },
            from);
        // The count includes the fields passed over, so it is the same for every start.
        EXPECT_EQ(reached, 90U) << from;
        // Capped because an iterator moved past end() is undefined; from 90 on, the expected list
        // is empty.
        const auto skipped = static_cast<std::ptrdiff_t>(std::min<std::size_t>(from, 90));
        const std::vector<std::pair<std::string_view, bool>> expected(all.begin() + skipped, all.end());
        EXPECT_EQ(seen, expected) << from;
        // With no field handed out, `firstColumn` still holds its starting value and there is
        // nothing to compare.
        if (from < 90) {
            EXPECT_EQ(firstColumn, from);
        }
    }
}

// Rows above the header row are written as they are read (when they have
// two fields or more), so they show the reading and the writing together.
struct WriteCase {
    const char* name;
    std::string lines;   // above the header row
    std::string output;  // what is written of them
};

class Writing : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writing, JoinsFieldsAndRows) {
    const auto& c = GetParam();
    // The header line is needed because a conversion without a header row fails. It comes last, so
    // what stands before it in the output is exactly what became of the case's lines.
    EXPECT_EQ(testing::convertedText(c.lines + kHeaderLine), c.output + kHeaderWritten);
}

// Only the closing tab is taken off, so "A\t\t\t" keeps three fields and is written as "A\t\t".
// Lines with fewer than two fields, such as "A\t" or "B", leave nothing behind, not even a line
// break.
INSTANTIATE_TEST_SUITE_P(Cases, Writing,
                         ::testing::Values(WriteCase{"LinesEndingInTabLoseIt", "A\tB\t\nC\tD\t\n", "A\tB\nC\tD\n"},
                                           WriteCase{"TextAfterLastTabSurvives", "A\tB\tC\n", "A\tB\tC\n"},
                                           WriteCase{"CarriageReturnsGo", "A\tB\t\r\nC\tx\r\n", "A\tB\nC\tx\n"},
                                           WriteCase{"EmptyFieldsStay", "A\t\t\t\n\tB\t\n", "A\t\t\n\tB\n"},
                                           WriteCase{"ShortLinesGo", "A\t\nB\n\n\t\n\r\n", ""}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Writing, NoLineBreakAfterTheLastRow) {
    // Empty lines after the last row add nothing to the output.
    EXPECT_EQ(testing::convertedText(kHeaderLine + "\n\n"), kHeaderWritten);
    // Here the input stops before the header's line feed, so the last line is ended by the end of
    // the text alone, and the output is the same as with it.
    EXPECT_EQ(testing::convertedText("A\tB\n" + kHeaderLine.substr(0, kHeaderLine.size() - 1)),
              "A\tB\n" + kHeaderWritten);
}

TEST(Writing, LargeRowsPassThroughWhole) {
    // Longer than the writer's 64 KiB chunks and than the input buffer.
    const std::string big(5 << 20, 'x');
    // The long row stands above the header and so is copied as it is. The short row below it is a
    // data row with five fields, three of them empty.
    const std::string input = "a\t" + big + "\t\n" + kHeaderLine + "b\tc\t\t\t\t\n";
    // In the data row the empty third and fourth fields come out as "n.v.t.", while the empty
    // fifth stays empty.
    EXPECT_EQ(testing::convertedText(input), "a\t" + big + "\n" + kHeaderWritten + "\nb\tc\tn.v.t.\tn.v.t.\t");
}

// ---------------------------------------------------------------------------
// Blocks cut anywhere: inside a UTF-8 sequence, inside a CRLF, inside the
// byte-order mark, inside a line at every position. Each cut gives what one
// block gives, and so does a buffer smaller than the lines.

std::vector<std::string> cutInputs() {
    // Holds sequences of two, three and four bytes and CRLF line ends, so that small pieces cut
    // through each of them. The 150 letters make one line longer than the 64-byte buffer used
    // below.
    const std::string data =
        "Oss\tCaf\xC3\xA9\t\t\tNidrac\t\xF0\x9F\x98\x80\t\r\n"
        "Ede\t\xE2\x82\xAC\tn.v.t.\tn.v.t.\tPan Ostem\t\r\n"
        "Uden\t" +
        std::string(150, 'u') + "\t\t\t\t\r\n";
    // Some of these inputs convert and some fail. A failure must not depend on the cuts either, so
    // the tests compare the error text as well as the output.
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
        // Without piece sizes the source holds nothing back, which makes this the result the
        // others are measured against.
        const auto whole = convert(input);
        // Pieces of one byte split every sequence, line end and mark; the larger sizes move the
        // cuts to other places in the lines.
        for (std::size_t piece = 1; piece <= 12; ++piece) {
            const auto cut = convert(input, {piece});
            EXPECT_EQ(cut.output, whole.output) << "pieces of " << piece;
            EXPECT_EQ(cut.error, whole.error) << "pieces of " << piece;
        }
        // The sizes are used in turn and add up to 53, so the cuts fall at 1, 3, 6, 11, 19, 32,
        // 53, 54 and so on, which no single size gives.
        const auto mixed = convert(input, {1, 2, 3, 5, 8, 13, 21});
        EXPECT_EQ(mixed.output, whole.output);
        EXPECT_EQ(mixed.error, whole.error);
        StreamOptions small;
        small.bufferBytes = 64;  // lines longer than the buffer grow it for themselves
        // A size of 0 gives whatever the engine asks for, so that run tests the small buffer by
        // itself, without extra cuts.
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
    // The loop compares only outputs, and a failed conversion has an empty one; without this check
    // two failures would pass as equal.
    ASSERT_EQ(whole.error, "");
    // Starts at 1 because a size of 0 would mean no cut at all.
    for (std::size_t at = 1; at < input.size(); ++at) {
        // The second size is as long as the input, so the source itself makes just one cut before
        // the end, at `at`.
        const auto cut = convert(input, {at, input.size()});
        EXPECT_EQ(cut.output, whole.output) << "cut at " << at;
    }
}

TEST(Blocks, ByteOrderMarkIsSetAsideAndWrittenBack) {
    const auto c = convert("\xEF\xBB\xBF" + kHeaderLine + "Oss\tx\t\t\tNidrac\t\r\n");
    EXPECT_EQ(c.error, "");
    // The mark returns in front of the header, which is still recognised behind it. In the data
    // row the empty third field is filled in from the fifth as "Nidrac (staand)", and the empty
    // fourth becomes "n.v.t.".
    EXPECT_EQ(c.output, "\xEF\xBB\xBF" + kHeaderWritten + "\nOss\tx\tNidrac (staand)\tn.v.t.\tNidrac");
    EXPECT_TRUE(c.what.byteOrderMark);
    EXPECT_FALSE(convert(kHeaderLine).what.byteOrderMark);
    // Anywhere else U+FEFF is text: a header line after it is not the header row.
    EXPECT_EQ(convert("\xEF\xBB\xBF\xEF\xBB\xBF" + kHeaderLine).error,
              "in.tsv: no header row: no line begins with the field \"Filiaalnaam\"");
    // The mark here opens a later line, so it belongs to that line's first field, which then no
    // longer equals "Filiaalnaam".
    EXPECT_EQ(convert("x\ty\n\xEF\xBB\xBF" + kHeaderLine).error,
              "in.tsv: no header row: no line begins with the field \"Filiaalnaam\"");
}

// ---------------------------------------------------------------------------
// UTF-8

struct Utf8Case {
    const char* name;
    std::string text;
    // Counted in bytes from 0, while line and column count from 1. For valid text the line and
    // column are not looked at.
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
        // Leaves before the checks below, which read a problem that valid text does not have.
        return;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->offset, c.offset);
    EXPECT_EQ(problem->line, c.line);
    EXPECT_EQ(problem->column, c.column);
}

TEST_P(Utf8, EngineNamesTheSamePlaceWhereverTheBlocksAreCut) {
    const auto& c = GetParam();
    // The header line lets valid texts convert without an error. It also means that a sequence cut
    // short at the end of the case is now followed by a line feed, and the place reported must
    // still be the start of that sequence.
    const std::string input = c.text + "\n" + kHeaderLine;
    const std::string expected = c.offset == std::string::npos
                                     ? ""
                                     : "in.tsv:" + std::to_string(c.line) + ":" + std::to_string(c.column) +
                                           ": invalid UTF-8 (byte offset " + std::to_string(c.offset) + ")";
    // Size 0 hands over all that is asked for; the others put cuts inside and around the bad
    // sequence.
    for (std::size_t piece = 0; piece <= 9; ++piece) {
        const auto got = convert(input, {piece});
        EXPECT_EQ(got.error, expected) << "pieces of " << piece;
    }
}

constexpr auto kValid = std::string::npos;
const std::string kLongAscii(100, 'a');  // past the 16-byte steps of the ASCII skip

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
                      Utf8Case{"TruncatedBeforeLineFeed", "a\n\xF0\x9F\n", 2, 2, 1},
                      Utf8Case{"OverlongTwoByte", "\xC0\xAF", 0, 1, 1},
                      Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", 0, 1, 1},
                      Utf8Case{"OverlongFourByte", "\xF0\x80\x80\xAF", 0, 1, 1},
                      Utf8Case{"EncodedSurrogate", "a\xED\xA0\x80", 1, 1, 2},
                      Utf8Case{"AboveLastCodePoint", "\xF4\x90\x80\x80", 0, 1, 1},
                      Utf8Case{"LeadByteF5", "\xF5\x80\x80\x80", 0, 1, 1},
                      Utf8Case{"AfterLongAsciiRun", kLongAscii + "\n" + kLongAscii + "\xC3", 201, 2, 101}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A code point up to U+FFFF counts as one unit and a higher one as two, its surrogate pair. The
// last line adds up to 2 + 2 + 1 + 3 = 8 units from 13 bytes, so the count takes in both a full
// 8-byte step and a remainder.
TEST(Utf8, Utf16LengthCountsCodeUnits) {
    EXPECT_EQ(utf16Length(""), 0U);
    EXPECT_EQ(utf16Length("abc"), 3U);
    EXPECT_EQ(utf16Length("\xC3\xA9"), 1U);                                     // é
    EXPECT_EQ(utf16Length("\xE2\x82\xAC"), 1U);                                 // €
    EXPECT_EQ(utf16Length("a\xF0\x9F\x98\x80"), 3U);                            // a and an emoji above U+FFFF
    EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xC3\xA9xyz"), 8U);  // across the 8-byte steps
}

TEST(Utf8, ConversionNamesPlaceOfBadBytes) {
    EXPECT_EQ(convert("Filiaalnaam\tX\t\nab\tc\xFF\t\n").error, "in.tsv:2:5: invalid UTF-8 (byte offset 19)");
}

}  // namespace
}  // namespace zemb::patch
