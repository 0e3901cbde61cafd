// A run killed while it writes: the output is the old one or the complete new
// one, never a mix; what a killed run leaves behind is a hidden temporary file
// that is told apart by its name, that later runs neither read nor take for
// output, and that the next run for the same output removes, while a live
// run's own is never touched. An uncaught exception (SIGABRT) removes its
// run's temporary as any ending signal does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "attacks.hpp"
#include "command_line.hpp"
#include "file_state.hpp"
#include "generated_export.hpp"
#include "named_case.hpp"

namespace zemb::robustness {
namespace {

const std::string kOldOutput = "old output\tkept\n";

const GeneratedExport& killExport() {
    static const GeneratedExport e = generateExport(80000, "K");  // many of the core's 64 KiB writes
    return e;
}

// The name a replacement's temporary file has, for an output named out.tsv.
bool isTemporaryOfOutput(const std::string& name) {
    static const std::regex pattern(R"(\.out\.tsv\.zemb-tmp-[a-z0-9]{6})");
    return std::regex_match(name, pattern);
}

enum class StopPoint { duringTheWrite, beforeTheRename, afterTheRename };

// The real file layer, stopping the process (SIGSTOP) at one point of the write.
class StoppingFiles final : public patch::FileAccess {
public:
    explicit StoppingFiles(StopPoint point) : point_(point) {}
    std::unique_ptr<patch::ByteSource> open(const std::string& path) override { return platform::files().open(path); }
    std::unique_ptr<patch::OutputFile> replace(const std::string& path) override {
        return std::make_unique<Output>(point_, platform::files().replace(path));
    }

private:
    class Output final : public patch::OutputFile {
    public:
        Output(StopPoint point, std::unique_ptr<patch::OutputFile> inner) : point_(point), inner_(std::move(inner)) {}
        void write(std::string_view bytes) override {
            inner_->write(bytes);
            if (point_ == StopPoint::duringTheWrite && ++writes_ == 2) {
                ::raise(SIGSTOP);
            }
        }
        void finish() override { inner_->finish(); }
        std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) override {
            return inner_->readBack(offset, buffer, size);
        }
        void commit() override {
            if (point_ == StopPoint::beforeTheRename) {
                ::raise(SIGSTOP);
            }
            inner_->commit();
            if (point_ == StopPoint::afterTheRename) {
                ::raise(SIGSTOP);
            }
        }

