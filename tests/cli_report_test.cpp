// What the command line says of a run on standard error beside the table:
// the summary of --verbose, with counts that come from the conversion, and
// the text of the progress line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "export_header.hpp"
#include "named_case.hpp"
#include "progress.hpp"
#include "summary.hpp"
#include "temp_dir.hpp"
#include "zemb/cli.hpp"
#include "zemb/platform/files.hpp"

namespace zemb::cli {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

const std::string kHeader = testing::kHeaderRow + "\t";

// Data rows by what becomes of them (a tab closes each line, as in exports).
const std::string kFill = "Oss\tOss\t\t\tNidrac\t";                          // filled
const std::string kPair = "Ede\tEde\tn.v.t.\tn.v.t.\tKoopmans (hangend)\t";  // filled, kept pair
const std::string kFilled = "Uden\tUden\tNidrac (staand)\t\tNidrac\t";       // removed as filled
const std::string kPairOfNothing = "Epe\tEpe\tn.v.t.\tn.v.t.\tn.v.t.\t";     // removed as filled
const std::string kOneField = "Zeist\t";                                     // removed as short

std::string lines(const std::vector<std::string>& rows, const std::string& end = "\n") {
    std::string text;
    for (const std::string& row : rows) {
        text += row + end;
    }
    return text;
}

std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += line + "\n";
    }
    return text;
}

struct SummaryCase : testing::NamedCase<SummaryCase> {
    std::string input;
    patch::RowCounts rows;
    const char* counts;  // as the summary says them
};

class Summary : public ::testing::TestWithParam<SummaryCase> {};

// The line says what the conversion did: its filled rows are the rows the
// output holds below the header, and every data row is filled or removed.
TEST_P(Summary, CountsWhatTheConversionDid) {
    const SummaryCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "in.tsv", c.input);
    patch::StringSink out;
    patch::StringSink err;
    const Streams streams{{}, {}, out, err, false, false, false};
    const std::vector<std::string> args{"-v", "--no-table", dir / "in.tsv", "-o", dir / "out.tsv"};
    ASSERT_EQ(run(args, platform::files(), streams), 0) << err.text;
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(err.text,
              "zemb-patch-cli: '" + (dir / "in.tsv") + "' -> '" + (dir / "out.tsv") + "': " + c.counts + "\n");

    const std::string output = readFile(dir / "out.tsv");
    const std::size_t header = output.find("Filiaalnaam\t");
    ASSERT_NE(header, std::string::npos) << output;
    const std::size_t afterHeader = output.find('\n', header);
    std::uint64_t written = 0;
    for (std::size_t at = afterHeader; at != std::string::npos; at = output.find('\n', at + 1)) {
        ++written;
    }
    EXPECT_EQ(written, c.rows.filled) << output;
    EXPECT_EQ(c.rows.dataRows, c.rows.filled + c.rows.removedAsFilled + c.rows.removedAsShort);

    // The core hands the same counts to any caller of a run.
    EXPECT_EQ(patch::runConversion(platform::files(), {dir / "in.tsv", dir / "again.tsv", nullptr}), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Exports, Summary,
    ::testing::Values(SummaryCase{"EveryKindOfRow",
                                  lines({kHeader, kFill, kFilled, kOneField, kPair, "", kPairOfNothing, kFill}),
                                  {7, 3, 2, 2},
                                  "7 data rows, 3 filled, 2 removed as already filled, 2 removed as short"},
                      // No line follows the last line break; without one, the last line
                      // is a line all the same.
                      SummaryCase{"WithoutFinalLineBreak",
                                  kHeader + "\n" + kFill + "\n" + kFilled,
                                  {2, 1, 1, 0},
                                  "2 data rows, 1 filled, 1 removed as already filled, 0 removed as short"},
                      SummaryCase{"EmptyLinesAtTheEnd",
                                  lines({kHeader, kFill, "", ""}),
                                  {3, 1, 0, 2},
                                  "3 data rows, 1 filled, 0 removed as already filled, 2 removed as short"},
                      // Lines above the header row are no data rows, kept or not.
                      SummaryCase{"LinesAboveTheHeader",
                                  lines({"Export\tQOR\t", "", "title", kHeader, kFill}),
                                  {1, 1, 0, 0},
                                  "1 data row, 1 filled, 0 removed as already filled, 0 removed as short"},
                      SummaryCase{"HeaderAlone",
                                  lines({kHeader}),
                                  {0, 0, 0, 0},
                                  "0 data rows, 0 filled, 0 removed as already filled, 0 removed as short"},
                      // A byte-order mark and Windows line ends: a line of "\r" alone is
                      // an empty line.
                      SummaryCase{"MarkAndWindowsLineEnds",
                                  "\xEF\xBB\xBF" + lines({kHeader, kFill, "", kPair, kFilled}, "\r\n"),
                                  {4, 2, 1, 1},
                                  "4 data rows, 2 filled, 1 removed as already filled, 1 removed as short"},
                      SummaryCase{"ThousandsGrouped",
                                  kHeader + "\n" + repeated(kFill, 1170) + repeated(kFilled, 20) +
                                      repeated(kPairOfNothing, 11) + repeated(kOneField, 2) + "\n",
                                  {1204, 1170, 31, 3},
                                  "1,204 data rows, 1,170 filled, 31 removed as already filled, 3 removed as short"}),
    testing::caseName);

