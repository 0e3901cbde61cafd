// The files people get wrong most, through the real program: a UTF-16 file
// with a byte-order mark and without one, a Windows-1252 file and a file
// separated by semicolons each end with today's message, what the file looks
// like added, status 1, and nothing written.
#include <gtest/gtest.h>

#include "attacks.hpp"

namespace zemb::robustness {
namespace {

// ASCII text in UTF-16 LE, with `extra` (UTF-16 LE bytes) after it.
std::string utf16le(std::string_view ascii, std::string_view extra = {}) {
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    out += extra;
    return out;
}

TEST(WrongFiles, ErrorsSayWhatTheFileLooksLike) {
    TempDir dir;
    const std::string header = "Filiaalnaam\tPlaats\t" + std::string(patch::kCustomerScreenHeader) + "\t" +
                               std::string(patch::kEmployeeScreenHeader) + "\t" +
                               std::string(patch::kScreenTypeHeader) + "\t\r\n";
    const std::string utf16Rows =
        utf16le(header + "Caf", std::string("\xE9\x00", 2)) + utf16le("\tOss\t\t\tNidrac\t\r\n");
    const struct {
        const char* file;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"utf16-mark.tsv", "\xFF\xFE" + utf16Rows,
         ":1:1: invalid UTF-8 (byte offset 0): the file looks like UTF-16; save it as UTF-8"},
        {"utf16.tsv", utf16Rows,
         ":2:8: invalid UTF-8 (byte offset " + std::to_string(2 * header.size() + 6) +
             "): the file looks like UTF-16; save it as UTF-8"},
        {"cp1252.tsv", header + "Caf\xE9\tOss\t\t\tNidrac\t\r\n",
         ":2:4: invalid UTF-8 (byte offset " + std::to_string(header.size() + 3) +
             "): the file looks like Windows-1252 or Latin-1; save it as UTF-8"},
        {"semicolons.tsv", "Filiaalnaam;Plaats;Nr\r\nOss;Oss;1\r\n",
         ": no header row: no line begins with the field \"Filiaalnaam\": the line that begins with Filiaalnaam has "
         "no tabs; is the file separated by ';'?"},
    };
    for (const auto& c : cases) {
        writeFile(dir / c.file, c.bytes);
        const ProcessResult r = runProgram(cli({"--no-table", dir / c.file, "-o", dir / "out.tsv"}));
        EXPECT_TRUE(r.exitedWith(1)) << c.file << ": " << r.status;
        EXPECT_EQ(r.err, "zemb-patch-cli: " + (dir / c.file) + c.error + "\n") << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_FALSE(fs::exists(dir / "out.tsv")) << c.file;
    }
}

}  // namespace
}  // namespace zemb::robustness
