// The table cannot drive a terminal: on one, each control character of a
// cell shows as one visible character of the same width, so the columns stay
// aligned; into a pipe or a file the table is byte for byte as laid out.
#include <gtest/gtest.h>

#include "command_line.hpp"
#include "file_state.hpp"
#include "generated_export.hpp"
#include "pipes.hpp"

namespace zemb::robustness {
namespace {

// Cells with C0 controls (ESC sequences, BEL, a carriage return inside a
// field, NUL), DEL and C1 controls (U+0085, U+009B).
std::string hostileExport() {
    std::string text = kHeaderLine + "\n";
    text += std::string("\x1b]0;owned\x07\tPlaats\x1b[2J\t\t\tNidrac\t1\t\n");
    text += std::string(
        "a\rb\x7f\tc\xc2\x85\xc2\x9b"
        "31m\t\t\tPan Ostem\t2\t\n");
    text += std::string("nul\x01\x1f\tz\xc3\xa9\t\t\t\t3\t\n");
    return text;
}

// What a terminal is to show for `table`: controls made visible.
std::string visible(const std::string& table) {
    std::string out;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto c = static_cast<unsigned char>(table[i]);
        if (c < 0x20 && c != '\n') {
            out += "\xe2\x90";
            out += static_cast<char>(0x80 + c);
        } else if (c == 0x7f) {
            out += "\xe2\x90\xa1";
        } else if (c == 0xc2 && i + 1 < table.size() && static_cast<unsigned char>(table[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(table[i + 1]) <= 0x9f) {
            out += "\xef\xbf\xbd";
            ++i;
        } else {
            out += table[i];
        }
    }
    return out;
}

// A terminal turns each line break into "\r\n" on the way out.
std::string asTerminalShowsIt(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

TEST(TerminalTable, ControlCharactersAreShownVisiblyOnATerminal) {
    if (::access("/usr/bin/script", X_OK) != 0) {
        GTEST_SKIP() << "skipped: script (util-linux) is not installed, to run the program on a pseudo-terminal";
    }
    TempDir dir;
    writeFile(dir / "in.tsv", hostileExport());
    const ProcessResult r = shell(dir, "/usr/bin/script -q -e -c '@cli in.tsv -o out.tsv' /dev/null");
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    const std::string table = consoleTableOf(readFile(dir / "out.tsv"));
    const std::string expected = asTerminalShowsIt("\n" + visible(table) + "\n");
    EXPECT_EQ(r.out, expected);
    // Nothing that could steer the terminal is left.
    for (const char c : r.out) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 || c == '\n' || c == '\r') << "control byte " << static_cast<int>(byte);
        EXPECT_NE(byte, 0x7f);
    }
    EXPECT_EQ(r.out.find("\xc2\x85"), std::string::npos);
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
}

TEST(TerminalTable, IntoAPipeOrAFileTheTableIsAsLaidOut) {
    TempDir dir;
    writeFile(dir / "in.tsv", hostileExport());
    const ProcessResult piped = runProgram(cli({dir / "in.tsv", "-o", dir / "out.tsv"}));
    ASSERT_TRUE(piped.exitedWith(0)) << piped.err;
    const std::string table = consoleTableOf(readFile(dir / "out.tsv"));
    EXPECT_EQ(piped.out, "\n" + table + "\n");
    EXPECT_NE(piped.out.find("\x1b]0;owned\x07"), std::string::npos);

    const ProcessResult toFile = shell(dir, "@cli in.tsv -o out.tsv > table.txt");
    ASSERT_TRUE(toFile.exitedWith(0)) << toFile.err;
    EXPECT_EQ(readFile(dir / "table.txt"), "\n" + table + "\n");
}

}  // namespace
}  // namespace zemb::robustness
