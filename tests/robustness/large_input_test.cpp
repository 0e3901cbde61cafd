// Large inputs: a 16 MB line (longer than the engine's buffer), a million
// rows of two fields, a row of 100,000 fields, and the limit on a line's
// length (tried through a lower limit).
#include <gtest/gtest.h>

#include <algorithm>

#include "file_state.hpp"
#include "generated_export.hpp"
#include "named_case.hpp"

namespace zemb::robustness {
namespace {

// Splits a text at "\n".
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) {
            return lines;
        }
        start = nl + 1;
    }
}

// The table a run printed, without the line breaks before and after it.
std::string tableIn(const std::string& printed) {
    EXPECT_GE(printed.size(), 2U);
    EXPECT_EQ(printed.front(), '\n');
    EXPECT_EQ(printed.back(), '\n');
    return printed.size() < 2 ? std::string() : printed.substr(1, printed.size() - 2);
}

// Every line of a console table of ASCII text is as long as the first.
void expectEvenLines(const std::string& table, std::size_t expectedLines) {
    const auto lines = linesOf(table);
    ASSERT_EQ(lines.size(), expectedLines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), lines[0].size()) << "line " << i;
    }
}

TEST(LargeInputs, SixteenMegabyteLine) {
    const std::string big(std::size_t{16} << 20, 'x');
    const std::string input = kHeaderLine + "\nS1\t" + big + "\t\t\tNidrac\t7\t\n";
    TempDir dir;
    writeFile(dir / "in.tsv", input);
    patch::StringSink console;
    patch::runConversion(platform::files(), {dir / "in.tsv", dir / "out.tsv", &console});
    const std::string header = kHeaderLine.substr(0, kHeaderLine.size() - 1);
    EXPECT_TRUE(readFile(dir / "out.tsv") == header + "\nS1\t" + big + "\tNidrac (staand)\tn.v.t.\tNidrac\t7");
    expectEvenLines(tableIn(console.text), 3);
    EXPECT_NE(console.text.find("S1          | " + big + " | Nidrac (staand)"), std::string::npos);
}

TEST(LargeInputs, SixteenMegabyteLineWithoutBreaks) {
    // One line, no tab, no header: a clear error.
    EXPECT_EQ(testing::convert(std::string(std::size_t{16} << 20, 'y'), {}, {}, "one-line.tsv").error,
              "one-line.tsv: no header row: no line begins with the field \"Filiaalnaam\"");
}

TEST(LargeInputs, MillionRowsOfTwoFields) {
    constexpr std::size_t kRows = 1000000;
    std::string input;
    std::string written;
    for (std::size_t i = 0; i < kRows; ++i) {
        const std::string line = "r" + std::to_string(i) + "\t" + std::to_string(i % 1000);
        input += line + "\t\n";
        written += line + "\n";
    }
    // The same rows before a header row are kept as they are, and the rows
    // after it are converted.
    const GeneratedExport tail = generateExport(50, "T");
    TempDir dir;
    writeFile(dir / "in.tsv", input + tail.input);
    patch::StringSink console;
    patch::runConversion(platform::files(), {dir / "in.tsv", dir / "out.tsv", &console});
    EXPECT_TRUE(readFile(dir / "out.tsv") == written + tail.converted);
    const std::size_t keptTail = linesOf(tail.converted).size();
    expectEvenLines(tableIn(console.text), kRows + keptTail + 1);
}

TEST(LargeInputs, RowOfHundredThousandFields) {
    constexpr std::size_t kFields = 100000;
    // The screen columns stand at the far end of the row.
    std::string header = "Filiaalnaam";
    std::string row = "S1";
    for (std::size_t i = 1; i < kFields - 3; ++i) {
        header += "\tc" + std::to_string(i);
        row += "\t" + std::to_string(i);
    }
    const std::string kept = row;
    header += std::string("\t") + std::string(patch::kCustomerScreenHeader) + "\t" +
              std::string(patch::kEmployeeScreenHeader) + "\t" + std::string(patch::kScreenTypeHeader);
    const std::string input = header + "\t\n" + row + "\t\t\tPan Ostem\t\n" + row + "\tx\t\tPan Ostem\t\n";
    TempDir dir;
    writeFile(dir / "in.tsv", input);
    patch::StringSink console;
    patch::runConversion(platform::files(), {dir / "in.tsv", dir / "out.tsv", &console});
    EXPECT_TRUE(readFile(dir / "out.tsv") == header + "\n" + kept + "\tn.v.t.\tPan Oston\tPan Ostem");
    expectEvenLines(tableIn(console.text), 3);
    const std::string out = readFile(dir / "out.tsv");
    const std::string_view second = std::string_view(out).substr(out.find('\n') + 1);
    EXPECT_EQ(static_cast<std::size_t>(std::count(second.begin(), second.end(), '\t')) + 1, kFields);
}

// A line longer than the limit (1 GiB) ends the run when it is seen, without
// holding more of it. The limit is lowered here so the test needs no 1 GiB
// line.
struct LimitCase : testing::NamedCase<LimitCase> {
    std::string text;
    std::size_t limit;
    std::string error;  // empty: the length is taken
};

class LineLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LineLimit, LongerLinesAreAnError) {
    const LimitCase& c = GetParam();
    patch::StreamOptions options;
    options.maxLineBytes = c.limit;
    for (const std::size_t bufferBytes : {std::size_t{64}, std::size_t{4} << 20}) {
        options.bufferBytes = bufferBytes;
        for (const std::size_t piece : {0, 1, 5}) {
            const std::string error = testing::convert(c.text, {piece}, options, "in.tsv").error;
            if (c.error.empty()) {
                EXPECT_EQ(error.find("line longer than"), std::string::npos) << error;
            } else {
                EXPECT_EQ(error, "'in.tsv':" + c.error) << bufferBytes << " " << piece;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineLimit,
    ::testing::Values(LimitCase{"AtTheLimit", "ab\n" + std::string(100, 'x'), 100, ""},
                      LimitCase{"OneOver", "ab\n" + std::string(101, 'x'), 100, "2: line longer than 100 bytes"},
                      LimitCase{"DroppedTabNotCounted", "ab\n" + std::string(100, 'x') + "\t", 100, ""},
                      LimitCase{"CarriageReturnNotCounted", "ab\n" + std::string(99, 'x') + "\t\r", 99, ""},
                      LimitCase{"FieldsCount", std::string(50, '\t') + std::string(51, 'x'), 100,
                                "1: line longer than 100 bytes"},
                      LimitCase{"FirstOfSeveral", "a\n" + std::string(10, 'y') + "\n" + std::string(20, 'z'), 9,
                                "2: line longer than 9 bytes"},
                      LimitCase{"FarLongerThanTheBuffer", "a\n" + std::string(5000, 'y') + "\n" + std::string(20, 'z'),
                                100, "2: line longer than 100 bytes"},
                      LimitCase{"BeforeTheHeaderRow", std::string(101, 'y') + "\n" + kHeaderLine + "\n", 100,
                                "1: line longer than 100 bytes"}),
    testing::caseName);

}  // namespace
}  // namespace zemb::robustness
