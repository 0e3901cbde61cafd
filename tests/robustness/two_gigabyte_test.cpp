// A whole run on an export of more than 2 GiB (past every 31-bit offset):
// the output is checked row by row against what each row must become, and
// every line of the console table is as wide as the first. Labelled "long".
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "support.hpp"

namespace zemb::robustness {
namespace {

// Checks the console table as it streams by, without keeping it.
class EvenLinesSink final : public patch::ByteSink {
public:
    void write(std::string_view bytes) override {
        for (const char c : bytes) {
            if (c != '\n') {
                ++current_;
                continue;
            }
            if (lines_ == 0 && current_ == 0 && !sawLeadingBreak_) {
                sawLeadingBreak_ = true;  // the empty line before the table
                continue;
            }
            endLine();
        }
    }
    void endLine() {
        if (lines_ == 0) {
            width_ = current_;
        } else if (current_ != width_) {
            ++unevenLines_;
        }
        ++lines_;
        current_ = 0;
    }
    std::size_t lines_ = 0;
    std::size_t width_ = 0;
    std::size_t current_ = 0;
    std::size_t unevenLines_ = 0;
    bool sawLeadingBreak_ = false;
};

TEST(TwoGigabyteExport, ConvertsCorrectly) {
    constexpr std::size_t kTarget = (std::size_t{1} << 31) + (std::size_t{64} << 20);
    TempDir dir;
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &disk), 0);
    if (static_cast<std::size_t>(disk.f_bavail) * disk.f_frsize < 3 * kTarget) {
        GTEST_SKIP() << "needs " << 3 * kTarget / (1 << 30) << " GiB free in " << dir.path();
    }

    // The input, written in blocks.
    std::size_t rows = 0;
    {
        std::ofstream out(dir / "in.tsv", std::ios::binary);
        std::string block = kHeaderLine + "\n";
        std::size_t size = 0;
        while (size < kTarget) {
            while (block.size() < (std::size_t{16} << 20)) {
                appendDataRow(block, rows++, "G");
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            size += block.size();
            block.clear();
        }
        ASSERT_TRUE(out.good());
    }
    ASSERT_GT(fs::file_size(dir / "in.tsv"), std::size_t{1} << 31);

    EvenLinesSink console;
    patch::runConversion(platform::files(), dir / "in.tsv", dir / "out.tsv", &console);
    console.endLine();  // the last line has no break after it

    // The output, compared block by block with what each row becomes.
    std::ifstream in(dir / "out.tsv", std::ios::binary);
    std::string expected = kHeaderLine.substr(0, kHeaderLine.size() - 1);
    std::string actual;
    std::size_t keptRows = 1;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < rows || !expected.empty();) {
        while (i < rows && expected.size() < (std::size_t{16} << 20)) {
            const std::size_t before = expected.size();
            appendConvertedRow(expected, i++, "G");
            keptRows += expected.size() != before ? 1 : 0;
        }
        actual.resize(expected.size());
        in.read(actual.data(), static_cast<std::streamsize>(actual.size()));
        ASSERT_EQ(static_cast<std::size_t>(in.gcount()), expected.size()) << "the output ends early at " << compared;
        ASSERT_TRUE(actual == expected) << "the output differs in the block at byte " << compared;
        compared += expected.size();
        expected.clear();
    }
    EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof()) << "the output goes on after " << compared << " bytes";
    EXPECT_EQ(compared, fs::file_size(dir / "out.tsv"));

    EXPECT_TRUE(console.sawLeadingBreak_);
    EXPECT_EQ(console.lines_, keptRows + 1);  // and the divider
    EXPECT_EQ(console.unevenLines_, 0U);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
    std::cout << "input " << fs::file_size(dir / "in.tsv") << " bytes, " << rows << " data rows; output " << compared
              << " bytes, " << keptRows << " rows\n";
}

}  // namespace
}  // namespace zemb::robustness
