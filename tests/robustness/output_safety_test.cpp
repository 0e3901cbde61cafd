// Outputs that nobody else can redirect, tried on the real command line as a
// user would: root's runs in scratch folders where another local user
// ("nobody") has planted links, files and FIFOs, swaps a folder or a FIFO in
// the middle of a run, and named temporary files, odd names and long paths.
// Nothing outside the scratch folders is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "attacks.hpp"
#include "command_line.hpp"
#include "file_state.hpp"
#include "generated_export.hpp"
#include "named_case.hpp"
#include "pipes.hpp"

namespace zemb::robustness {
namespace {

const std::string kSecret = "root only\n";
const std::string kTheirs = "the other user's\n";

const GeneratedExport& smallExport() {
    return smallGeneratedExport();
}

// Several MB, so a run that reads it from a pipe is still reading while the
// test changes things under it.
const GeneratedExport& slowExport() {
    static const GeneratedExport e = generateExport(120000, "W");
    return e;
}

using attacks::otherUser;
using attacks::User;

// The scratch layout: in.tsv; shared/, sticky and writable by all as /tmp
// is, owned by root; private/, root's own (0700) with a root-only file.
struct Scratch {
    TempDir dir;
    User other{};

    explicit Scratch(User user) : other(user) {
        writeFile(dir / "in.tsv", smallExport().input);
        fs::create_directory(dir / "shared");
        EXPECT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
        fs::create_directory(dir / "private");
        EXPECT_EQ(::chmod((dir / "private").c_str(), 0700), 0);
        writeFile(dir / "private/secret", kSecret);
        EXPECT_EQ(::chmod((dir / "private/secret").c_str(), 0600), 0);
    }

    // A link that the other user made.
    void theirLink(const std::string& target, const std::string& at) const {
        fs::create_symlink(target, dir / at);
        EXPECT_EQ(::lchown((dir / at).c_str(), other.uid, other.gid), 0);
    }
    void theirs(const std::string& at) const { EXPECT_EQ(::lchown((dir / at).c_str(), other.uid, other.gid), 0); }

    // Everything in private/, as it is now.
    [[nodiscard]] std::vector<std::pair<std::string, FileState>> privateState() const {
        std::vector<std::pair<std::string, FileState>> state;
        for (const auto& entry : fs::directory_iterator(dir / "private")) {
            state.emplace_back(entry.path().filename().string(), fileState(entry.path().string()));
        }
        std::sort(state.begin(), state.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return state;
    }
};

struct Owner {
    uid_t uid = 0;
    mode_t mode = 0;
};
Owner ownerOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {info.st_uid, info.st_mode & 07777};
}

// ---------------------------------------------------------------------------
// Shared folders: the rules the system's own protections would keep
// ---------------------------------------------------------------------------

constexpr const char* kForeignLink = "refusing to follow a link that another user owns in a shared folder";
constexpr const char* kForeignFile = "refusing to write to a file that another user owns in a shared folder";

struct SharedCase : testing::NamedCase<SharedCase> {
    // Plants what the case needs; returns OUTPUT, relative to the scratch folder.
    std::function<std::string(Scratch&)> setUp;
    const char* refusal;  // nullptr: the run succeeds
    // Checks the outcome beyond "private/ is as it was" (refusals) or
    // "OUTPUT holds the converted export" (successes).
    std::function<void(const Scratch&)> check;
};

class SharedFolders : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedFolders, KeepTheRulesOfSharedFolders) {
    std::string whyNot;
    const std::optional<User> user = otherUser(whyNot);
    if (!user) {
        GTEST_SKIP() << "skipped: " << whyNot;
    }
    const SharedCase& c = GetParam();
    Scratch s(*user);
    const std::string output = c.setUp(s);
    const auto before = s.privateState();

    ProcessOptions options;
    options.timeout = std::chrono::seconds(30);  // a FIFO opened by mistake would hang
    const ProcessResult r = runProgram(cli({"--no-table", s.dir / "in.tsv", "-o", s.dir / output}), options);

