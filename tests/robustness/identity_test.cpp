// The file found at the start is the one written: a name that another
// program deleted and made again during the run is a different file, even
// where the system gave the new one the old number (ext4 does, for the next
// file made in a folder). The run holds the file it found until the commit,
// so no other file can have its number then, and writes a FIFO or device
// through what it holds, never a regular file in place.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <csignal>
#include <fstream>

#include "attacks.hpp"

namespace zemb::robustness {
namespace {

constexpr const char* kChanged = "': the file was changed by someone else during the run\n";

// Several MB, so a run that reads it from a pipe is still reading while the
// test changes things under it.
const GeneratedExport& slowExport() {
    static const GeneratedExport e = generateExport(120000, "W");
    return e;
}

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Whether the filesystem of `folder` gives a file made there the number of
// the `made` one just removed, when nothing holds it: what makes the swaps
// below look, by number, like no change. Tried a few times: through FUSE,
// the file behind the mount is let go of a moment after it is closed.
bool reusesNumbers(const std::string& folder, const std::function<void(const std::string&)>& made) {
    const std::string probe = folder + "/number-probe";
    for (int attempt = 0; attempt < 5; ++attempt) {
        made(probe);
        const ino_t before = inodeOf(probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 20));
        fs::remove(probe);
        writeFile(probe, "again\n");
        const bool reused = inodeOf(probe) == before;
        fs::remove(probe);
        if (reused) {
            return true;
        }
    }
    return false;
}

void makeFile(const std::string& path) {
    writeFile(path, "old\n");
}

void makeFifo(const std::string& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// Whether a thread of process `pid` is held at the entry of a flush (fsync
// or fdatasync) by its tracer.
bool heldAtAFlush(pid_t pid) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        syscall >> number;
        if (syscall && (number == SYS_fsync || number == SYS_fdatasync)) {
            return true;
        }
    }
    return false;
}

// The one child of `pid`, or -1.
pid_t childOf(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = -1;
    children >> child;
    return children ? child : -1;
}

// The command line converting `input` into `output`, held (by strace, for
// some seconds) as it enters its first flush to the disk: the content is
// complete and its final mode given, and the rename still to come. Then
// `between` runs, and the run goes on to its end.
ProcessResult stoppedAtItsFlush(const std::string& input, const std::string& output,
                                const std::function<void()>& between) {
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // A delay, not a stop signal: strace lets a stop signal injected into a
    // one-thread run under seccomp-bpf go by, and does not resume one it
    // injected without.
    ChildProcess tracer =
        startProgram(attacks::traced({"-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=fsync,fdatasync",
                                      "-e", "inject=fsync,fdatasync:delay_enter=2000000:when=1"},
                                     cli({"--no-table", input, "-o", output})),
                     -1, errPipe[1]);
    ::close(errPipe[1]);
    pid_t run = -1;
    for (int i = 0; i < 1000 && (run < 0 || !heldAtAFlush(run)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        run = childOf(tracer.pid());
    }
    const bool held = run > 0 && heldAtAFlush(run);
    EXPECT_TRUE(held) << "the run never reached its flush";
    if (held) {
        between();
    } else if (run > 0) {
        ::kill(run, SIGKILL);  // never left behind
    }
    ProcessResult r;
    int status = 0;
    tracer.wait(status);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = testing::readAll(errPipe[0]);
    ::close(errPipe[0]);
    return r;
}

// Another program deletes the output and makes its own file under the name
// while the run makes its content durable, or (a FIFO) while it converts:
// the run ends with the "changed" error, and their file stays as they made
// it, the only file there.
void checkOutputMadeAgain(const std::string& folder, const std::function<void(const std::string&)>& made) {
    if (!reusesNumbers(folder, made)) {
        GTEST_SKIP() << "skipped: this filesystem gives a new file another number, so a swap shows by number alone";
    }
    const std::string output = folder + "/out.tsv";
    made(output);
    const std::string theirs = "their own file, made during the run under the output's name\n";
    const auto swap = [&] {
        fs::remove(output);
        writeFile(output, theirs);
    };
    ProcessResult r;
    struct stat found {};
    ASSERT_EQ(::lstat(output.c_str(), &found), 0);
    if (S_ISREG(found.st_mode)) {
        TempDir inputs;
        writeFile(inputs / "in.tsv", slowExport().input);
        r = stoppedAtItsFlush(inputs / "in.tsv", output, swap);
    } else {
        r = attacks::runFedInTwoHalves(slowExport().input, output, swap);
    }
    EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
    EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + output + kChanged);
    const std::string now = readFile(output);
    EXPECT_TRUE(now == theirs) << "their file now holds " << now.size() << " other bytes";
    EXPECT_EQ(attacks::allNames(folder), std::vector<std::string>{"out.tsv"});
}

TEST(HeldIdentity, OutputDeletedAndMadeAgainDuringItsFlushIsLeftAlone) {
    NEED_STRACE();
    TempDir dir;
    fs::create_directory(dir / "out");
    checkOutputMadeAgain(dir / "out", makeFile);
}

TEST(HeldIdentity, OutputDeletedAndMadeAgainDuringItsFlushIsLeftAloneWithNamedTemporaries) {
    NEED_STRACE();
    TempDir dir;
    attacks::FuseMount mount(dir.path());
    NEED_FUSE(mount);
    checkOutputMadeAgain(mount.path(), makeFile);
}

// A FIFO output that a regular file replaced: never written in place.
TEST(HeldIdentity, FifoReplacedByARegularFileMidRunIsLeftAlone) {
    TempDir dir;
    fs::create_directory(dir / "out");
    checkOutputMadeAgain(dir / "out", makeFifo);
}

}  // namespace
}  // namespace zemb::robustness
