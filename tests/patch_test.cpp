// The header and column lookups and the screen-column patch, through the
// streaming engine.
#include <gtest/gtest.h>

#include "export_header.hpp"
#include "export_rows.hpp"
#include "named_case.hpp"
#include "streaming.hpp"
#include "zemb/byte_count.hpp"

namespace zemb::patch {
namespace {

using testing::convert;
using testing::exportLines;
using testing::Rows;
using testing::rowsOfConverted;

// The customer, employee and type columns stand at indexes 2, 3 and 4. Error texts count fields
// from one, so they call the employee column field 4 and the type column field 5. The data rows
// below are laid out by this order and have to move along with it. The last column is an ordinary
// field, which is why a row may end at the type.
const std::vector<std::string> kHeader{"Filiaalnaam",
                                       "Plaats",
                                       std::string(kCustomerScreenHeader),
                                       std::string(kEmployeeScreenHeader),
                                       std::string(kScreenTypeHeader),
                                       "Opmerking"};

// Goes through text both ways: the rows are written as an export, converted, and the result is
// split into rows again. Tests that use it compare field values only; tabs and line ends are
// checked by the tests that compare the converted text itself.
Rows converted(const Rows& rows) {
    return rowsOfConverted(testing::convertedText(exportLines(rows)));
}

// The views borrow from the strings passed in. A braced list as argument lives until the end of
// the full expression, so the result may go straight into a call but must not be stored.
std::vector<std::string_view> views(const std::vector<std::string>& fields) {
    return {fields.begin(), fields.end()};
}

// ---------------------------------------------------------------------------

TEST(FindFirstRow, IsOnePastTheHeaderRow) {
    const std::vector<std::string> header{"Filiaalnaam", "A"};
    // The second argument is the index of the row being looked at, and the answer is the index
    // after it: a header at 7 gives 8. A row without fields gives no answer, like a row that is
    // not the header.
    EXPECT_EQ(findFirstRow(views(header), 0), std::optional<std::uint64_t>(1));
    EXPECT_EQ(findFirstRow(views(header), 7), std::optional<std::uint64_t>(8));
    EXPECT_EQ(findFirstRow(views({"Filiaalnaam"}), 3), std::optional<std::uint64_t>(4));
    EXPECT_EQ(findFirstRow({}, 0), std::nullopt);
}

TEST(FindFirstRow, ComparesWholeFirstFieldExactly) {
    // The byte order mark is a literal of its own because F is a hex digit: written together, the
    // last escape would read on into the name. The mark belongs to the field here, so the
    // comparison fails.
    for (const char* first : {"filiaalnaam", " Filiaalnaam", "Filiaalnaam ",
                              "\xEF\xBB\xBF"
                              "Filiaalnaam"}) {
        EXPECT_EQ(findFirstRow(views({first, "A"}), 0), std::nullopt) << first;
    }
    // The name counts only as the first field, not further along the row.
    EXPECT_EQ(findFirstRow(views({"A", "Filiaalnaam"}), 0), std::nullopt);
}

TEST(FindFirstRow, TheFirstHeaderRowOfTheInputCounts) {
    // Rows above the header stay; a second header row is a data row.
    const std::string header = exportLines({kHeader});
    const std::string out = testing::convertedText("x\ty\t\n\n" + header + header);
    // The second header row has column names in its screen fields. They are neither empty nor
    // "n.v.t.", so the row is removed as any filled data row would be.
    EXPECT_EQ(rowsOfConverted(out).size(), 2U);  // "x y" and the header; the second header row is filled
    EXPECT_EQ(convert("a\tb\t\n\nc\t\n").error, "in.tsv: no header row: no line begins with the field \"Filiaalnaam\"");
}

TEST(FindColumn, LeftmostExactMatchInTheHeaderRow) {
    const std::vector<std::string> row{"Filiaalnaam", "kol", "Kol", " Kol", "Kol"};
    // Index 1 differs in case, so the first exact match is index 2; the equal name at index 4 is
    // not reached.
    EXPECT_EQ(findColumn(views(row), "Kol"), std::optional<std::size_t>(2));
    EXPECT_EQ(findColumn(views(row), "KOL"), std::nullopt);
    EXPECT_EQ(findColumn(views(row), "Filiaalnaam"), std::optional<std::size_t>(0));
}

TEST(FindColumn, TheRunUsesTheLeftmostColumnOfAName) {
    // The type column twice: the left one counts, the right one is an ordinary field.
    std::vector<std::string> header = kHeader;
    header.emplace_back(kScreenTypeHeader);
    // The left type, "Nidrac", gives "Nidrac (staand)" and "n.v.t.". Had the right column been
    // used, "Kassa" would have put "#####" in both screen fields.
    EXPECT_EQ(
        converted({header, {"Oss", "Oss", "", "", "Nidrac", "x", "Kassa"}}),
        (Rows{{header.begin(), header.end()}, {"Oss", "Oss", "Nidrac (staand)", "n.v.t.", "Nidrac", "x", "Kassa"}}));
}

// ---------------------------------------------------------------------------

TEST(ScreenValues, ValueTable) {
    struct Line {
        std::string type, customer, employee;
    };
    // Five type texts have values of their own, the empty one included. Other texts give "#####"
    // in both fields, also when they differ just in case or by a trailing space. Such a type is
    // therefore marked in the output and does not end the run.
    const std::vector<Line> lines{
        {"", "n.v.t.", "n.v.t."},
        {"n.v.t.", "n.v.t.", "n.v.t."},
        {"Koopmans (hangend)", "Koopmans (hangend)", "n.v.t."},
        {"Nidrac", "Nidrac (staand)", "n.v.t."},
        {"Pan Ostem", "n.v.t.", "Pan Oston"},
        {"Pan Oston", "#####", "#####"},  // the written text is not a tested one
        {"nidrac", "#####", "#####"},
        {"Nidrac ", "#####", "#####"},
        {"N.V.T.", "#####", "#####"},
        {"Nidrac (staand)", "#####", "#####"},
        {"Kassa", "#####", "#####"},
    };
    for (const auto& line : lines) {
        const ScreenValues values = screenValuesFor(line.type);
        EXPECT_EQ(values.customer, line.customer) << "type '" << line.type << "'";
        EXPECT_EQ(values.employee, line.employee) << "type '" << line.type << "'";
    }
}

// The cases are filled in by position: the name goes to the base, then the members follow in the
// order declared here. Most are strings, so swapping two of them would still compile and silently
// change what a case tests.
struct RowCase : testing::NamedCase<RowCase> {
    std::string customer, employee, type;
    bool kept;
    // Read only when the row is kept; the cases for removed rows leave both empty.
    std::string newCustomer, newEmployee;
};

class DataRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(DataRow, IsRemovedOrFilled) {
    const auto& c = GetParam();
    const auto rows = converted({kHeader, {"Oss", "Oss", c.customer, c.employee, c.type, "note"}});
    Rows expected{kHeader};
    // A removed row leaves just the header in the expected rows. For a kept row the type and the
    // note must come back unchanged.
    if (c.kept) {
        expected.push_back({"Oss", "Oss", c.newCustomer, c.newEmployee, c.type, "note"});
    }
    EXPECT_EQ(rows, expected);
}

// A row is kept when both screen fields are empty, whatever its type, or when both are "n.v.t."
// and the type is something else. One empty field beside one "n.v.t." is not such a pair, so that
// row goes, and a single space already counts as filled. With type "n.v.t.", an empty pair is thus
// kept and filled, while a pair of "n.v.t." is removed.
INSTANTIATE_TEST_SUITE_P(
    Rules, DataRow,
    ::testing::Values(RowCase{"EmptyPairNidrac", "", "", "Nidrac", true, "Nidrac (staand)", "n.v.t."},
                      RowCase{"EmptyPairEmptyType", "", "", "", true, "n.v.t.", "n.v.t."},
                      RowCase{"EmptyPairNotApplicableType", "", "", "n.v.t.", true, "n.v.t.", "n.v.t."},
                      RowCase{"EmptyPairKoopmans", "", "", "Koopmans (hangend)", true, "Koopmans (hangend)", "n.v.t."},
                      RowCase{"EmptyPairPanOstem", "", "", "Pan Ostem", true, "n.v.t.", "Pan Oston"},
                      RowCase{"EmptyPairPanOston", "", "", "Pan Oston", true, "#####", "#####"},
                      RowCase{"EmptyPairOtherCase", "", "", "NIDRAC", true, "#####", "#####"},
                      RowCase{"NotApplicablePairKoopmans", "n.v.t.", "n.v.t.", "Koopmans (hangend)", true,
                              "Koopmans (hangend)", "n.v.t."},
                      RowCase{"NotApplicablePairEmptyType", "n.v.t.", "n.v.t.", "", true, "n.v.t.", "n.v.t."},
                      RowCase{"NotApplicablePairUnknownType", "n.v.t.", "n.v.t.", "Kassa", true, "#####", "#####"},
                      RowCase{"NotApplicablePairNotApplicableType", "n.v.t.", "n.v.t.", "n.v.t.", false, "", ""},
                      RowCase{"CustomerFilled", "Nidrac (staand)", "", "Nidrac", false, "", ""},
                      RowCase{"EmployeeNotApplicableOnly", "", "n.v.t.", "", false, "", ""},
                      RowCase{"CustomerNotApplicableOnly", "n.v.t.", "", "Nidrac", false, "", ""},
                      RowCase{"BlankIsFilled", " ", "", "Nidrac", false, "", ""}),
    testing::caseName);

TEST(Patch, RowsAtOrBeforeHeaderAreKeptAsTheyAre) {
    // With "x" and "y" at indexes 2 and 3 this row would be removed if it were tested as a data
    // row, so its survival shows that testing starts after the header.
    const std::vector<std::string> preamble{"Export", "2021-07-29", "x", "y", "z"};  // filled where the screens are
    EXPECT_EQ(converted({preamble, kHeader, {"Oss", "Oss", "", "", "Nidrac"}}),
              (Rows{preamble, kHeader, {"Oss", "Oss", "Nidrac (staand)", "n.v.t.", "Nidrac"}}));
}

TEST(Patch, ShortRowsGoWhereverTheyStand) {
    // Rows of one field or none: before the header, right after it, at the end.
    const std::string text = "Titel\n\n" + exportLines({kHeader}) + "alleen\t\n" +
                             exportLines({{"Oss", "Oss", "", "", "Nidrac"}}) + "\n\t\n";
    // A trailing tab ends a field and does not open another, so "alleen" with its tab is one
    // field, and a lone tab is one empty field. Such rows are dropped even after the header, where
    // a row of two to four fields is an error because it does not reach the type column.
    EXPECT_EQ(rowsOfConverted(testing::convertedText(text)),
              (Rows{kHeader, {"Oss", "Oss", "Nidrac (staand)", "n.v.t.", "Nidrac"}}));
}

TEST(Patch, RowsJustAfterHeaderAreTestedAfterShortRowsBeforeItGo) {
    // Counting every input row, the header has index 2 and the data starts at 3. With the two
    // short rows gone, A, B and C stand at 1, 2 and 3. Mixing the two counts would leave A and B
    // untested, and the filled row A would stay.
    const std::string text =
        "Titel\n\n" +
        exportLines(
            {kHeader, {"A", "A", "gevuld", "", "Nidrac"}, {"B", "B", "", "", "Pan Ostem"}, {"C", "C", "", "", ""}});
    EXPECT_EQ(rowsOfConverted(testing::convertedText(text)),
              (Rows{kHeader, {"B", "B", "n.v.t.", "Pan Oston", "Pan Ostem"}, {"C", "C", "n.v.t.", "n.v.t.", ""}}));
}

TEST(Patch, KeptRowsKeepTheirOrder) {
    Rows input{kHeader};
    Rows expected{kHeader};
    // Every third row, from F0 to F48, is filled and removed: 17 of the 50. The other 33, starting
    // with F1, F2 and F4, must follow each other as they did in the input.
    for (int i = 0; i < 50; ++i) {
        const std::string name = std::string("F").append(std::to_string(i));
        const bool filled = i % 3 == 0;
        input.push_back({name, "x", filled ? "Nidrac (staand)" : "", "", "Nidrac"});
        if (!filled) {
            expected.push_back({name, "x", "Nidrac (staand)", "n.v.t.", "Nidrac"});
        }
    }
    EXPECT_EQ(converted(input), expected);
}

TEST(Patch, NoDataRowLeftLeavesTheHeader) {
    // The two rows go for different reasons, one filled field and "n.v.t." throughout. An export
    // without data rows left is a valid result, unlike one without a header row.
    EXPECT_EQ(converted({kHeader, {"A", "A", "x", "", ""}, {"B", "B", "n.v.t.", "n.v.t.", "n.v.t."}}), (Rows{kHeader}));
}

TEST(Patch, OnlyScreenFieldsChangeAndOnlyInDataRows) {
    const std::string text = "Filiaalnaam\tklant\t" + std::string(kCustomerScreenHeader) + "\t" +
                             std::string(kEmployeeScreenHeader) + "\t" + std::string(kScreenTypeHeader) +
                             "\tstaart\n"                                         // header without trailing tab
                             "Oss\t\xC3\xA9\xC3\xA9n\t\t\tNidrac\tmet\ttabs\t\n"  // extra fields after the columns
                             "Ede\t\t\t\t\t\n";
    // Fields are joined by tabs without one at the end, and the last line has no line end. The tab
    // that closes the expected text is the separator before Ede's empty type. Rows are not padded
    // or cut to the header's width: the three lines keep 6, 7 and 5 fields.
    EXPECT_EQ(testing::convertedText(text), "Filiaalnaam\tklant\t" + std::string(kCustomerScreenHeader) + "\t" +
                                                std::string(kEmployeeScreenHeader) + "\t" +
                                                std::string(kScreenTypeHeader) +
                                                "\tstaart\n"
                                                "Oss\t\xC3\xA9\xC3\xA9n\tNidrac (staand)\tn.v.t.\tNidrac\tmet\ttabs\n"
                                                "Ede\t\tn.v.t.\tn.v.t.\t");
}

TEST(Patch, ScreenColumnsInAnyOrder) {
    // Employee before customer, type first: each field gets its own value.
    const std::vector<std::string> header{"Filiaalnaam", std::string(kScreenTypeHeader),
                                          std::string(kEmployeeScreenHeader), "x", std::string(kCustomerScreenHeader)};
    // "Pan Ostem" gives the customer "n.v.t." and the employee "Pan Oston", so values written by
    // position instead of by column would show up swapped.
    EXPECT_EQ(converted({header, {"A", "Pan Ostem", "", "1", ""}, {"B", "Nidrac", "", "2", ""}}),
              (Rows{header,
                    {"A", "Pan Ostem", "Pan Oston", "1", "n.v.t."},
                    {"B", "Nidrac", "n.v.t.", "2", "Nidrac (staand)"}}));
}

// ---------------------------------------------------------------------------
// Errors: the text names what and where.

struct ErrorCase : testing::NamedCase<ErrorCase> {
    std::string text;
    // The whole error text, compared for equality, so a change in wording has to be made here too.
    std::string message;
};

class ConversionError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ConversionError, NamesWhatAndWhere) {
    // Each text runs with several piece sizes and must give the same message, so line numbers and
    // byte offsets may not depend on how the input is divided.
    for (const std::size_t piece : {0U, 1U, 3U}) {
        EXPECT_EQ(convert(GetParam().text, {piece}, {}, "/data/in.tsv").error, GetParam().message) << piece;
    }
}

// Has to stay below kHeader: namespace variables in one source file are initialized from top to
// bottom, and above it this would be built from a vector not yet filled.
const std::string kHeaderLine = exportLines({kHeader});
const std::string kLegacyHint = ": the file looks like Windows-1252 or Latin-1; save it as UTF-8";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionError,
    ::testing::Values(
        ErrorCase{"EmptyInput", "", "/data/in.tsv: no header row: no line begins with the field \"Filiaalnaam\""},
        ErrorCase{"NoHeaderRow", "Oss\t\t\tNidrac\t\n\nEde\t\t\t\t\n",
                  "/data/in.tsv: no header row: no line begins with the field \"Filiaalnaam\""},
        ErrorCase{
            "MissingColumn",
            "x\t\nFiliaalnaam\t" + std::string(kCustomerScreenHeader) + "\t" + std::string(kScreenTypeHeader) + "\t\n",
            "/data/in.tsv:2: the header row has no column \"" + std::string(kEmployeeScreenHeader) + "\""},
        ErrorCase{"HeaderOfOneField", "Filiaalnaam\t\n",
                  "/data/in.tsv:1: the header row has no column \"" + std::string(kCustomerScreenHeader) + "\""},
        ErrorCase{"ColumnOnlyInFirstLine", kHeaderLine.substr(kHeaderLine.find('\t') + 1) + "Filiaalnaam\tPlaats\t\n",
                  "/data/in.tsv:2: the header row has no column \"" + std::string(kCustomerScreenHeader) + "\""},
        ErrorCase{"ColumnDiffersInCase", "Filiaalnaam\tQOR_CE_KASSAENENTREE_COVIDSCHERM_KLANTKLANT\t\n",
                  "/data/in.tsv:1: the header row has no column \"" + std::string(kCustomerScreenHeader) + "\""},
        ErrorCase{"DataRowTooShort", kHeaderLine + "Oss\tOss\t\t\tNidrac\t\n\nEde\tEde\t\t\n",
                  "/data/in.tsv:4: row has 3 fields, too few for column \"" + std::string(kEmployeeScreenHeader) +
                      "\" (field 4)"},
        ErrorCase{"DataRowTooShortForType", kHeaderLine + "Ede\tEde\t\t\t\n",
                  "/data/in.tsv:2: row has 4 fields, too few for column \"" + std::string(kScreenTypeHeader) +
                      "\" (field 5)"},
        ErrorCase{"FirstShortRowCounts", kHeaderLine + "Ede\tEde\t\t\t\nOss\tOss\t\n",
                  "/data/in.tsv:2: row has 4 fields, too few for column \"" + std::string(kScreenTypeHeader) +
                      "\" (field 5)"},
        // Precedence: invalid UTF-8 anywhere, then a too-long line, then the rest in file order.
        ErrorCase{"BadByteAfterShortRow", kHeaderLine + "Ede\tEde\t\n" + std::string(3000, 'x') + "\n\xFF",
                  "/data/in.tsv:4:1: invalid UTF-8 (byte offset " + std::to_string(kHeaderLine.size() + 3010) + ")" +
                      kLegacyHint},
        ErrorCase{"BadByteAfterMissingHeader", "a\tb\n\xC3",
                  "/data/in.tsv:2:1: invalid UTF-8 (byte offset 4)" + kLegacyHint}),
    testing::caseName);