    if (c.refusal != nullptr) {
        EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
        EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + (s.dir / output) + "': " + c.refusal + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(s.privateState() == before) << "the root-only folder changed";
    } else {
        EXPECT_TRUE(r.exitedWith(0)) << r.err;
        EXPECT_EQ(readFile(s.dir / output), smallExport().converted);
    }
    std::vector<std::string> shared;
    for (const auto& entry : fs::directory_iterator(s.dir / "shared")) {
        EXPECT_EQ(entry.path().filename().string().find(platform::kTemporaryMarker), std::string::npos);
    }
    if (c.check) {
        c.check(s);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFolders,
    ::testing::Values(
        SharedCase{"TheirLinkToARootOnlyFile",
                   [](Scratch& s) {
                       s.theirLink(s.dir / "private/secret", "shared/out.tsv");
                       return "shared/out.tsv";
                   },
                   kForeignLink, [](const Scratch& s) { EXPECT_EQ(readFile(s.dir / "private/secret"), kSecret); }},
        SharedCase{"TheirDanglingLinkIntoARootOnlyFolder",
                   [](Scratch& s) {
                       s.theirLink(s.dir / "private/made.tsv", "shared/out.tsv");
                       return "shared/out.tsv";
                   },
                   kForeignLink, [](const Scratch& s) { EXPECT_FALSE(fs::exists(s.dir / "private/made.tsv")); }},
        SharedCase{"TheirLinkToABlockDevice",
                   [](Scratch& s) {
                       // A private node with a number no driver has: opening
                       // it could do nothing, but it must not be tried.
                       EXPECT_EQ(::mknod((s.dir / "private/disk").c_str(), S_IFBLK | 0600, makedev(240, 7)), 0);
                       s.theirLink(s.dir / "private/disk", "shared/out.tsv");
                       return "shared/out.tsv";
                   },
                   kForeignLink,
                   {}},
        SharedCase{"TheirLinkOnTheWay",
                   [](Scratch& s) {
                       s.theirLink(s.dir / "private", "shared/way");
                       return "shared/way/secret";
                   },
                   kForeignLink, [](const Scratch& s) { EXPECT_EQ(readFile(s.dir / "private/secret"), kSecret); }},
        SharedCase{"TheirFile",
                   [](Scratch& s) {
                       writeFile(s.dir / "shared/out.tsv", kTheirs);
                       EXPECT_EQ(::chmod((s.dir / "shared/out.tsv").c_str(), 0666), 0);
                       s.theirs("shared/out.tsv");
                       return "shared/out.tsv";
                   },
                   kForeignFile,
                   [](const Scratch& s) {
                       EXPECT_EQ(readFile(s.dir / "shared/out.tsv"), kTheirs);
                       EXPECT_EQ(ownerOf(s.dir / "shared/out.tsv").uid, s.other.uid);
                   }},
        SharedCase{"TheirFifo",
                   [](Scratch& s) {
                       EXPECT_EQ(::mkfifo((s.dir / "shared/fifo").c_str(), 0666), 0);
                       s.theirs("shared/fifo");
                       return "shared/fifo";
                   },
                   kForeignFile,
                   {}},
        SharedCase{"OwnLinkIsFollowed",
                   [](Scratch& s) {
                       fs::create_symlink(s.dir / "private/secret", s.dir / "shared/mine");
                       return "shared/mine";
                   },
                   nullptr,
                   [](const Scratch& s) {
                       EXPECT_TRUE(fs::is_symlink(s.dir / "shared/mine"));
                       EXPECT_EQ(readFile(s.dir / "private/secret"), smallExport().converted);
                       EXPECT_EQ(ownerOf(s.dir / "private/secret").mode, 0600U);
                   }},
        SharedCase{"FileOfTheFolderOwner",
                   [](Scratch& s) {
                       // A shared folder of the other user's own: their file
                       // there is theirs to offer, as the system's rule says.
                       fs::create_directory(s.dir / "shared/theirs");
                       EXPECT_EQ(::chmod((s.dir / "shared/theirs").c_str(), 01777), 0);
                       s.theirs("shared/theirs");
                       writeFile(s.dir / "shared/theirs/out.tsv", kTheirs);
                       EXPECT_EQ(::chmod((s.dir / "shared/theirs/out.tsv").c_str(), 0640), 0);
                       s.theirs("shared/theirs/out.tsv");
                       return "shared/theirs/out.tsv";
                   },
                   nullptr,
                   [](const Scratch& s) {
                       const Owner owner = ownerOf(s.dir / "shared/theirs/out.tsv");
                       EXPECT_EQ(owner.uid, s.other.uid);
                       EXPECT_EQ(owner.mode, 0640U);
                   }}),
    testing::caseName);

// ---------------------------------------------------------------------------
// Swaps in the middle of a run
// ---------------------------------------------------------------------------

// The other user's own folder in the shared one, shared/sub, for a run to
// write into while the test swaps things in it.
class Swaps : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const std::optional<User> user = otherUser(whyNot);
        if (!user) {
            GTEST_SKIP() << "skipped: " << whyNot;
        }
        scratch_.emplace(*user);
        fs::create_directory(scratch_->dir / "shared/sub");
        scratch_->theirs("shared/sub");
    }
    std::optional<Scratch> scratch_;
};

