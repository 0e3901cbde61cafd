// Resource errors say what and where: memory running out names the input and
// the line, a thread that cannot start the input and the system's reason.
// Never a bare std::bad_alloc or errno text, and nothing written.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "attacks.hpp"

namespace zemb::robustness {
namespace {

// A limit on the address space (`ulimit -v`) far below what /dev/zero's
// endless line would take: memory runs out on line 1.
TEST(ResourceErrors, OutOfMemoryNamesTheInputAndTheLine) {
    if (testing::kShadowMemory) {
        GTEST_SKIP() << "skipped: the sanitizer reserves more address space at start than the limit allows";
    }
    TempDir dir;
    writeFile(dir / "out.tsv", "old\n");
    ProcessOptions options;
    options.beforeExec = [] {
        const rlimit memory{std::size_t{256} << 20, std::size_t{256} << 20};
        ::setrlimit(RLIMIT_AS, &memory);
    };
    options.timeout = std::chrono::seconds(120);
    const ProcessResult r = runProgram(cli({"--no-table", "/dev/zero", "-o", dir / "out.tsv"}), options);
    EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
    EXPECT_EQ(r.err, "zemb-patch-cli: cannot convert '/dev/zero': out of memory at line 1\n");
    EXPECT_EQ(readFile(dir / "out.tsv"), "old\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.tsv"});

    // A line far into a file.
    writeFile(dir / "in.tsv", smallGeneratedExport().input + std::string(std::size_t{300} << 20, 'x'));
    const ProcessResult far = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "out.tsv"}), options);
    EXPECT_TRUE(far.exitedWith(1)) << far.status << " " << far.err;
    const std::size_t lines = 1 + static_cast<std::size_t>(std::count(smallGeneratedExport().input.begin(),
                                                                      smallGeneratedExport().input.end(), '\n'));
    EXPECT_EQ(far.err, "zemb-patch-cli: cannot convert '" + (dir / "in.tsv") + "': out of memory at line " +
                           std::to_string(lines) + "\n");
    EXPECT_EQ(readFile(dir / "out.tsv"), "old\n");
}

// Thread creation refused by the system (strace makes clone3 fail with
// EAGAIN, as a limit on processes would).
TEST(ResourceErrors, ThreadThatCannotStartIsNamed) {
    NEED_STRACE();
    TempDir dir;
    writeFile(dir / "in.tsv", generateExport(20000, "T").input);  // enough to want helper threads
    writeFile(dir / "out.tsv", "old\n");
    const ProcessResult r =
        runProgram(attacks::traced({"-f", "-qq", "-o", "/dev/null", "-e", "trace=clone,clone3", "-e",
                                    "inject=clone3:error=EAGAIN", "-e", "inject=clone:error=EAGAIN"},
                                   {ZEMB_CLI_PATH, dir / "in.tsv", "-o", dir / "out.tsv"}));
    EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
    EXPECT_EQ(r.err, "zemb-patch-cli: cannot convert '" + (dir / "in.tsv") +
                         "': cannot start a thread: Resource temporarily unavailable\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
}

// Under a limit on the address space (`ulimit -v`) that leaves no room for a
// thread's stack: a stack limit (`ulimit -s`, which sets the size of every
// new thread's stack) above it makes each thread refused, while the run's
// own memory still fits.
TEST(ResourceErrors, ThreadRefusedUnderAnAddressSpaceLimitIsNamed) {
    if (testing::kShadowMemory) {
        GTEST_SKIP() << "skipped: the sanitizer reserves more address space at start than the limit allows";
    }
    TempDir dir;
    const GeneratedExport e = generateExport(20000, "T");
    writeFile(dir / "in.tsv", e.input);
    writeFile(dir / "out.tsv", "old\n");
    ProcessOptions options;
    options.beforeExec = [] {
        const rlimit stack{std::size_t{1} << 30, std::size_t{1} << 30};
        const rlimit memory{std::size_t{512} << 20, std::size_t{512} << 20};
        ::setrlimit(RLIMIT_STACK, &stack);
        ::setrlimit(RLIMIT_AS, &memory);
    };
    // The table's layout takes threads; without the table the run needs
    // none, and converts.
    const ProcessResult plain = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "out.tsv"}), options);
    EXPECT_TRUE(plain.exitedWith(0)) << plain.status << " " << plain.err;
    EXPECT_TRUE(readFile(dir / "out.tsv") == e.converted);
    writeFile(dir / "out.tsv", "old\n");
    {
        const ProcessResult r = runProgram(cli({dir / "in.tsv", "-o", dir / "out.tsv"}), options);
        EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
        EXPECT_EQ(r.err, "zemb-patch-cli: cannot convert '" + (dir / "in.tsv") +
                             "': cannot start a thread: Resource temporarily unavailable\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile(dir / "out.tsv"), "old\n");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
    }
}

}  // namespace
}  // namespace zemb::robustness
