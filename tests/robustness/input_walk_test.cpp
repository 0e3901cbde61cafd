// Inputs walked as outputs are, tried on the real command line: links on
// procfs that only the kernel can follow, the many spellings of a
// descriptor, standard descriptors that were closed at start, and names that
// change while a run walks them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "attacks.hpp"
#include "command_line.hpp"
#include "file_state.hpp"
#include "generated_export.hpp"
#include "pipes.hpp"

namespace zemb::robustness {
namespace {

// Whether the file layer knows the links of /proc for what they are: the
// Linux build; the portable one follows every link by its text, as on
// systems without /proc.
constexpr bool kKernelLinks = kUnnamedTemporaries;
#define NEED_KERNEL_LINKS()                                                                         \
    if (!kKernelLinks) {                                                                            \
        GTEST_SKIP() << "skipped: the portable build follows links by their text, /proc's as well"; \
    }

// ---------------------------------------------------------------------------
// Links that only the kernel can follow
// ---------------------------------------------------------------------------

// Every spelling of a descriptor's name is that descriptor, written in place
// (appending where it appends) with no table: the file behind it is never
// replaced, and no file named after the link's text appears.
TEST(KernelLinks, EverySpellingOfADescriptorWritesToIt) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallGeneratedExport().input);
    fs::create_symlink("/dev/stdout", dir / "my-stdout");
    const std::string& converted = smallGeneratedExport().converted;
    std::vector<std::string> outputs{"/dev//stdout",    "//dev/stdout", "/dev/./stdout",
                                     "/dev/fd/../fd/1", "my-stdout",    "/dev/fd/./3"};
    if (kKernelLinks) {  // a thread's own folder of descriptors is known in the Linux build
        outputs.emplace_back("/proc/thread-self/fd/1");
        outputs.emplace_back("/proc/self/../self/fd/1");
    }
    for (const std::string& output : outputs) {
        writeFile(dir / "app.log", "earlier history\n");
        const FileState before = fileState(dir / "app.log");
        std::string command = "@cli in.tsv ";
        command += output;
        command += output.ends_with('3') ? " 3>> app.log" : " >> app.log";
        const ProcessResult r = shell(dir, command);
        EXPECT_TRUE(r.exitedWith(0)) << output << ": " << r.err;
        EXPECT_TRUE(readFile(dir / "app.log") == "earlier history\n" + converted) << output;
        EXPECT_EQ(fileState(dir / "app.log").inode, before.inode) << output << ": the log was replaced";
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"app.log", "in.tsv", "my-stdout"})) << output;
    }
}

// Another process's open file, named by its procfs link, is that file,
// written in place from its start; a FIFO it holds gets the export too.
TEST(KernelLinks, AnotherProcesssDescriptorIsItsOpenFile) {
    NEED_KERNEL_LINKS();
    TempDir dir;
    writeFile(dir / "in.tsv", smallGeneratedExport().input);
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
    const std::string old(smallGeneratedExport().converted.size() + 100, 'x');
    writeFile(dir / "held.log", old);
    const ino_t inode = fileState(dir / "held.log").inode;

    const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", fd + "3"}));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_TRUE(readFile(dir / "held.log") == smallGeneratedExport().converted);
    EXPECT_EQ(fileState(dir / "held.log").inode, inode) << "the held file was replaced";

    const ProcessResult piped = runProgram(cli({"--no-table", dir / "in.tsv", fd + "4"}));
    EXPECT_TRUE(piped.exitedWith(0)) << piped.err;
    // What the holder passed on, waited for up to a few seconds.
    std::string received;
    char buffer[4096];
    for (pollfd more{ready[0], POLLIN, 0};
         received.size() < smallGeneratedExport().converted.size() && ::poll(&more, 1, 5000) > 0;) {
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(received == smallGeneratedExport().converted) << received.size() << " bytes";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "held.log", "in.tsv"}));
}