// The other user's folder in the shared one is swapped, mid-run, for their
// link to root's folder: the run still writes into the folder it found.
TEST_F(Swaps, FolderSwappedForALinkMidRunDoesNotMoveTheOutput) {
    Scratch& s = *scratch_;
    const auto before = s.privateState();
    const ProcessResult r = attacks::runFedInTwoHalves(slowExport().input, s.dir / "shared/sub/secret", [&] {
        fs::rename(s.dir / "shared/sub", s.dir / "shared/sub.old");
        s.theirLink(s.dir / "private", "shared/sub");
    });
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_TRUE(s.privateState() == before) << "the root-only folder changed";
    EXPECT_TRUE(readFile(s.dir / "shared/sub.old/secret") == slowExport().converted);
}

// A FIFO output swapped, mid-run, for a link to a root-only file: nothing is
// written anywhere.
TEST_F(Swaps, FifoSwappedForALinkMidRunStopsTheRun) {
    Scratch& s = *scratch_;
    ASSERT_EQ(::mkfifo((s.dir / "shared/sub/fifo").c_str(), 0600), 0);
    const auto before = s.privateState();
    const ProcessResult r = attacks::runFedInTwoHalves(slowExport().input, s.dir / "shared/sub/fifo", [&] {
        fs::remove(s.dir / "shared/sub/fifo");
        s.theirLink(s.dir / "private/secret", "shared/sub/fifo");
    });
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + (s.dir / "shared/sub/fifo") +
                         "': the file was changed by someone else during the run\n");
    EXPECT_TRUE(s.privateState() == before) << "the root-only folder changed";
}

// How many calls of openat the run's first thread has made when it opens
// `name` (as `"name", FLAGS` shows in the trace) for the first time; 0 when
// it never does.
int openingOf(const std::string& log, const std::string& opened) {
    int calls = 0;
    std::string thread;
    for (const std::string& line : attacks::linesOf(log)) {
        const std::string pid = line.substr(0, line.find(' '));
        if (thread.empty()) {
            thread = pid;
        }
        if (pid != thread || line.find(" openat(") == std::string::npos) {
            continue;
        }
        ++calls;
        if (line.find(opened) != std::string::npos) {
            return calls;
        }
    }
    return 0;
}

