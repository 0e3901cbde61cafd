// Outputs written in place: descriptors however their names are spelled
// (a removed file's, and another process's through /proc, among them),
// standard descriptors that were closed at start, FIFO readers that leave
// early, and FIFOs and devices that someone else may have linked into a
// shared folder. Tried on the real command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/sysmacros.h>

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

// Whether the file layer knows the links of /proc for what they are: the
// Linux build; the portable one follows every link by its text, as on
// systems without /proc.
constexpr bool kKernelLinks = kUnnamedTemporaries;
#define NEED_KERNEL_LINKS()                                                                         \
    if (!kKernelLinks) {                                                                            \
        GTEST_SKIP() << "skipped: the portable build follows links by their text, /proc's as well"; \
    }

// ---------------------------------------------------------------------------
// Descriptors, however their names are spelled
// ---------------------------------------------------------------------------

// Any path that arrives at a descriptor of the process is that descriptor,
// written in place: appended to where it appends, never replaced, with no
// table mixed in whether or not --no-table is given, and no file named after
// a link's text appears. A link of one's own to /dev/stdout is one more
// spelling. Into a pipe the whole export goes; a descriptor that is not open
// fails as a write to it would.
TEST(DescriptorSpellings, AppendToTheFileBehindTheDescriptor) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    fs::create_symlink("/dev/stdout", dir / "my-stdout");
    const std::string& converted = smallExport().converted;
    struct Case {
        const char* command;
        bool kernelLinks;  // the Linux build only: the portable one knows /dev/fd alone, as systems without /proc do
    };
    for (const Case& c : {
             Case{"@cli --no-table in.tsv -o /dev/stdout >> app.log", false},
             Case{"@cli --no-table in.tsv -o /dev//stdout >> app.log", false},
             Case{"@cli in.tsv -o /dev//stdout >> app.log", false},
             Case{"@cli --no-table in.tsv -o //dev/stdout >> app.log", false},
             Case{"@cli in.tsv -o //dev/stdout >> app.log", false},
             Case{"@cli --no-table in.tsv -o /dev/./stdout >> app.log", false},
             Case{"@cli in.tsv -o /dev/./stdout >> app.log", false},
             Case{"@cli in.tsv -o my-stdout >> app.log", false},
             Case{"@cli --no-table in.tsv -o /dev/fd/../fd/1 >> app.log", false},
             Case{"@cli in.tsv -o /dev/fd/../fd/1 >> app.log", false},
             Case{"@cli --no-table in.tsv -o /dev/fd//1 >> app.log", false},
             Case{"@cli --no-table in.tsv -o /dev/fd/3 3>> app.log", false},
             Case{"@cli in.tsv -o /dev/fd/./3 3>> app.log", false},
             Case{"@cli --no-table in.tsv -o /dev/stderr 2>> app.log", false},
             Case{"@cli --no-table in.tsv -o /dev/../dev/stderr 2>> app.log", false},
             Case{"@cli --no-table in.tsv -o /proc/self/fd/4 4>> app.log", false},
             Case{"@cli --no-table in.tsv -o /proc/self/../self/fd/1 >> app.log", false},
             Case{"@cli --no-table in.tsv -o /proc/self/fd/3 3>> app.log", true},
             Case{"@cli in.tsv -o /proc/self/../self/fd/1 >> app.log", true},
             Case{"@cli --no-table in.tsv -o /proc/thread-self/fd/1 >> app.log", true},
             Case{"@cli in.tsv -o /proc/thread-self/fd/1 >> app.log", true},
         }) {
        if (c.kernelLinks && !kKernelLinks) {
            continue;
        }
        writeFile(dir / "app.log", kHistory);
        const ino_t inode = fileState(dir / "app.log").inode;
        const ProcessResult r = shell(dir, c.command);
        EXPECT_TRUE(r.exitedWith(0)) << c.command << ": " << r.err;
        EXPECT_TRUE(readFile(dir / "app.log") == kHistory + converted) << c.command;
        EXPECT_EQ(fileState(dir / "app.log").inode, inode) << c.command << ": the log was replaced";
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"app.log", "in.tsv", "my-stdout"})) << c.command;
    }
    // Into a pipe, which cannot be replaced at all.
    const ProcessResult piped = shell(dir, "@cli --no-table in.tsv -o /dev/stdout | wc -c");
    EXPECT_TRUE(piped.exitedWith(0)) << piped.err;
    EXPECT_EQ(std::stoul(piped.out), converted.size());
    // A descriptor that is not open.
    const ProcessResult closed = shell(dir, "@cli --no-table in.tsv -o /dev/fd/213");
    EXPECT_TRUE(closed.exitedWith(1));
    EXPECT_EQ(closed.err, "zemb-patch-cli: cannot write '/dev/fd/213': Bad file descriptor\n");
}