// A descriptor whose file was deleted is still that descriptor, in any
// spelling, for the output and for the input.
TEST(KernelLinks, DescriptorOfADeletedFile) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallGeneratedExport().input);
    for (const char* output : {"/proc/self/fd/3", "/dev/fd/../fd/3", "/proc/self/fd/.//3"}) {
        const ProcessResult r = shell(
            dir, std::string("exec 3<> gone.log; rm gone.log; @cli --no-table in.tsv ") + output + " && cat /dev/fd/3");
        EXPECT_TRUE(r.exitedWith(0)) << output << ": " << r.err;
        EXPECT_TRUE(r.out == smallGeneratedExport().converted) << output;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tsv"}) << output;
    }
    const ProcessResult read = shell(dir,
                                     "exec 3<> gone.tsv; cat in.tsv >&3; rm gone.tsv; "
                                     "@cli --no-table /dev/fd/.//3 out.tsv");
    EXPECT_TRUE(read.exitedWith(0)) << read.err;
    EXPECT_EQ(readFile(dir / "out.tsv"), smallGeneratedExport().converted);
}

// ---------------------------------------------------------------------------
// Standard descriptors closed at start
// ---------------------------------------------------------------------------

// An output that names a standard descriptor that was closed at start fails
// as a write to it would, whatever its spelling; the /dev/null the program
// put there gets nothing.
TEST(ClosedAtStart, OutputsNamingAClosedDescriptorFail) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallGeneratedExport().input);
    struct Case {
        const char* output;
        const char* closing;
        const char* shown;  // the name in the message, when standard error is open
    };
    for (const Case& c : {Case{"-", ">&-", "standard output"}, Case{"/dev/stdout", ">&-", "/dev/stdout"},
                          Case{"/dev/fd/1", ">&-", "/dev/fd/1"}, Case{"/dev//stdout", ">&-", "/dev//stdout"},
                          Case{"/proc/self/fd/1", "<&- >&-", "/proc/self/fd/1"}, Case{"/dev/stderr", "2>&-", nullptr},
                          Case{"/dev/fd/0", "<&-", "/dev/fd/0"}}) {
        const ProcessResult r = shell(dir, std::string("@cli in.tsv ") + c.output + " " + c.closing);
        EXPECT_TRUE(r.exitedWith(1)) << c.output << " " << c.closing << ": " << r.status << " " << r.err;
        if (c.shown != nullptr) {
            EXPECT_EQ(r.err, std::string("zemb-patch-cli: cannot write '") + c.shown + "': Bad file descriptor\n");
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tsv"}) << c.output;
    }
}

// ---------------------------------------------------------------------------
// Names that change during the walk
// ---------------------------------------------------------------------------

// Swaps two names, back and forth, as fast as it can, until stopped.
class Swapper {
public:
    Swapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)), thread_([this] { swap(); }) {}
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    ~Swapper() {
        stop_ = true;
        thread_.join();
    }

private:
    void swap() {
        while (!stop_) {
            ::syscall(SYS_renameat2, AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
        }
    }
    std::string a_;
    std::string b_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A folder on the way, and the input itself, swapped with links to others
// just like them while runs walk them: every path stays valid at every
// moment, so a run either succeeds or says that the name changed, never a
// raw system error.
TEST(ChangedNames, AWalkThatLosesARaceSaysSo) {
    TempDir dir;
    for (const std::string folder : {"a", "b"}) {
        fs::create_directory(dir / folder);
        writeFile(dir / (folder + "/in.tsv"), smallGeneratedExport().input);
        writeFile(dir / (folder + "/real.tsv"), smallGeneratedExport().input);
        fs::create_symlink("real.tsv", dir / (folder + "/link.tsv"));
    }
    fs::create_symlink(dir / "b", dir / "way");
    const Swapper folders(dir / "a", dir / "way");
    const Swapper files(dir / "a/in.tsv", dir / "a/link.tsv");
    int changed = 0;
    for (int i = 0; i < 150; ++i) {
        const std::string input = dir / "a/in.tsv";
        const std::string output = dir / "a/out.tsv";
        const ProcessResult r = runProgram(cli({"--no-table", input, output}));
        if (r.exitedWith(0)) {
            continue;
        }
        ++changed;
        const bool readRace = r.err == "zemb-patch-cli: cannot read '" + input +
                                           "': the file was changed by someone else during the run\n";
        const bool writeRace = r.err == "zemb-patch-cli: cannot write '" + output +
                                            "': the file was changed by someone else during the run\n";
        EXPECT_TRUE(r.exitedWith(1) && (readRace || writeRace)) << r.status << " " << r.err;
    }
    std::cout << "[          ] " << changed << " of 150 runs lost a race\n";
}

}  // namespace
}  // namespace zemb::robustness