// The output found at the start (a FIFO, a file) no longer there, or a link
// or a folder now, at the moment the run opens it again: the "changed"
// error, whatever the open's own error was (as when a FIFO is swapped for a
// link in two steps, removed and then the link made, and the open comes in
// between). strace makes that open fail so.
TEST(ChangedNames, AnOutputGoneWhenItIsOpenedAgainWasChanged) {
    NEED_STRACE();
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    writeFile(dir / "out.tsv", "old\n");
    for (const auto& [name, opened] : {std::pair<std::string, std::string>{"fifo", "\"fifo\", O_WRONLY"},
                                       std::pair<std::string, std::string>{"out.tsv", "\"out.tsv\", O_RDONLY"}}) {
        const std::vector<std::string> command = {ZEMB_CLI_PATH, "--no-table", dir / "in.tsv", "-o", dir / name};
        std::thread reader;
        if (name == "fifo") {
            reader = std::thread([&] { (void)readFile(dir / "fifo"); });
        }
        const ProcessResult traced =
            runProgram(attacks::traced({"-f", "-qq", "-o", dir / "trace.log", "-e", "trace=openat"}, command));
        if (reader.joinable()) {
            reader.join();
        }
        ASSERT_TRUE(traced.exitedWith(0)) << traced.err;
        const int nth = openingOf(dir / "trace.log", opened);
        fs::remove(dir / "trace.log");
        if (name == "fifo" && nth == 0) {
            // Where the walk holds what it found (O_PATH), the FIFO is
            // opened through that, never by its name again: no name to lose.
            continue;
        }
        ASSERT_GT(nth, 0) << "the run never opened " << name << " again";
        for (const char* error : {"ENOENT", "ELOOP", "EISDIR", "ENOTDIR"}) {
            writeFile(dir / "out.tsv", "old\n");
            const ProcessResult r = runProgram(
                attacks::traced({"-f", "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                                 "inject=openat:error=" + std::string(error) + ":when=" + std::to_string(nth)},
                                command));
            EXPECT_TRUE(r.exitedWith(1)) << name << ", " << error << ": " << r.status << " " << r.err;
            EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + (dir / name) +
                                 "': the file was changed by someone else during the run\n")
                << name << ", " << error;
            EXPECT_EQ(readFile(dir / "out.tsv"), "old\n");
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "in.tsv", "out.tsv"}));
        }
    }
}

// A name on the way that the walk's open found to be no folder (or a link),
// and that a look just after finds gone: changed under the walk.
TEST(ChangedNames, AFolderOnTheWayGoneAfterItsOpenWasChanged) {
    NEED_STRACE();
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    const std::vector<std::string> command = {ZEMB_CLI_PATH, "--no-table", dir / "in.tsv", "-o", dir / "gone/out.tsv"};
    const ProcessResult traced =
        runProgram(attacks::traced({"-f", "-qq", "-o", dir / "trace.log", "-e", "trace=openat"}, command));
    EXPECT_TRUE(traced.exitedWith(1)) << traced.err;
    EXPECT_EQ(traced.err, "zemb-patch-cli: cannot write '" + (dir / "gone/out.tsv") + "': No such file or directory\n");
    const int nth = openingOf(dir / "trace.log", "\"gone\", ");
    fs::remove(dir / "trace.log");
    ASSERT_GT(nth, 0) << "the walk never opened the folder";
    for (const char* error : {"ENOTDIR", "ELOOP"}) {
        const ProcessResult r =
            runProgram(attacks::traced({"-f", "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                                        "inject=openat:error=" + std::string(error) + ":when=" + std::to_string(nth)},
                                       command));
        EXPECT_TRUE(r.exitedWith(1)) << error << ": " << r.status << " " << r.err;
        EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + (dir / "gone/out.tsv") +
                             "': the file was changed by someone else during the run\n")
            << error;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tsv"});
    }
}

// ---------------------------------------------------------------------------
// Named temporary files, on a filesystem without unnamed ones
// ---------------------------------------------------------------------------

// A FUSE bind mount (bindfs) of a scratch folder, and the temporaries left
// in it.
class FuseMount : public attacks::FuseMount {
public:
    explicit FuseMount(const TempDir& dir) : attacks::FuseMount(dir.path()) {}
    [[nodiscard]] std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path())) {
            if (entry.path().filename().string().find(platform::kTemporaryMarker) != std::string::npos) {
                names.push_back(entry.path().string());
            }
        }
        return names;
    }
};