// A descriptor whose file was removed is still that file, in any spelling:
// the export goes into it (after what it held, where it appends; from its
// start, where it was opened to read and write), and no file named after it
// appears. As INPUT, it is read.
TEST(DescriptorSpellings, DescriptorOfARemovedFileIsWrittenInPlace) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    struct Case {
        const char* output;
        bool appending;    // 3 appends to gone.log, which held kHistory; else 3 reads and writes a new gone.log
        bool kernelLinks;  // the Linux build only: the portable one knows /dev/fd alone, as systems without /proc do
    };
    for (const Case& c : {
             Case{"/proc/self/fd/3", true, false},
             Case{"/dev/fd/3", true, false},
             Case{"/proc/thread-self/fd/3", true, true},
             Case{"/proc/self/fd/3", false, false},
             Case{"/dev/fd/../fd/3", false, false},
             Case{"/proc/self/fd/.//3", false, false},
         }) {
        if (c.kernelLinks && !kKernelLinks) {
            continue;
        }
        fs::remove(dir / "gone.log");
        if (c.appending) {
            writeFile(dir / "gone.log", kHistory);
        }
        const std::string command =
            c.appending ? std::string("exec 3>> gone.log && rm gone.log && @cli --no-table in.tsv -o ") + c.output +
                              " && cat /proc/$$/fd/3"
                        : std::string("exec 3<> gone.log; rm gone.log; @cli --no-table in.tsv -o ") + c.output +
                              " && cat /dev/fd/3";
        const ProcessResult r = shell(dir, command);
        const std::string expected = (c.appending ? kHistory : "") + smallExport().converted;
        EXPECT_TRUE(r.exitedWith(0)) << command << ": " << r.err;
        EXPECT_TRUE(r.out == expected) << command << ": " << r.out.size() << " bytes";
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tsv"}) << command;
    }
    const ProcessResult read = shell(dir,
                                     "exec 3<> gone.tsv; cat in.tsv >&3; rm gone.tsv; "
                                     "@cli --no-table /dev/fd/.//3 -o out.tsv");
    EXPECT_TRUE(read.exitedWith(0)) << read.err;
    EXPECT_EQ(readFile(dir / "out.tsv"), smallExport().converted);
}

// Another process's open file, named by its procfs link, is that file,
// written in place from its start; a FIFO it holds gets the export too.
TEST(KernelLinks, AnotherProcesssDescriptorIsItsOpenFile) {
    NEED_KERNEL_LINKS();
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // It holds held.log on 3 and the FIFO's reading end on 4, and gives
    // what comes through the FIFO on its standard output.
    const ChildProcess holderProcess =
        startProgram({"/bin/sh", "-c", "exec 3>> held.log 4<> fifo; echo ready >&2; exec cat <&4"}, ready[1], ready[1],
                     {}, dir.path());
    const pid_t holder = holderProcess.pid();
    char answer[6] = {};
    ASSERT_EQ(::read(ready[0], answer, sizeof answer), 6);
    const std::string fd = "/proc/" + std::to_string(holder) + "/fd/";
    const std::string old(smallExport().converted.size() + 100, 'x');
    writeFile(dir / "held.log", old);
    const ino_t inode = fileState(dir / "held.log").inode;

    const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", "-o", fd + "3"}));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_TRUE(readFile(dir / "held.log") == smallExport().converted);
    EXPECT_EQ(fileState(dir / "held.log").inode, inode) << "the held file was replaced";

    const ProcessResult piped = runProgram(cli({"--no-table", dir / "in.tsv", "-o", fd + "4"}));
    EXPECT_TRUE(piped.exitedWith(0)) << piped.err;
    // What the holder passed on, waited for up to a few seconds.
    std::string received;
    char buffer[4096];
    for (pollfd more{ready[0], POLLIN, 0};
         received.size() < smallExport().converted.size() && ::poll(&more, 1, 5000) > 0;) {
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(received == smallExport().converted) << received.size() << " bytes";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "held.log", "in.tsv"}));
}

