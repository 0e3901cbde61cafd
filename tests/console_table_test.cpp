// The aligned console table: every case through the layout a run uses (the
// streaming one, read back from the written output) and the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "console_table.hpp"
#include "export_rows.hpp"
#include "named_case.hpp"
#include "reference_layout.hpp"
#include "streaming.hpp"

namespace zemb::patch {
namespace {

using testing::joinRows;
using testing::MemoryOutput;
using testing::Rows;
using testing::tableOf;

// The streaming layout with a chosen number of threads.
std::string tableWithThreads(std::string_view converted, unsigned threads) {
    MemoryOutput output;
    output.write(converted);
    output.finish();
    StringSink console;
    const ConvertedExport what{converted.size(), false};
    detail::ThreadBudget budget(threads - 1);
    detail::ConsoleTable::measure(output, what, budget).print(output, console, budget);
    return std::move(console.text);
}

TEST(ConsoleTable, ExampleComesOutExactly) {
    const Rows rows{{"Filiaalnaam", "Plaats", "Nr"}, {"Alpha", "Oss", "123"}, {"Be", "Ede", "7"}};
    const std::string expected =
        "Filiaalnaam | Plaats |  Nr\n"
        "------------|--------|----\n"
        "Alpha       | Oss    | 123\n"
        "Be          | Ede    |   7";
    EXPECT_EQ(tableOf(joinRows(rows)), expected);
    EXPECT_EQ(testing::formatConsoleTable(rows), expected);
}

struct LayoutCase : testing::NamedCase<LayoutCase> {
    Rows rows;
    std::string text;
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, LinesAreExactInTheRunsLayout) {
    for (const unsigned threads : {1U, 2U}) {
        EXPECT_EQ(tableWithThreads(joinRows(GetParam().rows), threads), GetParam().text) << threads << " threads";
    }
}

TEST_P(Layout, LinesAreExactInTheReference) {
    EXPECT_EQ(testing::formatConsoleTable(GetParam().rows), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    ::testing::Values(
        LayoutCase{"SingleRowIsLeftAlignedWithoutDivider", {{"12", "a", "345"}}, "12 | a | 345"},
        LayoutCase{"TwoRows", {{"a", "b"}, {"1", "xyz"}}, "a | b  \n--|----\n1 | xyz"},
        LayoutCase{"SingleColumn", {{"Kop"}, {"7"}, {"12345"}}, "  Kop\n-----\n    7\n12345"},
        LayoutCase{"EmptyColumnHasWidthOne", {{"", "a", ""}, {"", "b", ""}}, "  | a |  \n--|---|--\n  | b |  "},
        LayoutCase{"EmptyOnlyColumn", {{""}, {""}}, " \n-\n "},
        LayoutCase{
            "EmptyAndCompletedCellsAreNumeric", {{"Kop", "x"}, {"", "y"}, {"5"}}, "Kop | x\n----|--\n    | y\n  5 |  "},
        LayoutCase{"ShortRowIsCompleted", {{"a", "b", "c"}, {"dd"}}, "a  | b | c\n---|---|--\ndd |   |  "},
        LayoutCase{"NumbersBelowNarrowHeader", {{"N"}, {"100"}, {"-2"}}, "  N\n---\n100\n -2"},
        LayoutCase{
            "OneWordMakesColumnLeft", {{"N"}, {"100"}, {"n.v.t."}, {"7"}}, "N     \n------\n100   \nn.v.t.\n7     "},
        LayoutCase{"HashesMakeColumnLeft", {{"N"}, {"1"}, {"#####"}}, "N    \n-----\n1    \n#####"},
        LayoutCase{"WhiteSpaceOnlyIsNotNumeric", {{"N"}, {"10"}, {" "}}, "N \n--\n10\n  "},
        LayoutCase{"NumbersInFirstRowDoNotCount", {{"1", "2"}, {"a", "3"}}, "1 | 2\n--|--\na | 3"},
        LayoutCase{"WordInFirstRowDoesNotStopRight", {{"Nummer"}, {"1"}}, "Nummer\n------\n     1"},
        LayoutCase{"AstralCharacterCountsTwo",
                   {{"\xF0\x9F\x98\x80", "x"}, {"a", "y"}},
                   "\xF0\x9F\x98\x80 | x\n---|--\na  | y"},
        LayoutCase{
            "AccentCountsOne", {{"\xC3\xA9\xC3\xA9n", "x"}, {"a", "y"}}, "\xC3\xA9\xC3\xA9n | x\n----|--\na   | y"},
        LayoutCase{"MiddleColumnsGetTwoExtraDashes",
                   {{"a", "b", "c", "d"}, {"e", "f", "g", "h"}},
                   "a | b | c | d\n--|---|---|--\ne | f | g | h"},
        LayoutCase{"ByteOrderMarkInsideIsText",
                   {{"\xEF\xBB\xBF"
                     "a",
                     "b"},
                    {"1", "\xEF\xBB\xBF"}},
                   "\xEF\xBB\xBF"
                   "a | b\n---|--\n 1 | \xEF\xBB\xBF"},
        LayoutCase{
            "CellsAfterAccentsStayInPlace",
            {{"Naam", "Plaats", "Nr", "Opm"}, {"Zo\xC3\xAB", "M\xC3\xBCn", "12", "\xC3\xA9"}, {"Jan", "Oss", "7", "x"}},
            "Naam | Plaats | Nr | Opm\n-----|--------|----|----\nZo\xC3\xAB  | M\xC3\xBCn    | 12 | "
            "\xC3\xA9  \nJan  | Oss    |  7 | x  "},
        LayoutCase{
            "LongNumberRightAligned",
            {{"Bedrag", "x"}, {"123456789012345678901234567890", "y"}},
            std::string(24, ' ') + "Bedrag | x\n" + std::string(31, '-') + "|--\n123456789012345678901234567890 | y"},
        LayoutCase{"LongCellsCrossTheScanBlocks",
                   {{std::string(70, 'a'), "b"}, {"\xC3\xA9" + std::string(66, 'c'), "12"}},
                   std::string(70, 'a') + " |  b\n" + std::string(71, '-') + "|---\n" + "\xC3\xA9" +
                       std::string(66, 'c') + "    | 12"}),
    testing::caseName);

TEST(ConsoleTable, EveryLineHasTheSameWidth) {
    const Rows rows{{"Filiaalnaam", "\xC3\xA9", "x"}, {"1", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}, {"", "", "", "vier"}};
    const std::string text = tableOf(joinRows(rows));
    std::size_t start = 0;
    std::vector<std::size_t> widths;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        widths.push_back(utf16Length(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    ASSERT_EQ(widths.size(), 4U);
    for (const std::size_t w : widths) {
        EXPECT_EQ(w, widths[0]);
    }
    EXPECT_NE(text.back(), '\n');
}

TEST(ConsoleTable, EmptyTableIsRefused) {
    try {
        (void)testing::formatConsoleTable(Rows{});
        FAIL() << "no error";
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(e.name(), "rows");
        EXPECT_EQ(e.message(), "Must not be empty");
    }
    try {
        (void)tableOf("");
        FAIL() << "no error";
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(e.name(), "rows");
        EXPECT_EQ(e.message(), "Must not be empty");
    }
    EXPECT_THROW((void)tableOf("\xEF\xBB\xBF", true), InvalidArgument);
}

TEST(ConsoleTable, ByteOrderMarkOfTheOutputIsLeftOut) {
    const Rows rows{{"Filiaalnaam", "Nr"}, {"Oss", "7"}};
    EXPECT_EQ(tableOf("\xEF\xBB\xBF" + joinRows(rows), true), testing::formatConsoleTable(rows));
}

TEST(ConsoleTable, LargeTableIsTheSameOnOneThreadAndTwo) {
    // Many batches of rows for the two formatters, several blocks read back.
    Rows rows{{"Filiaalnaam", "Nr", "Tekst", "Bedrag"}};
    for (int i = 0; i < 60000; ++i) {
        rows.push_back({"F" + std::to_string(i), std::to_string(i * 7), i % 5 == 0 ? "caf\xC3\xA9" : "x",
                        i % 1000 == 0 ? "n.v.t." : std::to_string(i) + ".5"});
    }
    rows.push_back({"eind"});
    const std::string text = joinRows(rows);
    const std::string one = tableWithThreads(text, 1);
    EXPECT_TRUE(one == tableWithThreads(text, 2));
    EXPECT_TRUE(one == testing::formatConsoleTable(rows));
}

TEST(ConsoleTable, TwoThreadsSplitTheRowsAnywhere) {
    // Shapes that put batch borders at awkward places: a last empty row,
    // empty rows, and lines that span many batches among short ones.
    struct Shape {
        const char* name;
        std::size_t rows;
        std::size_t longEvery;  // 0: no long lines
        bool emptyRows;
        bool endsWithEmptyRow;
    };
    for (const Shape& shape :
         {Shape{"last row empty", 40000, 0, false, true}, Shape{"empty rows", 40000, 0, true, false},
          Shape{"long lines", 400, 90, false, true}, Shape{"long and empty", 400, 70, true, false}}) {
        Rows rows{{"Filiaalnaam", "Nr", "Tekst"}};
        for (std::size_t i = 0; i < shape.rows; ++i) {
            if (shape.emptyRows && i % 3 == 0) {
                rows.push_back({""});
            } else if (shape.longEvery != 0 && (i % shape.longEvery == 1 || i + 1 == shape.rows)) {
                rows.push_back({"lang", std::to_string(i), std::string(70000 + i, i % 2 == 0 ? 'q' : 'r')});
            } else {
                rows.push_back({"F" + std::to_string(i), std::to_string(i), "caf\xC3\xA9"});
            }
        }
        if (shape.endsWithEmptyRow) {
            rows.push_back({""});
        }
        const std::string text = joinRows(rows);
        EXPECT_TRUE(tableWithThreads(text, 2) == testing::formatConsoleTable(rows)) << shape.name;
    }
}

TEST(ConsoleTable, ConsoleThatFailsPartWayStopsBothThreads) {
    Rows rows{{"Filiaalnaam", "Nr"}};
    for (int i = 0; i < 60000; ++i) {
        rows.push_back({"F" + std::to_string(i), std::to_string(i)});
    }
    const std::string text = joinRows(rows);
    const std::string whole = tableWithThreads(text, 1);
    for (const std::size_t budget : {std::size_t{0}, whole.size() / 3, whole.size() - 1}) {
        MemoryOutput output;
        output.write(text);
        output.finish();
        testing::FailingConsole console(budget, "cannot write to standard output: Broken pipe");
        detail::ThreadBudget threads(1);
        const detail::ConsoleTable table = detail::ConsoleTable::measure(output, {text.size(), false}, threads);
        EXPECT_THROW(table.print(output, console, threads), Error) << budget;
        EXPECT_EQ(threads.left(), 1U) << budget;
        EXPECT_EQ(whole.compare(0, console.text.size(), console.text), 0) << budget;
    }
}

TEST(ConsoleTable, LinesLongerThanAReadBackBlock) {
    const Rows rows{{"Filiaalnaam", "Tekst"}, {"lang", std::string((3 << 20) + 5, 'z')}, {"kort", "1"}};
    for (const unsigned threads : {1U, 2U}) {
        EXPECT_TRUE(tableWithThreads(joinRows(rows), threads) == testing::formatConsoleTable(rows)) << threads;
    }
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Lines wider than a chunk of text are written cell by cell instead of laid
// out in one piece: every kind of cell must come out as in the narrow layout.
TEST(ConsoleTable, LinesWiderThanAChunk) {
    const std::size_t wide = (std::size_t{1} << 20) + 3;  // wider than the largest chunk
    const std::string accented = "caf\xC3\xA9 \xF0\x9F\x98\x80";
    const struct {
        const char* name;
        Rows rows;
    } cases[] = {
        {"one wide column", {{"Kop"}, {std::string(wide, 'x')}, {"kort"}}},
        {"wide numbers right-aligned", {{"Nr", "Kop"}, {std::string(wide, '7'), "a"}, {"12", accented}}},
        {"wide accented text", {{"Kop", "x"}, {accented + std::string(wide, 'e') + accented, "1"}, {"", "2"}}},
        {"completed cells of a short row", {{"a", "b", "c", "d"}, {"1", std::string(wide, 'q')}, {"2"}}},
        {"wide first row only", {{std::string(wide, 'h'), "b"}, {"1", "2"}}},
        {"single row", {{"1", std::string(wide, 'z'), "3"}}},
        // Narrow enough in units for a chunk, but not in bytes.
        {"more bytes than units", {{"Kop", "x"}, {repeated("\xC3\xA9", 30000), "1"}, {"a", "2"}}},
    };
    for (const auto& c : cases) {
        const std::string expected = testing::formatConsoleTable(c.rows);
        for (const unsigned threads : {1U, 2U}) {
            EXPECT_TRUE(tableWithThreads(joinRows(c.rows), threads) == expected) << c.name << ", " << threads;
        }
    }
}

// A column's width is held in its byte up to 126 units and apart beyond:
// widths on both sides of that, reached in either order, in either half of
// a table measured in two, and cells with more bytes than units.
TEST(ConsoleTable, WidthsOnBothSidesOfTheWideColumns) {
    const std::string accented = repeated("\xC3\xA9", 100);  // 200 bytes, 100 units
    Rows rows{{"Filiaalnaam", "Nr", "Tekst", "Meer"}};
    for (int i = 0; i < 100000; ++i) {
        rows.push_back({"F" + std::to_string(i), std::to_string(i), "kort", "x"});
    }
    // Early rows: widths up to and past the byte's; late rows: wider still,
    // and a column wide only in the second half.
    rows[1] = {std::string(126, 'a'), std::string(127, '1'), accented, ""};
    rows[2] = {std::string(127, 'b'), "2", std::string(128, 'c'), ""};
    rows[99990] = {std::string(300, 'd'), std::string(200, '3'), accented + "e", std::string(140, 'f')};
    rows.push_back({"eind", "4", "", "", "nieuw"});
    const std::string text = joinRows(rows);
    ASSERT_GE(text.size(), std::size_t{1} << 20);  // measured in two halves on two threads
    const std::string expected = testing::formatConsoleTable(rows);
    for (const unsigned threads : {1U, 2U}) {
        EXPECT_TRUE(tableWithThreads(text, threads) == expected) << threads << " threads";
    }
}

// A table measured in two halves guesses each column's alignment as one pass
// does: the second half's first row counts like any other row below the
// table's first. Here it holds the only word of a numeric column.
TEST(ConsoleTable, SecondHalfsFirstRowCountsForTheAlignment) {
    Rows rows{{"Filiaalnaam", "Nr"}};
    for (int i = 0; i < 100000; ++i) {
        rows.push_back({"F" + std::to_string(i), std::to_string(10000 + i % 90000)});  // five digits each
    }
    std::string text = joinRows(rows);
    ASSERT_GE(text.size(), std::size_t{1} << 20);  // measured in two halves on two threads
    // The first row of the second half: the first line that starts after the middle.
    const std::size_t mid = text.find('\n', text.size() / 2) + 1;
    const std::size_t row =
        static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(mid), '\n'));
    rows[row][1] = "woord";  // as long as the number it takes the place of: the halves stay
    text = joinRows(rows);
    ASSERT_EQ(text.compare(mid, rows[row][0].size() + 6, rows[row][0] + "\twoord"), 0);
    const std::string expected = testing::formatConsoleTable(rows);
    ASSERT_NE(expected.find("\n" + rows[1][0] + std::string(12 - rows[1][0].size(), ' ') + "| 10000"),
              std::string::npos);  // left-aligned
    for (const unsigned threads : {1U, 2U}) {
        EXPECT_TRUE(tableWithThreads(text, threads) == expected) << threads << " threads";
    }
}

// Short runs of digits and points are decided at a glance, all else by the
// whole grammar: both must agree with it for every cell. Each cell stands in
// a numeric column with digits, points or a word around it in the same
// 16 bytes, in a row in the middle of the table and in its last.
TEST(ConsoleTable, CellsSeenAtAGlanceAlignAsTheGrammarSays) {
    const std::vector<std::string> cells{"",
                                         "7",
                                         "1.5",
                                         ".5",
                                         "1.",
                                         ".",
                                         "..",
                                         "1.5.",
                                         "1..5",
                                         "0123456789012345",   // 16 digits
                                         "01234567890123456",  // 17
                                         "0123456789012345x",
                                         "123456789012345.",
                                         "12345678901234.56789",
                                         "12,5",
                                         "-3",
                                         "1e5",
                                         " 1",
                                         "1 ",
                                         std::string("\xC2\xA0") + "1",
                                         "\xD9\xA1",  // an Arabic-Indic digit is no digit here
                                         "1/2",
                                         "1:2",
                                         "0x1F"};
    for (const std::string& cell : cells) {
        for (const std::string& next : {std::string("9.9"), std::string("3"), std::string("x")}) {
            const Rows middle{{"N", "M"}, {"1", "2"}, {cell, next}, {"4", "5"}};
            const Rows last{{"N", "M"}, {"1.5", next}, {cell}};
            for (const Rows& rows : {middle, last}) {
                EXPECT_EQ(tableOf(joinRows(rows)), testing::formatConsoleTable(rows))
                    << "'" << cell << "' before '" << next << "'";
            }
        }
    }
}

// A short cell beyond ASCII has its units counted in one look at 16 bytes,
// a longer one as utf16Length counts them: both pad their cells to the
// reference's widths, left-aligned and right-aligned (white space beyond
// ASCII around a number), with other characters in the bytes after the
// cell, in a row in the middle of the table and in its last.
TEST(ConsoleTable, CellsBeyondAsciiPadToTheirUnits) {
    const std::string e = "\xC3\xA9";             // 2 bytes, 1 unit
    const std::string euro = "\xE2\x82\xAC";      // 3 bytes, 1 unit
    const std::string face = "\xF0\x9F\x98\x80";  // 4 bytes, 2 units
    const std::string nbsp = "\xC2\xA0";
    const std::vector<std::string> cells{e,
                                         euro,
                                         face,
                                         "a" + face + "b",
                                         repeated(face, 4),         // 16 bytes
                                         repeated(face, 4) + "a",   // 17
                                         repeated(e, 8),            // 16
                                         repeated(e, 8) + face,     // 20
                                         std::string(15, 'a') + e,  // 17
                                         std::string(14, 'a') + e,  // 16
                                         e + std::string(14, 'a'),
                                         euro + face + euro + face + e,
                                         std::string("\xEF\xBB\xBF") + "a",
                                         nbsp + "1",
                                         "12" + nbsp,
                                         nbsp + std::string(14, '7'),
                                         nbsp + std::string(15, '7')};
    for (const std::string& cell : cells) {
        for (const std::string& next : {face, e, std::string("x")}) {
            const Rows middle{{"N", "M"}, {"1", "2"}, {cell, next}, {"4", "5"}};
            const Rows last{{"Kop", "M"}, {e, next}, {cell}};
            for (const Rows& rows : {middle, last}) {
                EXPECT_EQ(tableOf(joinRows(rows)), testing::formatConsoleTable(rows))
                    << "'" << cell << "' before '" << next << "'";
            }
        }
    }
}

// Records the largest piece it is handed.
class LargestWriteSink final : public ByteSink {
public:
    void write(std::string_view bytes) override {
        largest = std::max(largest, bytes.size());
        text.append(bytes);
    }
    std::size_t largest = 0;
    std::string text;
};

// A console that keeps copies of what it is given (the window's does) must
// not get a long line in one piece.
TEST(ConsoleTable, ConsoleGetsAtMostABlockAtATime) {
    const Rows rows{{"Filiaalnaam", "Tekst"}, {"lang", std::string(std::size_t{3} << 20, 'z')}, {"kort", "1"}};
    const std::string text = joinRows(rows);
    for (const unsigned threads : {1U, 2U}) {
        MemoryOutput output;
        output.write(text);
        output.finish();
        LargestWriteSink console;
        detail::ThreadBudget budget(threads - 1);
        detail::ConsoleTable::measure(output, {text.size(), false}, budget).print(output, console, budget);
        EXPECT_TRUE(console.text == testing::formatConsoleTable(rows)) << threads;
        EXPECT_LE(console.largest, kStreamBlockBytes) << threads;
    }
}

// A console that hands each piece to `onWrite` before keeping it.
class WatchedSink final : public ByteSink {
public:
    explicit WatchedSink(std::function<void()> onWrite) : onWrite_(std::move(onWrite)) {}
    void write(std::string_view bytes) override {
        onWrite_();
        text.append(bytes);
    }
    std::string text;

private:
    std::function<void()> onWrite_;
};

// Runs under way at the same time share one budget of threads: the run that
// holds the extra thread keeps it while it prints, a run that finds none
// left formats on its own thread with the same result, and every thread is
// back in the budget once the runs are over.
TEST(ConsoleTable, RunsUnderWayShareTheThreadBudget) {
    Rows rows{{"Filiaalnaam", "Nr", "Tekst"}};
    for (int i = 0; i < 40000; ++i) {
        rows.push_back({"F" + std::to_string(i), std::to_string(i), i % 3 == 0 ? "caf\xC3\xA9" : "x"});
    }
    const std::string text = joinRows(rows);
    const std::string expected = testing::formatConsoleTable(rows);
    MemoryOutput output;
    output.write(text);
    output.finish();
    const ConvertedExport what{text.size(), false};

    detail::ThreadBudget budget(1);
    unsigned leftWhilePrinting = 1;
    std::string inner;  // the table of a run started while the first one prints
    WatchedSink console([&] {
        leftWhilePrinting = std::min(leftWhilePrinting, budget.left());
        if (inner.empty()) {
            StringSink innerConsole;
            detail::ConsoleTable::measure(output, what, budget).print(output, innerConsole, budget);
            inner = std::move(innerConsole.text);
        }
    });
    detail::ConsoleTable::measure(output, what, budget).print(output, console, budget);
    EXPECT_EQ(leftWhilePrinting, 0U);
    EXPECT_TRUE(console.text == expected);
    EXPECT_TRUE(inner == expected);
    EXPECT_EQ(budget.left(), 1U);
}

TEST(NumericText, Grammar) {
    const std::vector<std::string> numeric{
        "",
        "0",
        "12",
        " 12 ",
        "-3",
        "+3",
        "007",
        "0x1F",
        "0X1f",
        "-0xff",
        "0xFFFFFFFFFFFFFFFFFFFFFFFF",
        "1.5",
        "1.",
        ".5",
        "1.5e3",
        "1E-3",
        "2e+10",
        ".5e1",
        "NaN",
        "-Infinity",
        "+NaN",
        "\t1\n",
        std::string("\xC2\xA0") + "1" + "\xE2\x80\x8A",      // no-break space, hair space
        std::string("\xE3\x80\x80") + "2" + "\xEF\xBB\xBF",  // ideographic space, byte order mark
        std::string("\xC2\x85") + "3" + "\xE2\x80\xAF",
        std::string("\xE1\x9A\x80") + "4" + "\xE2\x81\x9F",
        std::string("\xE2\x80\xA8") + "5" + "\xE2\x80\xA9",
    };
    const std::vector<std::string> notNumeric{
        " ",
        "\t",
        "\xC2\xA0",
        "12,5",
        "1.000,00",
        "7 kg",
        "n/a",
        "n.v.t.",
        "#####",
        "abc",
        "1e",
        "1e+",
        ".",
        "+",
        "-",
        "e5",
        "0x",
        "0xg",
        "0x1.5",
        "nan",
        "infinity",
        "Inf",
        "1 2",
        "--1",
        "+-1",
        "1.5.",
        std::string("\xE2\x80\x8B") + "1",
        "1\xE2\x80\x8B",  // zero-width space is not white space
    };
    for (const auto& t : numeric) {
        EXPECT_TRUE(isNumericText(t)) << "'" << t << "'";
    }
    for (const auto& t : notNumeric) {
        EXPECT_FALSE(isNumericText(t)) << "'" << t << "'";
    }
}

}  // namespace
}  // namespace zemb::patch