// The temporary files of `mount`, waited for up to a few seconds.
std::vector<std::string> awaitTemporaries(const FuseMount& mount) {
    for (int i = 0; i < 200; ++i) {
        std::vector<std::string> found = mount.temporaries();
        if (!found.empty()) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return {};
}

// Every signal whose default action ends the program removes the named
// temporary and then has that action: the status says the signal, and one
// that leaves a core still leaves it.
TEST(NamedTemporaries, ArePrivateUntilCompleteAndGoneAfterASignal) {
    TempDir dir;
    FuseMount mount(dir);
    NEED_FUSE(mount);
    writeFile(mount / "out.tsv", "old\n");
    ASSERT_EQ(::chmod((mount / "out.tsv").c_str(), 0644), 0);
    fs::create_directory(dir / "cores");
    // A core is looked for where the system writes it as a file in the
    // process's folder; a sanitizer turns cores off.
    const bool coresSeen = readFile("/proc/sys/kernel/core_pattern").starts_with("core") && !testing::kShadowMemory;
    for (const int signal : attacks::endingSignals()) {
        if (testing::caughtBySanitizer(signal)) {
            continue;
        }
        const std::string name = attacks::signalName(signal);
        const bool core = coresSeen && attacks::leavesACore(signal);
        const std::string cores = dir / "cores";
        attacks::HeldRun run(slowExport().input, mount / "out.tsv", [core, cores] {
            const rlimit limit{core ? RLIM_INFINITY : 0, core ? RLIM_INFINITY : 0};
            ::setrlimit(RLIMIT_CORE, &limit);
            if (::chdir(cores.c_str()) != 0) {
                ::_exit(126);
            }
        });
        const std::vector<std::string> temporaries = awaitTemporaries(mount);
        ASSERT_EQ(temporaries.size(), 1U) << name << ": no named temporary file while the run is under way";
        EXPECT_EQ(ownerOf(temporaries.front()).mode, 0600U) << "readable by others before it is complete";
        const int status = run.endWith(signal);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << name << " did not have its usual effect";
        if (core) {
            EXPECT_TRUE(WCOREDUMP(status)) << name << " left no core";
        }
        EXPECT_EQ(mount.temporaries(), std::vector<std::string>{}) << name << " left it behind";
        EXPECT_EQ(readFile(mount / "out.tsv"), "old\n");
        fs::remove_all(cores);
        fs::create_directory(cores);
    }
}

TEST(NamedTemporaries, GiveTheFinalModeWhenComplete) {
    TempDir dir;
    FuseMount mount(dir);
    NEED_FUSE(mount);
    writeFile(dir / "in.tsv", smallExport().input);
    writeFile(mount / "kept.tsv", "old\n");
    ASSERT_EQ(::chmod((mount / "kept.tsv").c_str(), 0640), 0);
    ProcessOptions options;
    options.beforeExec = [] { ::umask(022); };
    for (const auto& [name, mode] : {std::pair("new.tsv", 0644U), std::pair("kept.tsv", 0640U)}) {
        const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", "-o", mount / name}), options);
        EXPECT_TRUE(r.exitedWith(0)) << r.err;
        EXPECT_EQ(readFile(mount / name), smallExport().converted);
        EXPECT_EQ(ownerOf(mount / name).mode, mode) << name;
    }
    EXPECT_EQ(mount.temporaries(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Names, paths and the spool
// ---------------------------------------------------------------------------

// A name that would steer a terminal stays one line of plain text.
TEST(Messages, NamesWithControlCharactersAreQuoted) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    const std::string folder = dir / "bad\x1b[31m\nname";
    const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", "-o", folder + "/out.tsv"}));
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + (dir / "bad") +
                         "'$'\\033''[31m'$'\\n''name/out.tsv': " + "No such file or directory\n");
}

// Any path the system accepts works: the temporary file is named in its
// folder, not by a longer path.
TEST(Paths, LongestPathTheSystemAccepts) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    constexpr std::size_t kLength = 4086;
    std::string path = dir.path();
    while (kLength - path.size() > 250) {
        path += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << std::strerror(errno);
    }
    path += "/" + std::string(kLength - path.size() - 1, 'n');
    ASSERT_EQ(path.size(), kLength);
    const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", "-o", path}));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(readFile(path), smallExport().converted);
}

// The spool of an output written in place is named for its own errors.
TEST(Paths, SpoolProblemsNameTheSpoolFolder) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    writeFile(dir / "plain", "");
    for (const auto& [tmpdir, reason] :
         {std::pair("missing", "No such file or directory"), std::pair("plain", "Not a directory")}) {
        for (const char* output : {"/dev/null", "-"}) {
            const ProcessResult r =
                shell(dir, std::string("TMPDIR=") + (dir / tmpdir) + " @cli --no-table in.tsv -o " + output);
            EXPECT_TRUE(r.exitedWith(1));
            EXPECT_EQ(r.err,
                      "zemb-patch-cli: cannot make a temporary file in '" + (dir / tmpdir) + "': " + reason + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

}  // namespace
}  // namespace zemb::robustness
