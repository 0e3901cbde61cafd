// Outputs written in place: descriptors however their names are spelled,
// closed standard descriptors, FIFO readers that leave early, and FIFOs and
// devices that someone else may have linked into a shared folder.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <string_view>

#include <cerrno>
#include <cstring>
#include <thread>

#include "attacks.hpp"

namespace zemb::robustness {
namespace {

const GeneratedExport& smallExport() {
    return smallGeneratedExport();
}

// Several MB: far more than a pipe holds.
const GeneratedExport& largeExport() {
    static const GeneratedExport e = generateExport(60000, "F");
    return e;
}

const std::string kHistory = "earlier history\n";

// Any path that arrives at a descriptor of the process is that descriptor,
// written in place: appended to where it appends, never replaced.
TEST(DescriptorSpellings, AppendToTheFileBehindTheDescriptor) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    for (const char* command : {
             "@cli --no-table in.tsv /dev//stdout >> app.log",
             "@cli --no-table in.tsv //dev/stdout >> app.log",
             "@cli --no-table in.tsv /dev/./stdout >> app.log",
             "@cli --no-table in.tsv /dev/fd/../fd/1 >> app.log",
             "@cli --no-table in.tsv /dev/fd//1 >> app.log",
             "@cli --no-table in.tsv /proc/thread-self/fd/1 >> app.log",
             "@cli --no-table in.tsv /proc/self/../self/fd/1 >> app.log",
             "@cli --no-table in.tsv /dev/../dev/stderr 2>> app.log",
             "@cli --no-table in.tsv /proc/self/fd/4 4>> app.log",
         }) {
        if (!kUnnamedTemporaries && std::string_view(command).find("/proc/thread-self") != std::string_view::npos) {
            continue;  // the portable build knows /dev/fd alone, as systems without /proc do
        }
        writeFile(dir / "app.log", kHistory);
        const ino_t inode = fileState(dir / "app.log").inode;
        const ProcessResult r = shell(dir, command);
        EXPECT_TRUE(r.exitedWith(0)) << command << ": " << r.err;
        EXPECT_TRUE(readFile(dir / "app.log") == kHistory + smallExport().converted) << command;
        EXPECT_EQ(fileState(dir / "app.log").inode, inode) << command << ": the log was replaced";
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"app.log", "in.tsv"})) << command;
    }
}

// A descriptor whose file was removed is still that file: the export goes
// into it, and no file named after it appears.
TEST(DescriptorSpellings, DescriptorOfARemovedFileIsWrittenInPlace) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    for (const char* output : {"/proc/self/fd/3", "/dev/fd/3", "/proc/thread-self/fd/3"}) {
        if (!kUnnamedTemporaries && std::string_view(output).starts_with("/proc/thread-self")) {
            continue;  // the portable build knows /dev/fd alone, as systems without /proc do
        }
        writeFile(dir / "gone.log", kHistory);
        const ProcessResult r = shell(dir, std::string("exec 3>> gone.log && rm gone.log && @cli --no-table in.tsv ") +
                                               output + " && cat /proc/$$/fd/3");
        EXPECT_TRUE(r.exitedWith(0)) << output << ": " << r.err;
        EXPECT_TRUE(r.out == kHistory + smallExport().converted) << output << ": " << r.out.size() << " bytes";
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tsv"}) << output;
    }
}

// Outputs that name a standard descriptor closed at start fail as `cat`
// does, whatever the spelling; the export goes nowhere.
TEST(ClosedStandardDescriptors, OutputsThatNameThemFail) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    struct Case {
        const char* command;
        bool errorShown;  // standard error is open to see the message
    };
    for (const Case& c : {
             Case{"@cli --no-table in.tsv - >&-", true},
             Case{"@cli - < in.tsv >&-", true},
             Case{"@cli in.tsv /dev/stdout >&-", true},
             Case{"@cli in.tsv /dev/fd/1 >&-", true},
             Case{"@cli in.tsv /proc/self/fd/1 >&-", true},
             Case{"@cli in.tsv /dev//stdout >&-", true},
             Case{"@cli in.tsv /dev/stderr 2>&-", false},
             Case{"@cli in.tsv /dev/fd/2 2>&-", false},
             Case{"@cli - < in.tsv >&- 2>&-", false},
         }) {
        const ProcessResult r = shell(dir, c.command);
        EXPECT_TRUE(r.exitedWith(1)) << c.command << ": " << r.status << " " << r.err;
        if (c.errorShown) {
            EXPECT_TRUE(r.err.starts_with("zemb-patch-cli: cannot write '")) << c.command << ": " << r.err;
            EXPECT_TRUE(r.err.ends_with("': Bad file descriptor\n")) << c.command << ": " << r.err;
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tsv"}) << c.command;
    }
}