    private:
        StopPoint point_;
        std::unique_ptr<patch::OutputFile> inner_;
        int writes_ = 0;
    };
    StopPoint point_;
};

struct StopCase : testing::NamedCase<StopCase> {
    StopPoint point;
};

class KilledRun : public ::testing::TestWithParam<StopCase> {};

TEST_P(KilledRun, LeavesOldOrCompleteNewOutput) {
    const StopPoint point = GetParam().point;
    const std::string& converted = killExport().converted;
    TempDir dir;
    writeFile(dir / "in.tsv", killExport().input);
    writeFile(dir / "out.tsv", kOldOutput);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        StoppingFiles files(point);
        try {
            patch::runConversion(files, {dir / "in.tsv", dir / "out.tsv", nullptr});
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    // Killed and reaped on every way out, a failed assertion included.
    ChildProcess child(pid);
    int status = 0;
    ASSERT_EQ(child.wait(status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before its stop point: " << status;

    // Stopped at the point: what a kill now would leave. The new content
    // is in an unnamed file until just before the rename, so there is no
    // file of it to see, and none to leave behind. Where there are no
    // unnamed files, it is one hidden file, told apart by its name.
    EXPECT_EQ(readFile(dir / "out.tsv"), point == StopPoint::afterTheRename ? converted : kOldOutput);
    const std::vector<std::string> left = dir.temporaries();
    if (kUnnamedTemporaries || point == StopPoint::afterTheRename) {
        EXPECT_EQ(left, std::vector<std::string>{});
    } else {
        ASSERT_EQ(left.size(), 1U);
        EXPECT_TRUE(isTemporaryOfOutput(left.front())) << left.front();
    }
    std::vector<std::string> expected = left;
    expected.insert(expected.end(), {"in.tsv", "out.tsv"});
    std::sort(expected.begin(), expected.end());

    child.kill(SIGKILL);
    ASSERT_EQ(child.wait(status), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const std::string afterKill = readFile(dir / "out.tsv");
    EXPECT_EQ(afterKill, point == StopPoint::afterTheRename ? converted : kOldOutput);

    EXPECT_EQ(dir.entries(), expected) << "a killed run left a file";

    // The next run replaces the output completely, takes no leftover for
    // its own, and removes it.
    const ProcessResult again = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "out.tsv"}));
    EXPECT_TRUE(again.exitedWith(0)) << again.err;
    EXPECT_EQ(readFile(dir / "out.tsv"), converted);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
}

INSTANTIATE_TEST_SUITE_P(Points, KilledRun,
                         ::testing::Values(StopCase{"DuringTheWrite", StopPoint::duringTheWrite},
                                           StopCase{"BeforeTheRename", StopPoint::beforeTheRename},
                                           StopCase{"AfterTheRename", StopPoint::afterTheRename}),
                         testing::caseName);

// The command line killed at moments spread over its whole run: every time,
// the output is exactly the old one or exactly the new one.
TEST(KilledCommandLine, NeverLeavesAMix) {
    const GeneratedExport e = generateExport(100000, "R");
    TempDir dir;
    writeFile(dir / "in.tsv", e.input);
    const std::vector<std::string> args = cli({"--no-table", dir / "in.tsv", "-o", dir / "out.tsv"});

    // How long a whole run takes here, to spread the kills over it.
    writeFile(dir / "out.tsv", kOldOutput);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runProgram(args).exitedWith(0));
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(readFile(dir / "out.tsv"), e.converted);

    constexpr int kKills = 16;
    int old = 0;
    int complete = 0;
    int strays = 0;
    for (int k = 0; k < kKills; ++k) {
        writeFile(dir / "out.tsv", kOldOutput);
        ChildProcess run = startProgram(args, -1, -1);
        std::this_thread::sleep_for(whole * k / (kKills - 4));
        run.kill(SIGKILL);
        int status = 0;
        run.wait(status);
        const std::string output = readFile(dir / "out.tsv");
        ASSERT_TRUE(output == kOldOutput || output == e.converted)
            << "kill " << k << " left a mix of " << output.size() << " bytes";
        (output == kOldOutput ? old : complete) += 1;
        // The new content has a name only between the moment it is linked
        // into the folder and the rename: a kill just there leaves it, hidden
        // and named after the output.
        for (const auto& name : dir.temporaries()) {
            EXPECT_TRUE(isTemporaryOfOutput(name)) << name;
            fs::remove(dir / name);
            ++strays;
        }
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
    }
    std::cout << "kills: " << kKills << ", output old: " << old << ", complete new: " << complete
              << ", stray temporary files: " << strays << "\n";
}

// ---------------------------------------------------------------------------
// What killed runs leave, and the next run
// ---------------------------------------------------------------------------

// A run killed (SIGKILL) just before its rename, which the next run must
// clean up after: the complete new content, named as a temporary.
void killBeforeTheRename(const std::string& input, const std::string& output) {
    const ProcessResult killed =
        runProgram(attacks::traced({"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                                    "inject=rename,renameat,renameat2:signal=SIGKILL:when=1"},
                                   {ZEMB_CLI_PATH, "--no-table", input, "-o", output}));
    EXPECT_EQ(killed.signal, SIGKILL) << killed.status << " " << killed.err;
}

// A file named as a temporary of `output` and locked, as a live run holds its own.
class LockedTemporary {
public:
    explicit LockedTemporary(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            throw std::runtime_error("cannot make a locked file " + path);
        }
    }
    LockedTemporary(const LockedTemporary&) = delete;
    LockedTemporary& operator=(const LockedTemporary&) = delete;
    ~LockedTemporary() { unlock(); }
    void unlock() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// Temporaries that killed runs left for an output are removed by the next
// run that makes one for it, which says how many with -v, and only those:
// one whose lock a live run holds stays until the lock is free, and so do
// the temporaries of other outputs, names that are only like a temporary's,
// links, FIFOs, and a file of someone else.
TEST(LeftoverTemporaries, AreRemovedByTheNextRunForTheOutput) {
    NEED_STRACE();
    TempDir dir;
    const std::string& converted = killExport().converted;
    writeFile(dir / "in.tsv", killExport().input);
    writeFile(dir / "out.tsv", kOldOutput);
    // The second run killed removed what the first left before it was killed.
    killBeforeTheRename(dir / "in.tsv", dir / "out.tsv");
    killBeforeTheRename(dir / "in.tsv", dir / "out.tsv");
    const std::vector<std::string> left = dir.temporaries();
    ASSERT_EQ(left.size(), 1U) << "the kills left no copy to clean up, or the second did not clean up the first's";
    EXPECT_TRUE(isTemporaryOfOutput(left.front())) << left.front();
    EXPECT_TRUE(readFile(dir / left.front()) == converted) << left.front() << " is no complete copy";
    EXPECT_EQ(readFile(dir / "out.tsv"), kOldOutput);
    // What a kill in the middle of the write leaves where temporaries have
    // names all along.
    writeFile(dir / ".out.tsv.zemb-tmp-k1ll3d", converted.substr(0, 1000));

    LockedTemporary held(dir / ".out.tsv.zemb-tmp-held00");
    std::vector<std::string> kept = {".out.tsv.zemb-tmp-held00",
                                     ".other.tsv.zemb-tmp-abcdef",
                                     ".out.tsv.zemb-tmp-abc",
                                     ".out.tsv.zemb-tmp-ABCDEF",
                                     ".out.tsv.zemb-tmp-link00",
                                     ".out.tsv.zemb-tmp-fifo00",
                                     "in.tsv",
                                     "out.tsv"};
    writeFile(dir / ".other.tsv.zemb-tmp-abcdef", "another output's\n");
    writeFile(dir / ".out.tsv.zemb-tmp-abc", "no suffix of ours\n");
    writeFile(dir / ".out.tsv.zemb-tmp-ABCDEF", "no suffix of ours\n");
    fs::create_symlink(dir / "in.tsv", dir / ".out.tsv.zemb-tmp-link00");
    ASSERT_EQ(::mkfifo((dir / ".out.tsv.zemb-tmp-fifo00").c_str(), 0600), 0);
    std::string whyNoUser;
    if (const std::optional<attacks::User> user = attacks::otherUser(whyNoUser)) {
        writeFile(dir / ".out.tsv.zemb-tmp-theirs", "the other user's\n");
        ASSERT_EQ(::chown((dir / ".out.tsv.zemb-tmp-theirs").c_str(), user->uid, user->gid), 0);
        kept.emplace_back(".out.tsv.zemb-tmp-theirs");
    } else {
        std::cout << "a file of another user is not tried: " << whyNoUser << "\n";
    }
    std::sort(kept.begin(), kept.end());

    const ProcessResult r = runProgram(cli({"-v", "--no-table", dir / "in.tsv", "-o", dir / "out.tsv"}));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    const std::string said =
        "zemb-patch-cli: removed 2 temporary files left for '" + (dir / "out.tsv") + "' by runs that did not finish\n";
    EXPECT_TRUE(r.err.starts_with(said)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << "one line, and the summary: " << r.err;
    EXPECT_EQ(readFile(dir / "out.tsv"), converted);
    EXPECT_EQ(dir.entries(), kept);
    EXPECT_EQ(readFile(dir / "in.tsv"), killExport().input);

    // Its lock free, the held one is a leftover too; without -v, nothing is said.
    held.unlock();
    const ProcessResult next = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "out.tsv"}));
    EXPECT_TRUE(next.exitedWith(0)) << next.err;
    EXPECT_EQ(next.err, "");
    std::erase(kept, ".out.tsv.zemb-tmp-held00");
    EXPECT_EQ(dir.entries(), kept);
}