TEST(Summary, OnlyWhenAskedAndOnlyAfterSuccess) {
    TempDir dir;
    writeFile(dir / "in.tsv", lines({kHeader, kFill}));
    writeFile(dir / "bad.tsv", lines({"no header\there\t"}));
    patch::StringSink out;
    patch::StringSink err;
    const Streams streams{{}, {}, out, err, false, false, false};
    const auto runWith = [&](std::vector<std::string> args) {
        out.text.clear();
        err.text.clear();
        return run(args, platform::files(), streams);
    };
    EXPECT_EQ(runWith({dir / "in.tsv", "-o", dir / "out.tsv"}), 0);
    EXPECT_EQ(err.text, "");
    EXPECT_NE(out.text, "");

    // The table on standard output is the same with the summary.
    const std::string table = out.text;
    EXPECT_EQ(runWith({"--verbose", dir / "in.tsv", "-o", dir / "out.tsv"}), 0);
    EXPECT_EQ(out.text, table);
    EXPECT_EQ(err.text, "zemb-patch-cli: '" + (dir / "in.tsv") + "' -> '" + (dir / "out.tsv") +
                            "': 1 data row, 1 filled, 0 removed as already filled, 0 removed as short\n");

    EXPECT_EQ(runWith({"-v", dir / "bad.tsv", "-o", dir / "out.tsv"}), 1);
    EXPECT_EQ(err.text, "zemb-patch-cli: " + (dir / "bad.tsv") +
                            ": no header row: no line begins with the field \"Filiaalnaam\"\n");
}

TEST(Summary, NamesAsMessagesShowThem) {
    const patch::RowCounts rows{1, 1, 0, 0};
    EXPECT_EQ(detail::summaryLine("-", "-", rows),
              "zemb-patch-cli: '-' -> '-': 1 data row, 1 filled, 0 removed as already filled, 0 removed as short\n");
    EXPECT_EQ(detail::summaryLine("in\nput.tsv", "out.tsv", rows).find('\n'),
              detail::summaryLine("in\nput.tsv", "out.tsv", rows).size() - 1);
    EXPECT_EQ(detail::groupedNumber(0), "0");
    EXPECT_EQ(detail::groupedNumber(999), "999");
    EXPECT_EQ(detail::groupedNumber(1000), "1,000");
    EXPECT_EQ(detail::groupedNumber(18446744073709551615U), "18,446,744,073,709,551,615");
}

TEST(ProgressText, ByteCounts) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {10 * 1024 - 1, "10 KiB"},  // 9.999 KiB as shown
        {(std::uint64_t{1} << 20) - 1, "1.0 MiB"},
        {std::uint64_t{912} << 20, "912 MiB"},
        {std::uint64_t{2} << 30, "2.0 GiB"},
        {std::uint64_t{5} << 40, "5.0 TiB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(detail::byteCount(bytes), text) << bytes;
    }
}

TEST(ProgressText, ShareRateAndTimeLeft) {
    using Stage = detail::ProgressFigures::Stage;
    using Seconds = std::chrono::duration<double>;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    struct Case {
        detail::ProgressFigures figures;
        const char* text = nullptr;
    };
    const Case cases[] = {
        {{Stage::reading, kGiB, 2 * kGiB, Seconds(4), 0}, "read 50% of 2.0 GiB, 256 MiB/s, 4 s left"},
        // A pipe: no size, no time left.
        {{Stage::reading, std::uint64_t{912} << 20, std::nullopt, Seconds(3), 0}, "read 912 MiB, 304 MiB/s"},
        // Too early for a rate.
        {{Stage::reading, 4096, 2 * kGiB, Seconds(0.01), 0}, "read 0% of 2.0 GiB"},
        {{Stage::reading, kGiB, 10 * kGiB, Seconds(60), 0}, "read 10% of 10 GiB, 17 MiB/s, 9 min 0 s left"},
        {{Stage::reading, kGiB, 1024 * kGiB, Seconds(10), 0}, "read 0% of 1.0 TiB, 102 MiB/s, 2 h 50 min left"},
        // The rate of a stage counts from where its time began.
        {{Stage::table, 3 * kGiB / 2, 2 * kGiB, Seconds(1), kGiB}, "table 75% of 2.0 GiB, 512 MiB/s, 1 s left"},
        {{Stage::saving, std::uint64_t{1946} << 20, std::nullopt, Seconds(2), 0}, "saving 1.9 GiB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::progressText(c.figures), c.text);
    }
}

}  // namespace
}  // namespace zemb::cli