// A FIFO reader that takes a little and leaves: the export was not
// delivered, and the run says so instead of ending silently.
TEST(FifoOutputs, ReaderThatLeavesEarlyIsAnError) {
    TempDir dir;
    writeFile(dir / "in.tsv", largeExport().input);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::thread reader([&] {
        const int fd = ::open((dir / "fifo").c_str(), O_RDONLY);
        char buffer[100];
        (void)::read(fd, buffer, sizeof buffer);
        ::close(fd);
    });
    const ProcessResult r = runProgram(cli({dir / "in.tsv", dir / "fifo"}));
    reader.join();
    EXPECT_TRUE(r.exitedWith(1)) << r.status << " (signal " << r.signal << ") " << r.err;
    EXPECT_TRUE(r.err.starts_with("zemb-patch-cli: cannot write '" + (dir / "fifo") + "': Broken pipe")) << r.err;
    EXPECT_EQ(r.out, "") << "a table after a failed write";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "in.tsv"}));
}

// The table into a standard output that nobody reads any more stays quiet:
// the output is in place.
TEST(FifoOutputs, TableIntoAClosedPipeStaysQuiet) {
    TempDir dir;
    writeFile(dir / "in.tsv", largeExport().input);
    const ProcessResult r = shell(dir, "@cli in.tsv out.tsv | head -c 10 > /dev/null; echo $? >&2");
    EXPECT_EQ(r.err, "0\n");
    EXPECT_TRUE(readFile(dir / "out.tsv") == largeExport().converted);
}

// A FIFO or device in a shared folder with a second name may be a hard link
// someone else made to a node they may not open: refused, untouched.
TEST(SharedFolderNodes, FifoOrDeviceWithTwoLinksIsRefused) {
    NEED_OTHER_USER(user);
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    fs::create_directory(dir / "shared");
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    fs::create_directory(dir / "private");
    ASSERT_EQ(::chmod((dir / "private").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((dir / "private/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::link((dir / "private/fifo").c_str(), (dir / "shared/fifo").c_str()), 0) << std::strerror(errno);
    // A reader already there, so a write would go through at once.
    const int reader = ::open((dir / "private/fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", dir / "shared/fifo"}), options);
    EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
    EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + (dir / "shared/fifo") +
                         "': refusing to write to a FIFO or device with more than one link in a shared folder\n");
    char buffer[16];
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "the FIFO received the export";
    ::close(reader);

    if (::mknod((dir / "private/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        ASSERT_EQ(::link((dir / "private/null").c_str(), (dir / "shared/null").c_str()), 0);
        const ProcessResult device = runProgram(cli({"--no-table", dir / "in.tsv", dir / "shared/null"}), options);
        EXPECT_TRUE(device.exitedWith(1)) << device.err;
        EXPECT_EQ(device.err,
                  "zemb-patch-cli: cannot write '" + (dir / "shared/null") +
                      "': refusing to write to a FIFO or device with more than one link in a shared folder\n");
    }

    // With one name, root's own FIFO there is written as before.
    ASSERT_EQ(::mkfifo((dir / "shared/own").c_str(), 0600), 0);
    std::string received;
    std::thread take([&] { received = readFile(dir / "shared/own"); });
    const ProcessResult own = runProgram(cli({"--no-table", dir / "in.tsv", dir / "shared/own"}), options);
    take.join();
    EXPECT_TRUE(own.exitedWith(0)) << own.err;
    EXPECT_EQ(received, smallExport().converted);
}

}  // namespace
}  // namespace zemb::robustness