// A live run's own temporary is locked for as long as the run lives, from
// its start to the rename: another run for the same output started
// meanwhile leaves it alone.
TEST(LeftoverTemporaries, ALiveRunsTemporaryIsLeftAlone) {
    TempDir dir;
    attacks::FuseMount mount(dir.path());
    if (kUnnamedTemporaries) {
        NEED_FUSE(mount);  // where a temporary has a name all along
    }
    const std::string folder = kUnnamedTemporaries ? mount.path() : dir / "out";
    fs::create_directories(folder);
    const std::string output = folder + "/out.tsv";
    writeFile(dir / "in.tsv", killExport().input);
    writeFile(output, kOldOutput);
    attacks::HeldRun live(killExport().input, output);
    std::vector<std::string> named;
    for (int i = 0; i < 400 && named.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (isTemporaryOfOutput(entry.path().filename())) {
                named.push_back(entry.path());
            }
        }
    }
    ASSERT_EQ(named.size(), 1U) << "the live run made no named temporary";
    const int probe = ::open(named.front().c_str(), O_RDONLY);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "a live run's temporary is not locked";
    ::close(probe);

    const ProcessResult other = runProgram(cli({"-v", "--no-table", dir / "in.tsv", "-o", output}));
    EXPECT_TRUE(other.exitedWith(0)) << other.err;
    EXPECT_EQ(other.err.find("temporary"), std::string::npos) << other.err;
    EXPECT_TRUE(fs::exists(named.front())) << "a live run's temporary was removed";
    // The live run then finds another run's output where it found the old
    // one, as any run does, and gives up, its temporary with it.
    const int status = live.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(readFile(output), killExport().converted);
    EXPECT_EQ(attacks::allNames(folder), std::vector<std::string>{"out.tsv"});
}