// ---------------------------------------------------------------------------
// Standard descriptors closed at start
// ---------------------------------------------------------------------------

// An output that names a standard descriptor that was closed at start fails
// as a write to it would (as `cat` does), whatever its spelling; the export
// goes nowhere, and the /dev/null the program put there gets nothing.
TEST(ClosedStandardDescriptors, OutputsThatNameThemFail) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    struct Case {
        const char* command;
        const char* shown;  // the name in the message; nullptr: standard error is closed, no message to see
    };
    for (const Case& c : {
             Case{"@cli in.tsv -o - >&-", "standard output"},
             Case{"@cli --no-table in.tsv -o - >&-", "standard output"},
             Case{"@cli - < in.tsv >&-", "standard output"},
             Case{"@cli in.tsv -o /dev/stdout >&-", "/dev/stdout"},
             Case{"@cli in.tsv -o /dev//stdout >&-", "/dev//stdout"},
             Case{"@cli in.tsv -o /dev/fd/1 >&-", "/dev/fd/1"},
             Case{"@cli in.tsv -o /proc/self/fd/1 >&-", "/proc/self/fd/1"},
             Case{"@cli in.tsv -o /proc/self/fd/1 <&- >&-", "/proc/self/fd/1"},
             Case{"@cli in.tsv -o /dev/fd/0 <&-", "/dev/fd/0"},
             Case{"@cli in.tsv -o /dev/stderr 2>&-", nullptr},
             Case{"@cli in.tsv -o /dev/fd/2 2>&-", nullptr},
             Case{"@cli - < in.tsv >&- 2>&-", nullptr},
         }) {
        const ProcessResult r = shell(dir, c.command);
        EXPECT_TRUE(r.exitedWith(1)) << c.command << ": " << r.status << " " << r.err;
        if (c.shown != nullptr) {
            EXPECT_EQ(r.err, std::string("zemb-patch-cli: cannot write '") + c.shown + "': Bad file descriptor\n")
                << c.command;
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tsv"}) << c.command;
    }
}

// Started with standard input and output closed, as some launchers do: no
// file of the run takes their numbers, the output is written, and the table,
// which has nowhere to go, fails as a write to the closed descriptor would
// (as `cat` says); without a table nothing is amiss.
TEST(ClosedStandardDescriptors, OtherOutputsAreWrittenWithoutTheTable) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    const std::string notPrinted =
        "zemb-patch-cli: out.tsv: written, but the table was not printed: cannot write to standard output: Bad file "
        "descriptor\n";
    struct Case {
        const char* options;
        const char* closing;
        int status;
        const std::string& err;  // with standard error closed, nothing to see
    };
    const std::string none;
    for (const Case& c : {
             Case{"", "<&- >&-", 1, notPrinted},
             Case{"", ">&-", 1, notPrinted},
             Case{"", "<&- >&- 2>&-", 1, none},
             Case{"--no-table ", "<&- >&-", 0, none},
             Case{"--no-table ", ">&- 2>&-", 0, none},
         }) {
        const std::string command = std::string("@cli ") + c.options + "in.tsv -o out.tsv " + c.closing;
        fs::remove(dir / "out.tsv");
        const ProcessResult r = shell(dir, command);
        EXPECT_TRUE(r.exitedWith(c.status)) << command << ": " << r.status << " " << r.err;
        EXPECT_EQ(r.err, c.err) << command;
        EXPECT_TRUE(readFile(dir / "out.tsv") == smallExport().converted) << command;
    }
}

