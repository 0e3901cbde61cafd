// The longest line: lines up to 1 GiB, of any number of fields, are
// converted in at most 32 MiB plus twice the longest line; a longer one, /dev/zero's endless line included,
// ends the run with a clear error before memory runs out. Memory is the
// child's peak resident size, as the kernel counts it (not bounded under a
// sanitizer, whose shadow memory counts in it too).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "command_line.hpp"
#include "file_state.hpp"
#include "generated_export.hpp"
#include "pipes.hpp"
#include "sanitizers.hpp"

namespace zemb::robustness {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kGiB = std::size_t{1} << 30;

struct MeasuredRun {
    int status = -1;
    std::size_t peakBytes = 0;  // the child's peak resident size
    std::string err;
};

// The command line on `args`, standard output to /dev/null; its peak
// resident size from wait4().
MeasuredRun measuredRun(const std::vector<std::string>& args) {
    int errPipe[2];
    EXPECT_EQ(::pipe(errPipe), 0);
    testing::ChildProcess child = testing::startProgram(cli(args), -1, errPipe[1]);
    ::close(errPipe[1]);
    MeasuredRun run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) {
        run.err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(errPipe[0]);
    int status = 0;
    rusage usage{};
    child.wait(status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakBytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    return run;
}

// A long line above the header row, written as read, and a table printed.
TEST(LongestLine, LongLineIsConvertedWithinTheMemoryBound) {
    TempDir dir;
    constexpr std::size_t kLine = 96 * kMiB;
    std::string input(kLine, 'x');
    input += "\tlong\t\n" + kHeaderLine + "\n";
    writeFile(dir / "in.tsv", input);
    input.clear();
    input.shrink_to_fit();
    for (const bool table : {false, true}) {
        std::vector<std::string> args{dir / "in.tsv", "-o", dir / "out.tsv"};
        if (!table) {
            args.insert(args.begin(), "--no-table");
        }
        const MeasuredRun r = measuredRun(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fs::file_size(dir / "out.tsv"), kLine + 5 + kHeaderLine.size()) << "table " << table;
        EXPECT_TRUE(testing::kShadowMemory || r.peakBytes <= 32 * kMiB + 2 * kLine)
            << "peak " << r.peakBytes / kMiB << " MiB for a line of " << kLine / kMiB << " MiB, table " << table;
        fs::remove(dir / "out.tsv");
    }
}

// A line of many fields costs about its own bytes, with the table and
// without: a header row of 8 million fields (a tab each; the build before
// took 27 and 57 bytes a field), then a data row. (Two such lines may
// be held at once, one by each of the table's two threads.)
TEST(LongestLine, LineOfManyFieldsIsConvertedWithinTheMemoryBound) {
    TempDir dir;
    constexpr std::size_t kFields = 8'000'000;
    const std::string header = testing::kHeaderRow + std::string(kFields, '\t');
    writeFile(dir / "in.tsv", header + "\nOss\tOss\t\t\tNidrac\t\n");
    const std::size_t written =
        header.size() - 1 + std::string_view("\nOss\tOss\tNidrac (staand)\tn.v.t.\tNidrac").size();
    for (const bool table : {false, true}) {
        std::vector<std::string> args{dir / "in.tsv", "-o", dir / "out.tsv"};
        if (!table) {
            args.insert(args.begin(), "--no-table");
        }
        const MeasuredRun r = measuredRun(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fs::file_size(dir / "out.tsv"), written) << "table " << table;
        EXPECT_TRUE(testing::kShadowMemory || r.peakBytes <= 32 * kMiB + 2 * header.size())
            << "peak " << r.peakBytes / kMiB << " MiB for a line of " << header.size() / kMiB << " MiB, table "
            << table;
        fs::remove(dir / "out.tsv");
    }
}

// /dev/zero is one endless line: the run ends at 1 GiB, writes nothing, and
// holds no more than that line twice.
TEST(LongestLine, DevZeroEndsWithTheLineError) {
    if (testing::kThreadSanitizer) {
        GTEST_SKIP() << "skipped: ThreadSanitizer's shadow of a 1 GiB line takes more than 10 GB";
    }
    TempDir dir;
    const MeasuredRun r = measuredRun({"--no-table", "/dev/zero", "-o", dir / "out.tsv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zemb-patch-cli: '/dev/zero':1: line longer than 1 GiB\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    EXPECT_TRUE(testing::kShadowMemory || r.peakBytes <= 32 * kMiB + 2 * kGiB)
        << "peak " << r.peakBytes / kMiB << " MiB";
}

}  // namespace
}  // namespace zemb::robustness