TEST(ConversionError, TooLongLineWinsOverConversionErrorsAnywhere) {
    StreamOptions options;
    options.maxLineBytes = 20;
    // The trailing tab and the line end do not count towards the limit: the line that fits is 23
    // bytes in the input, of which 20 count.
    const std::string longLine = std::string(21, 'L') + "\t\r\n";  // 21 bytes kept: too long
    const std::string fits = std::string(20, 'L') + "\t\r\n";      // 20 bytes kept: fits
    // The errors for a short row or a missing header must not end the run at once, since a
    // too-long line further on still takes their place.
    for (const std::size_t piece : {0U, 1U, 2U, 7U}) {
        // After a short data row, after a missing header (no header at all), before both.
        EXPECT_EQ(convert(std::string("Filiaalnaam\tx\n").append(fits).append(longLine), {piece}, options).error,
                  "'in.tsv':3: line longer than 20 bytes");
        EXPECT_EQ(convert(std::string("a\tb\n").append(fits).append(longLine).append(fits), {piece}, options).error,
                  "'in.tsv':3: line longer than 20 bytes");
        // Of two too-long lines the first is reported.
        EXPECT_EQ(convert(longLine + longLine, {piece}, options).error, "'in.tsv':1: line longer than 20 bytes");
        // ... and it ends the run before bad UTF-8 after it is read; bad
        // UTF-8 before it wins.
        EXPECT_EQ(convert(longLine + "\xC3", {piece}, options).error, "'in.tsv':1: line longer than 20 bytes");
        // Between these two errors, the one met first in the input ends the run. The byte after
        // \xC3 is a line feed, which cannot continue the sequence, so the error is at offset 0.
        EXPECT_EQ(convert("\xC3\n" + longLine, {piece}, options).error,
                  "in.tsv:1:1: invalid UTF-8 (byte offset 0)" + kLegacyHint);
    }
    // With the usual limit, the columns are what is wrong.
    EXPECT_EQ(convert("Filiaalnaam\tx\n" + fits + longLine).error,
              "in.tsv:1: the header row has no column \"" + std::string(kCustomerScreenHeader) + "\"");
}

