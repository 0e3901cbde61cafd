// A whole run on an export of more than 2 GiB (past every 31-bit offset), by
// the command line as a child process, with and without the console table:
// the output is checked row by row against what each row must become, every
// line of the console table is as wide as the first, and the peak memory of
// each run (the child's maximum resident set) stays at most 32 MiB. Labelled
// "long".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <fstream>
#include <iostream>

#include "file_state.hpp"
#include "generated_export.hpp"
#include "program_paths.hpp"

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

// Runs the command line with `args`, its standard output read into `sink`
// (or sent to /dev/null); returns its exit status and peak resident set in KiB.
std::pair<int, long> runCli(const std::vector<std::string>& args, patch::ByteSink* sink) {
    std::vector<std::string> argv{ZEMB_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (auto& a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (sink != nullptr) {
        EXPECT_EQ(::pipe(pipeFds), 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << raw[0];
        return {-1, 0};
    }
    if (sink != nullptr) {
        ::close(pipeFds[1]);
        std::string block(1 << 20, '\0');
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], block.data(), block.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            sink->write(std::string_view(block.data(), static_cast<std::size_t>(n)));
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

constexpr long kPeakLimitKiB = 32L * 1024;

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

    // Without the table, then with it (the output is replaced by the same bytes).
    const auto [plainStatus, plainPeak] = runCli({"--no-table", dir / "in.tsv", "-o", dir / "out.tsv"}, nullptr);
    ASSERT_EQ(plainStatus, 0);
    const auto plainOutput = fs::file_size(dir / "out.tsv");
    EvenLinesSink console;
    const auto [tableStatus, tablePeak] = runCli({dir / "in.tsv", "-o", dir / "out.tsv"}, &console);
    ASSERT_EQ(tableStatus, 0);
    EXPECT_EQ(fs::file_size(dir / "out.tsv"), plainOutput);
    // The table ends with its final line break: no line is open.
    EXPECT_EQ(console.current_, 0U);
    std::cout << "peak memory: " << plainPeak / 1024 << " MiB without the table, " << tablePeak / 1024
              << " MiB with it (limit " << kPeakLimitKiB / 1024 << " MiB)\n";
    EXPECT_LE(plainPeak, kPeakLimitKiB);
    EXPECT_LE(tablePeak, kPeakLimitKiB);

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
