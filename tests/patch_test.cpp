// The header and column lookups and the screen-column patch.
#include <gtest/gtest.h>

#include "support.hpp"

namespace zemb::patch {
namespace {

using testing::exportLines;
using testing::Rows;
using testing::rowsOf;

const std::vector<std::string> kHeader{"Filiaalnaam",
                                       "Plaats",
                                       std::string(kCustomerScreenHeader),
                                       std::string(kEmployeeScreenHeader),
                                       std::string(kScreenTypeHeader),
                                       "Opmerking"};

ExportTable converted(const Rows& rows) {
    auto table = ExportTable::fromText(exportLines(rows));
    convertExport(table, "in.tsv");
    return table;
}

// ---------------------------------------------------------------------------

TEST(FindFirstRow, IsOnePastTheFirstHeaderRow) {
    EXPECT_EQ(findFirstRow(ExportTable::fromText("Filiaalnaam\tA\t\nx\t")), 1U);
    EXPECT_EQ(findFirstRow(ExportTable::fromText("a\tb\t\nc\t\nd\te\t\nFiliaalnaam\tA\t\n")), 4U);
    EXPECT_EQ(findFirstRow(ExportTable::fromText("x\t\nFiliaalnaam\tA\t\nFiliaalnaam\tB\t")), 2U);
}

TEST(FindFirstRow, PassesOverRowsWithoutFields) {
    EXPECT_EQ(findFirstRow(ExportTable::fromText("\n\nFiliaalnaam\tA\t\n")), 3U);
    EXPECT_EQ(findFirstRow(ExportTable::fromText("")), 0U);
    EXPECT_EQ(findFirstRow(ExportTable::fromText("a\tb\t\n\nc\t\n")), 0U);
}

TEST(FindFirstRow, ComparesWholeFieldExactly) {
    EXPECT_EQ(findFirstRow(ExportTable::fromText("filiaalnaam\tA\t\n Filiaalnaam\tA\t\nFiliaalnaam \tA\t")), 0U);
}

TEST(FindColumn, LeftmostExactMatchInTheGivenRow) {
    const auto table = ExportTable::fromText("t\tKol\t\nFiliaalnaam\tkol\tKol\t Kol\tKol\t");
    EXPECT_EQ(findColumn(table, "Kol", 1), std::optional<std::size_t>(2));
    EXPECT_EQ(findColumn(table, "Kol", 0), std::optional<std::size_t>(1));
    EXPECT_EQ(findColumn(table, "KOL", 1), std::nullopt);
    EXPECT_EQ(findColumn(table, "Filiaalnaam", 1), std::optional<std::size_t>(0));
}

// ---------------------------------------------------------------------------

TEST(ScreenValues, ValueTable) {
    struct Line {
        std::string type, customer, employee;
    };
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

struct RowCase {
    const char* name;
    std::string customer, employee, type;
    bool kept;
    std::string newCustomer, newEmployee;
};

class DataRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(DataRow, IsRemovedOrFilled) {
    const auto& c = GetParam();
    const auto table = converted({kHeader, {"Oss", "Oss", c.customer, c.employee, c.type, "note"}});
    Rows expected{kHeader};
    if (c.kept) {
        expected.push_back({"Oss", "Oss", c.newCustomer, c.newEmployee, c.type, "note"});
    }
    EXPECT_EQ(rowsOf(table), expected);
}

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
    [](const auto& info) { return std::string(info.param.name); });

TEST(Patch, RowsAtOrBeforeHeaderAreKeptAsTheyAre) {
    const std::vector<std::string> preamble{"Export", "2021-07-29", "x", "y", "z"};  // filled where the screens are
    const auto table = converted({preamble, kHeader, {"Oss", "Oss", "", "", "Nidrac"}});
    EXPECT_EQ(rowsOf(table), (Rows{preamble, kHeader, {"Oss", "Oss", "Nidrac (staand)", "n.v.t.", "Nidrac"}}));
}

TEST(Patch, ShortRowsGoWhereverTheyStand) {
    // Rows of one field or none: before the header, right after it, at the end.
    const std::string text = "Titel\n\n" + exportLines({kHeader}) + "alleen\t\n" +
                             exportLines({{"Oss", "Oss", "", "", "Nidrac"}}) + "\n\t\n";
    auto table = ExportTable::fromText(text);
    convertExport(table, "in.tsv");
    EXPECT_EQ(rowsOf(table), (Rows{kHeader, {"Oss", "Oss", "Nidrac (staand)", "n.v.t.", "Nidrac"}}));
}

TEST(Patch, RowsJustAfterHeaderAreTestedAfterShortRowsBeforeItGo) {
    // Two short rows before the header must not shift the start of the data
    // rows: the two rows right after the header are tested and filled.
    auto patched = ExportTable::fromText(
        "Titel\n\n" +
        exportLines(
            {kHeader, {"A", "A", "gevuld", "", "Nidrac"}, {"B", "B", "", "", "Pan Ostem"}, {"C", "C", "", "", ""}}));
    convertExport(patched, "in.tsv");
    EXPECT_EQ(rowsOf(patched),
              (Rows{kHeader, {"B", "B", "n.v.t.", "Pan Oston", "Pan Ostem"}, {"C", "C", "n.v.t.", "n.v.t.", ""}}));
}

TEST(Patch, KeptRowsKeepTheirOrder) {
    Rows input{kHeader};
    Rows expected{kHeader};
    for (int i = 0; i < 50; ++i) {
        const std::string name = std::string("F").append(std::to_string(i));
        const bool filled = i % 3 == 0;
        input.push_back({name, "x", filled ? "Nidrac (staand)" : "", "", "Nidrac"});
        if (!filled) {
            expected.push_back({name, "x", "Nidrac (staand)", "n.v.t.", "Nidrac"});
        }
    }
    EXPECT_EQ(rowsOf(converted(input)), expected);
}

TEST(Patch, NoDataRowLeftLeavesTheHeader) {
    const auto table = converted({kHeader, {"A", "A", "x", "", ""}, {"B", "B", "n.v.t.", "n.v.t.", "n.v.t."}});
    EXPECT_EQ(rowsOf(table), (Rows{kHeader}));
}

TEST(Patch, OnlyScreenFieldsChangeAndOnlyInDataRows) {
    const std::string text = "Filiaalnaam\tklant\t" + std::string(kCustomerScreenHeader) + "\t" +
                             std::string(kEmployeeScreenHeader) + "\t" + std::string(kScreenTypeHeader) +
                             "\tstaart\n"                                         // header without trailing tab
                             "Oss\t\xC3\xA9\xC3\xA9n\t\t\tNidrac\tmet\ttabs\t\n"  // extra fields after the columns
                             "Ede\t\t\t\t\t\n";
    auto table = ExportTable::fromText(text);
    convertExport(table, "in.tsv");
    EXPECT_EQ(exportText(table), "Filiaalnaam\tklant\t" + std::string(kCustomerScreenHeader) + "\t" +
                                     std::string(kEmployeeScreenHeader) + "\t" + std::string(kScreenTypeHeader) +
                                     "\tstaart\n"
                                     "Oss\t\xC3\xA9\xC3\xA9n\tNidrac (staand)\tn.v.t.\tNidrac\tmet\ttabs\n"
                                     "Ede\t\tn.v.t.\tn.v.t.\t");
}

// ---------------------------------------------------------------------------
// Errors end the conversion before the table changes.

struct ErrorCase {
    const char* name;
    std::string text;
    std::string message;
};

class ConversionError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ConversionError, NamesWhatAndWhere) {
    auto table = ExportTable::fromText(GetParam().text);
    const std::string before = exportText(table);
    try {
        convertExport(table, "/data/in.tsv");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
    EXPECT_EQ(exportText(table), before);
}

const std::string kHeaderLine = exportLines({kHeader});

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
        ErrorCase{"ColumnOnlyInFirstLine", kHeaderLine.substr(kHeaderLine.find('\t') + 1) + "Filiaalnaam\tPlaats\t\n",
                  "/data/in.tsv:2: the header row has no column \"" + std::string(kCustomerScreenHeader) + "\""},
        ErrorCase{"ColumnDiffersInCase", "Filiaalnaam\tQOR_CE_KASSAENENTREE_COVIDSCHERM_KLANTKLANT\t\n",
                  "/data/in.tsv:1: the header row has no column \"" + std::string(kCustomerScreenHeader) + "\""},
        ErrorCase{"DataRowTooShort", kHeaderLine + "Oss\tOss\t\t\tNidrac\t\n\nEde\tEde\t\t\n",
                  "/data/in.tsv:4: row has 3 fields, too few for column \"" + std::string(kEmployeeScreenHeader) +
                      "\" (field 4)"},
        ErrorCase{"DataRowTooShortForType", kHeaderLine + "Ede\tEde\t\t\t\n",
                  "/data/in.tsv:2: row has 4 fields, too few for column \"" + std::string(kScreenTypeHeader) +
                      "\" (field 5)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemb::patch