// Where the temporary is unnamed until just before the rename, it is locked
// from the start: the copy named in the folder is locked while the run waits
// to rename it (strace holds the rename back).
TEST(LeftoverTemporaries, ANamedCopyIsLockedUntilTheRename) {
    if (!kUnnamedTemporaries) {
        GTEST_SKIP() << "skipped: the portable build has no unnamed temporaries (the test above covers its own)";
    }
    NEED_STRACE();
    TempDir dir;
    writeFile(dir / "in.tsv", killExport().input);
    writeFile(dir / "out.tsv", kOldOutput);
    ChildProcess run =
        startProgram(attacks::traced({"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                                      "inject=rename,renameat,renameat2:delay_enter=400000:when=1"},
                                     {ZEMB_CLI_PATH, "--no-table", dir / "in.tsv", "-o", dir / "out.tsv"}),
                     -1, -1);
    int probe = -1;
    for (int i = 0; i < 4000 && probe < 0; ++i) {
        for (const std::string& name : dir.temporaries()) {
            probe = ::open((dir / name).c_str(), O_RDONLY);
        }
        if (probe < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_GE(probe, 0) << "the named copy was never seen";
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the named copy of a live run is not locked";
    ::close(probe);
    int status = 0;
    run.wait(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(dir / "out.tsv"), killExport().converted);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
}

// An uncaught exception ends the program with SIGABRT (std::terminate, then
// abort): its named temporary goes first, as with any ending signal.
TEST(LeftoverTemporaries, NoneAfterAnUncaughtException) {
    TempDir dir;
    attacks::FuseMount mount(dir.path());
    if (kUnnamedTemporaries) {
        NEED_FUSE(mount);  // where a temporary has a name all along
    }
    const std::string folder = kUnnamedTemporaries ? mount.path() : dir / "out";
    fs::create_directories(folder);
    writeFile(folder + "/out.tsv", kOldOutput);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);  // the runtime's word on the exception
        const std::unique_ptr<patch::OutputFile> out = platform::files().replace(folder + "/out.tsv");
        out->write("new content\n");
        std::thread([] { throw std::runtime_error("not caught"); }).join();
        ::_exit(0);
    }
    ChildProcess child(pid);
    int status = 0;
    ASSERT_EQ(child.wait(status), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    EXPECT_EQ(attacks::allNames(folder), std::vector<std::string>{"out.tsv"});
    EXPECT_EQ(readFile(folder + "/out.tsv"), kOldOutput);
}

}  // namespace
}  // namespace zemb::robustness
