// The report of an error, shared by the window and the command line: one line
// whatever the message holds.
#include <gtest/gtest.h>

#include <stdexcept>

#include "named_case.hpp"
#include "streaming.hpp"
#include "zemb/platform/error_report.hpp"

namespace zemb::platform {
namespace {

struct LineCase : testing::NamedCase<LineCase> {
    std::string message;
    std::string line;  // what the report prints after "p: "
};

class ErrorLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ErrorLine, IsOneLine) {
    const auto& c = GetParam();
    EXPECT_EQ(errorLine("p", c.message), "p: " + c.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLine,
    ::testing::Values(LineCase{"Plain", "cannot read 'a b': No such file", "cannot read 'a b': No such file"},
                      LineCase{"LineBreaks", "one\ntwo\r\nthree\r", "one two  three "},
                      LineCase{"OtherControls", std::string("a\tb\x1b[2Jc\x7f") + '\0' + "d\x0b\x0c", "a b [2Jc  d  "},
                      // U+0085 (next line) and the other C1 controls, and the
                      // Unicode line and paragraph separators.
                      LineCase{"UnicodeBreaks",
                               "a\xC2\x85"
                               "b\xC2\x9B"
                               "c\xE2\x80\xA8"
                               "d\xE2\x80\xA9"
                               "e",
                               "a b c d e"},
                      // Text around them stays as it is: other characters of
                      // the same lead bytes, and bytes that are not UTF-8.
                      LineCase{"TextStays", "\xC2\xA0\xC3\xA9\xE2\x80\xA7\xE2\x82\xAC \xFF\xC2",
                               "\xC2\xA0\xC3\xA9\xE2\x80\xA7\xE2\x82\xAC \xFF\xC2"},
                      LineCase{"ControlCutShortAtTheEnd", "a\xE2\x80", "a\xE2\x80"}),
    testing::caseName);

TEST(ErrorReport, MessageOfAnyError) {
    EXPECT_EQ(patch::errorMessage(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
    EXPECT_EQ(patch::errorMessage(std::make_exception_ptr(std::runtime_error(""))), "unknown error");
    EXPECT_EQ(patch::errorMessage(std::make_exception_ptr(42)), "unknown error");
    EXPECT_EQ(patch::errorMessage(nullptr), "unknown error");
}

TEST(ErrorReport, WritesTheLineOnceAndNeverThrows) {
    patch::StringSink errors;
    reportError(errors, "zemb-patch", "line\nbreak");
    EXPECT_EQ(errors.text, "zemb-patch: line break\n");

    testing::FailingConsole closed(0, "cannot write to standard error: Broken pipe");
    reportError(closed, "zemb-patch", "lost");
    EXPECT_EQ(closed.text, "");
}

}  // namespace
}  // namespace zemb::platform
