// Paths in messages: as they are, or shell-quoted when they hold bytes that
// must not reach a terminal as they are.
#include <gtest/gtest.h>

#include <string>

#include "run_program.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch {
namespace {

struct Shown {
    std::string path;
    std::string shown;   // shownPath()
    std::string quoted;  // quotedPath()
};

TEST(ShownPath, PlainPathsStayAndOthersAreQuotedAsAShellReadsThem) {
    const Shown cases[] = {
        {"/x/in.tsv", "/x/in.tsv", "'/x/in.tsv'"},
        {"/x/it's here/é.tsv", "/x/it's here/é.tsv", "'/x/it's here/é.tsv'"},
        {"a\nb", "'a'$'\\n''b'", "'a'$'\\n''b'"},
        {"\x1b[31mred", "$'\\033''[31mred'", "$'\\033''[31mred'"},
        {"tab\there\r", "'tab'$'\\t''here'$'\\r'", "'tab'$'\\t''here'$'\\r'"},
        {"it's\n", "'it'\\''s'$'\\n'", "'it'\\''s'$'\\n'"},
        {"bad\xff\xfe.tsv", "'bad'$'\\377\\376''.tsv'", "'bad'$'\\377\\376''.tsv'"},
        {"cut\xe2\x82", "'cut'$'\\342\\202'", "'cut'$'\\342\\202'"},
        {"c1\xc2\x85x", "'c1'$'\\302\\205''x'", "'c1'$'\\302\\205''x'"},
        {"del\x7f", "'del'$'\\177'", "'del'$'\\177'"},
        // A C1 lead byte cut short is a byte that is not UTF-8; what follows
        // it is shown as it is.
        {"cut\xc2"
         "A",
         "'cut'$'\\302''A'", "'cut'$'\\302''A'"},
        {"cut\xc2\n", "'cut'$'\\302\\n'", "'cut'$'\\302\\n'"},
    };
    for (const Shown& c : cases) {
        EXPECT_EQ(shownPath(c.path), c.shown);
        EXPECT_EQ(quotedPath(c.path), c.quoted);
        if (c.shown == c.path) {
            continue;
        }
        for (const char byte : c.shown) {
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "a raw byte in " << c.shown;
        }
        // A shell reads the quoted form back as the very same bytes.
        const testing::ProcessResult r = testing::runProgram({"/bin/bash", "-c", "printf %s " + c.shown});
        EXPECT_EQ(r.out, c.path) << c.shown;
    }
}

}  // namespace
}  // namespace zemb::patch