// Memory that runs out once the whole input is read (here, for the last
// write) names the input's last line, never one past it.
TEST(ConversionError, OutOfMemoryAtTheEndNamesTheLastLine) {
    class NoMemory final : public ByteSink {
    public:
        // Fails on the first write, whenever that comes. The exception must reach the caller as an
        // Error that names the input; a bare std::bad_alloc would not be caught below and would
        // fail the test.
        void write(std::string_view /*bytes*/) override { throw std::bad_alloc(); }
    };
    const std::string rows = testing::kHeaderRow + "\t\nOss\tOss\t\t\tNidrac\t";
    for (const auto& [input, line] : {std::pair(rows + "\n", 2), std::pair(rows, 2), std::pair(rows + "\n\n", 3)}) {
        NoMemory output;
        MemorySource source(input);
        try {
            static_cast<void>(convertExport(source, output, "in.tsv"));
            // Without this, a conversion that reports no error at all would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot convert 'in.tsv': out of memory at line " + std::to_string(line))
                << input;
        }
    }
}

// A limit is named exactly: in GiB or MiB where it is a whole number of
// them, else in bytes.
TEST(ConversionError, LimitIsNamedExactly) {
    // The largest unit that divides evenly is used: 3 << 29 is one and a half GiB, so it is shown
    // as 1536 MiB. GiB is the top unit, hence 1024 GiB, and there is no KiB, hence 1024 bytes.
    // Zero stays in bytes though every unit divides it. Shifts such as 3 << 30 need the 64-bit
    // type because the result does not fit a 32-bit int.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {300, "300 bytes"},
        {1024, "1024 bytes"},
        {1 << 20, "1 MiB"},
        {(1 << 20) + 1, "1048577 bytes"},
        {std::uint64_t{16} << 20, "16 MiB"},
        {1 << 30, "1 GiB"},
        {std::uint64_t{3} << 30, "3 GiB"},
        {std::uint64_t{1} << 40, "1024 GiB"},
        {std::uint64_t{3} << 29, "1536 MiB"},
    };
    for (const auto& [bytes, shown] : cases) {
        EXPECT_EQ(exactByteCount(bytes), shown) << bytes;
    }
}

TEST(ConversionError, TooLongLineAfterAShortDataRowWins) {
    StreamOptions options;
    options.maxLineBytes = 300;
    const std::string input = kHeaderLine + "Ede\tEde\t\n" + std::string(301, 'x') + "\n";
    EXPECT_EQ(convert(input, {}, options).error, "'in.tsv':3: line longer than 300 bytes");
    EXPECT_EQ(convert(input, {1}, options).error, "'in.tsv':3: line longer than 300 bytes");
}

}  // namespace
}  // namespace zemb::patch