// Started with standard error closed, a run that still has something to say
// there (-v, an error) ends as it would with it open: descriptor 2 is the
// /dev/null the program put there, never a file of its own, so the message
// goes nowhere and nothing else is written where it would go.
TEST(ClosedStandardDescriptors, StandardErrorClosedTakesTheMessagesThatWouldGoThere) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    struct Case {
        const char* command;  // run with and without " 2>&-"
        int status;
        bool output;  // out.tsv written
    };
    for (const Case& c : {
             Case{"@cli -v --no-table in.tsv -o out.tsv", 0, true},
             Case{"@cli -v in.tsv -o out.tsv > table.txt", 0, true},
             Case{"@cli -v --no-table in.tsv -o out.tsv <&- >&-", 0, true},
             Case{"@cli --no-table missing.tsv -o out.tsv", 1, false},
             Case{"@cli -v --no-table in.tsv no/such/folder/out.tsv", 1, false},
         }) {
        for (const bool closed : {false, true}) {
            fs::remove(dir / "out.tsv");
            fs::remove(dir / "table.txt");
            const std::string command = std::string(c.command) + (closed ? " 2>&-" : "");
            const ProcessResult r = shell(dir, command);
            EXPECT_TRUE(r.exitedWith(c.status)) << command << ": " << r.status << " " << r.err;
            EXPECT_EQ(r.err.empty(), closed) << command << ": " << r.err;
            EXPECT_EQ(fs::exists(dir / "out.tsv"), c.output) << command;
            if (c.output) {
                EXPECT_TRUE(readFile(dir / "out.tsv") == smallExport().converted) << command;
            }
            EXPECT_EQ(readFile(dir / "in.tsv"), smallExport().input) << command;
        }
    }
    // While a run is under way, its input and folders open: descriptor 2 is
    // /dev/null (once the program has started: a sanitizer's runtime may
    // hold a file there for a moment before).
    writeFile(dir / "out.tsv", "old\n");
    attacks::HeldRun run(smallExport().input, dir / "out.tsv", [] { ::close(STDERR_FILENO); });
    std::string two;
    for (int i = 0; i < 400 && two != "/dev/null"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::error_code ignored;
        two = fs::read_symlink("/proc/" + std::to_string(run.pid()) + "/fd/2", ignored).string();
    }
    EXPECT_EQ(two, "/dev/null");
    const int status = run.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(readFile(dir / "out.tsv") == smallExport().converted);
}

// ---------------------------------------------------------------------------
// FIFOs
// ---------------------------------------------------------------------------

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
    const ProcessResult r = runProgram(cli({dir / "in.tsv", "-o", dir / "fifo"}));
    reader.join();
    EXPECT_TRUE(r.exitedWith(1)) << r.status << " (signal " << r.signal << ") " << r.err;
    EXPECT_TRUE(r.err.starts_with("zemb-patch-cli: cannot write '" + (dir / "fifo") + "': Broken pipe")) << r.err;
    EXPECT_EQ(r.out, "") << "a table after a failed write";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "in.tsv"}));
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
    const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "shared/fifo"}), options);
    EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
    EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + (dir / "shared/fifo") +
                         "': refusing to write to a FIFO or device with more than one link in a shared folder\n");
    char buffer[16];
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "the FIFO received the export";
    ::close(reader);

    if (::mknod((dir / "private/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        ASSERT_EQ(::link((dir / "private/null").c_str(), (dir / "shared/null").c_str()), 0);
        const ProcessResult device =
            runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "shared/null"}), options);
        EXPECT_TRUE(device.exitedWith(1)) << device.err;
        EXPECT_EQ(device.err,
                  "zemb-patch-cli: cannot write '" + (dir / "shared/null") +
                      "': refusing to write to a FIFO or device with more than one link in a shared folder\n");
    }

    // With one name, root's own FIFO there is written as before.
    ASSERT_EQ(::mkfifo((dir / "shared/own").c_str(), 0600), 0);
    std::string received;
    std::thread take([&] { received = readFile(dir / "shared/own"); });
    const ProcessResult own = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "shared/own"}), options);
    take.join();
    EXPECT_TRUE(own.exitedWith(0)) << own.err;
    EXPECT_EQ(received, smallExport().converted);
}

}  // namespace
}  // namespace zemb::robustness
