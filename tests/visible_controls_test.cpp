// The console table on a terminal: each control character of the table shows
// as a visible character, whatever the writes it comes in are cut into, and
// all other text passes unchanged.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "visible_controls.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch {
namespace {

struct Shown {
    std::string in;
    std::string out;
};

// `text` written in the pieces that start at `cuts`, then finished.
std::string shownIn(std::string_view text, const std::vector<std::size_t>& cuts) {
    StringSink console;
    detail::VisibleControls shown(console);
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        shown.write(text.substr(from, cut - from));
        from = cut;
    }
    shown.write(text.substr(from));
    shown.finish();
    return console.text;
}

TEST(VisibleControls, EveryControlShowsInWritesCutAnywhere) {
    const std::string runOf16(16, 'a');
    const std::vector<Shown> cases{
        {"", ""},
        {"Filiaalnaam | Plaats\n------------|-------\nZo\xC3\xAB        | M\xC3\xBCn", ""},  // as it is
        {std::string("\x00\x01\x1F", 3), "\xE2\x90\x80\xE2\x90\x81\xE2\x90\x9F"},
        {"a\tb\rc\x1B[2J\x07",
         "a\xE2\x90\x89"
         "b\xE2\x90\x8D"
         "c\xE2\x90\x9B[2J\xE2\x90\x87"},
        {"\x7F", "\xE2\x90\xA1"},
        {"\n\n", ""},  // line breaks stay
        {"\xC2\x85"
         "x\xC2\x9B"
         "31m\xC2\x80\xC2\x9F",
         "\xEF\xBF\xBD"
         "x\xEF\xBF\xBD"
         "31m\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC2\xA0\xC2\xBF\xC3\xA9\xE2\x90\x80", ""},  // no C1: as it is
        {"\xC2\xC2\x85\xC2", "\xC2\xEF\xBF\xBD\xC2"},  // a lead before a C1, one at the end
        {"\xC2\x1B\xC2\n", "\xC2\xE2\x90\x9B\xC2\n"},
        // Controls on both sides of the 16-byte steps and runs without any between them.
        {runOf16.substr(1) + "\x01" + runOf16 + "\x7F" + runOf16 + runOf16 + "\xC2\x85" + runOf16.substr(3),
         runOf16.substr(1) + "\xE2\x90\x81" + runOf16 + "\xE2\x90\xA1" + runOf16 + runOf16 + "\xEF\xBF\xBD" +
             runOf16.substr(3)},
        {runOf16 + runOf16.substr(1) + "\xC2", ""},
        {runOf16 + "\xC2\x9F" + runOf16 + "\x1F", runOf16 + "\xEF\xBF\xBD" + runOf16 + "\xE2\x90\x9F"},
    };
    for (const Shown& c : cases) {
        const std::string& expected = c.out.empty() ? c.in : c.out;
        EXPECT_EQ(shownIn(c.in, {}), expected) << "'" << c.in << "' in one write";
        for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
            EXPECT_EQ(shownIn(c.in, {cut}), expected) << "'" << c.in << "' cut at " << cut;
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < c.in.size(); ++cut) {
            everyByte.push_back(cut);
        }
        EXPECT_EQ(shownIn(c.in, everyByte), expected) << "'" << c.in << "' a byte a write";
    }
}

}  // namespace
}  // namespace zemb::patch
