// Writing the export text: the fields of a row joined by tabs, the rows by
// line breaks, whatever the rows' size.
#include <gtest/gtest.h>

#include "export_header.hpp"
#include "named_case.hpp"
#include "streaming.hpp"

namespace zemb::patch {
namespace {

const std::string kHeaderLine = testing::kHeaderRow + "\t\n";
const std::string& kHeaderWritten = testing::kHeaderRow;  // no closing tab and line feed

// Rows above the header row are written as they are read (when they have
// two fields or more), so they show the reading and the writing together.
struct WriteCase : testing::NamedCase<WriteCase> {
    std::string lines;   // above the header row
    std::string output;  // what is written of them
};

class Writing : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writing, JoinsFieldsAndRows) {
    const auto& c = GetParam();
    EXPECT_EQ(testing::convertedText(c.lines + kHeaderLine), c.output + kHeaderWritten);
}

INSTANTIATE_TEST_SUITE_P(Cases, Writing,
                         ::testing::Values(WriteCase{"LinesEndingInTabLoseIt", "A\tB\t\nC\tD\t\n", "A\tB\nC\tD\n"},
                                           WriteCase{"TextAfterLastTabSurvives", "A\tB\tC\n", "A\tB\tC\n"},
                                           WriteCase{"CarriageReturnsGo", "A\tB\t\r\nC\tx\r\n", "A\tB\nC\tx\n"},
                                           WriteCase{"EmptyFieldsStay", "A\t\t\t\n\tB\t\n", "A\t\t\n\tB\n"},
                                           WriteCase{"ShortLinesGo", "A\t\nB\n\n\t\n\r\n", ""}),
                         testing::caseName);

TEST(Writing, NoLineBreakAfterTheLastRow) {
    EXPECT_EQ(testing::convertedText(kHeaderLine + "\n\n"), kHeaderWritten);
    EXPECT_EQ(testing::convertedText("A\tB\n" + kHeaderLine.substr(0, kHeaderLine.size() - 1)),
              "A\tB\n" + kHeaderWritten);
}

TEST(Writing, LargeRowsPassThroughWhole) {
    // Longer than the writer's 64 KiB chunks and than the input buffer.
    const std::string big(5 << 20, 'x');
    const std::string input = "a\t" + big + "\t\n" + kHeaderLine + "b\tc\t\t\t\t\n";
    EXPECT_EQ(testing::convertedText(input), "a\t" + big + "\n" + kHeaderWritten + "\nb\tc\tn.v.t.\tn.v.t.\t");
}

}  // namespace
}  // namespace zemb::patch
