// INPUT under the rules of OUTPUT: links in shared folders, links of /proc
// that name an object rather than a path, and names on the way to INPUT and
// OUTPUT that change while the path is looked up. Root's runs of the real
// binary against another local user ("nobody").
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "attacks.hpp"
#include "named_case.hpp"

namespace zemb::robustness {
namespace {

using attacks::User;

constexpr const char* kForeignLink = "refusing to follow a link that another user owns in a shared folder";
constexpr const char* kChanged = "the file was changed by someone else during the run";

const GeneratedExport& secretExport() {
    static const GeneratedExport e = generateExport(40, "SECRET");
    return e;
}

// shared/: sticky and writable by all, as /tmp is; private/: root's own,
// with a root-only export.
struct Scratch {
    TempDir dir;
    User other;

    explicit Scratch(User user) : other(user) {
        fs::create_directory(dir / "shared");
        EXPECT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
        fs::create_directory(dir / "private");
        EXPECT_EQ(::chmod((dir / "private").c_str(), 0700), 0);
        writeFile(dir / "private/export.tsv", secretExport().input);
        EXPECT_EQ(::chmod((dir / "private/export.tsv").c_str(), 0600), 0);
    }
    void theirLink(const std::string& target, const std::string& at) const {
        fs::create_symlink(target, dir / at);
        EXPECT_EQ(::lchown((dir / at).c_str(), other.uid, other.gid), 0);
    }
};

struct InputCase : testing::NamedCase<InputCase> {
    std::function<void(const Scratch&)> setUp;
    const char* input;   // relative to the scratch folder
    const char* output;  // relative to the scratch folder; nullptr: the default beside INPUT
    bool refused;
};

class SharedFolderInputs : public ::testing::TestWithParam<InputCase> {};

TEST_P(SharedFolderInputs, FollowOnlyLinksOfTheCallerOrTheFolderOwner) {
    NEED_OTHER_USER(user);
    const InputCase& c = GetParam();
    Scratch s(*user);
    c.setUp(s);
    const std::string input = s.dir / c.input;
    std::vector<std::string> args{"--no-table", input};
    if (c.output != nullptr) {
        args.insert(args.end(), {"-o", s.dir / c.output});
    }
    const auto before = attacks::allNames(s.dir.path());
    // A link followed by mistake to /dev/zero must not take the machine's
    // memory (the timeout bounds it where no limit on the address space can
    // be set: under a sanitizer).
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    if (!testing::kShadowMemory) {
        options.beforeExec = [] {
            const rlimit memory{std::size_t{512} << 20, std::size_t{512} << 20};
            ::setrlimit(RLIMIT_AS, &memory);
        };
    }
    const ProcessResult r = runProgram(cli(args), options);
    if (c.refused) {
        EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
        EXPECT_EQ(r.err, "zemb-patch-cli: cannot read '" + input + "': " + kForeignLink + "\n");
        EXPECT_EQ(attacks::allNames(s.dir.path()), before) << "a file was made";
        EXPECT_EQ(r.out, "");
    } else {
        EXPECT_TRUE(r.exitedWith(0)) << r.err;
        const std::string output = c.output != nullptr ? s.dir / c.output : patch::convertedPathFor(input);
        EXPECT_EQ(readFile(output), secretExport().converted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFolderInputs,
    ::testing::Values(
        InputCase{"TheirLinkToARootOnlyExport",
                  [](const Scratch& s) { s.theirLink(s.dir / "private/export.tsv", "shared/export.tsv"); },
                  "shared/export.tsv", nullptr, true},
        InputCase{"TheirLinkWithAnOutputElsewhere",
                  [](const Scratch& s) { s.theirLink(s.dir / "private/export.tsv", "shared/export.tsv"); },
                  "shared/export.tsv", "private/out.tsv", true},
        InputCase{"TheirLinkToDevZero", [](const Scratch& s) { s.theirLink("/dev/zero", "shared/export.tsv"); },
                  "shared/export.tsv", "private/out.tsv", true},
        InputCase{"TheirLinkOnTheWay", [](const Scratch& s) { s.theirLink(s.dir / "private", "shared/way"); },
                  "shared/way/export.tsv", "private/out.tsv", true},
        InputCase{"OwnLinkIsFollowed",
                  [](const Scratch& s) { fs::create_symlink(s.dir / "private/export.tsv", s.dir / "shared/mine.tsv"); },
                  "shared/mine.tsv", "private/out.tsv", false},
        InputCase{"LinkOfTheFolderOwnerIsFollowed",
                  [](const Scratch& s) {
                      // The other user's own shared folder: their link there
                      // is theirs to offer, as the system's rule says.
                      fs::create_directory(s.dir / "shared/theirs");
                      EXPECT_EQ(::chmod((s.dir / "shared/theirs").c_str(), 01777), 0);
                      EXPECT_EQ(::chown((s.dir / "shared/theirs").c_str(), s.other.uid, s.other.gid), 0);
                      writeFile(s.dir / "shared/their.tsv", secretExport().input);
                      s.theirLink(s.dir / "shared/their.tsv", "shared/theirs/export.tsv");
                  },
                  "shared/theirs/export.tsv", "private/out.tsv", false},
        InputCase{"TheirLinkInAFolderThatIsNotShared",
                  [](const Scratch& s) {
                      fs::create_directory(s.dir / "plain");
                      s.theirLink(s.dir / "private/export.tsv", "plain/export.tsv");
                  },
                  "plain/export.tsv", "private/out.tsv", false},
        InputCase{"TheirFileIsRead",
                  [](const Scratch& s) {
                      // Their own file, no link: what they wrote is theirs to offer.
                      writeFile(s.dir / "shared/plain.tsv", secretExport().input);
                      EXPECT_EQ(::chown((s.dir / "shared/plain.tsv").c_str(), s.other.uid, s.other.gid), 0);
                  },
                  "shared/plain.tsv", "private/out.tsv", false}),
    testing::caseName);

// ---------------------------------------------------------------------------
// /proc/PID/root: the root of another mount namespace
// ---------------------------------------------------------------------------

// The container's files, not the host's files of the same names.
TEST(ProcLinks, RootOfAnotherMountNamespaceIsThatNamespacesRoot) {
    if (!kUnnamedTemporaries) {
        GTEST_SKIP() << "skipped: the portable build follows links by their text, /proc's as well";
    }
    TempDir dir;
    const std::string inside = dir / "inside";
    const attacks::Container container(inside);
    if (!container.unusable().empty()) {
        GTEST_SKIP() << "skipped: " << container.unusable();
    }
    const GeneratedExport host = generateExport(10, "HOST");
    const GeneratedExport theirs = generateExport(12, "CONTAINER");
    writeFile(inside + "/in.tsv", host.input);  // on the host, under the mount point
    writeFile(container.root() + inside + "/in.tsv", theirs.input);

    const std::string input = container.root() + inside + "/in.tsv";
    const std::string output = container.root() + inside + "/out.tsv";
    const ProcessResult r = runProgram(cli({"--no-table", input, "-o", output}));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(attacks::allNames(inside), std::vector<std::string>{"in.tsv"}) << "the host's folder was written";
    ASSERT_TRUE(fs::exists(output)) << "the container's file was not written";
    EXPECT_EQ(readFile(output), theirs.converted);
    EXPECT_EQ(readFile(inside + "/in.tsv"), host.input);

    // The same through the namespace's working folder, and replacing an
    // output that exists in both.
    writeFile(inside + "/out.tsv", "host's own\n");
    const ProcessResult again = runProgram(cli({"--no-table", input, "-o", output}));
    EXPECT_TRUE(again.exitedWith(0)) << again.err;
    EXPECT_EQ(readFile(inside + "/out.tsv"), "host's own\n");
    EXPECT_EQ(readFile(output), theirs.converted);
}

// ---------------------------------------------------------------------------
// Names that change while the path is looked up
// ---------------------------------------------------------------------------

// Swaps two names, back and forth, each swap one step (renameat2's
// exchange), until stopped: as fast as it can, or with a pause after each.
class Swapper {
public:
    Swapper(std::string a, std::string b, std::chrono::microseconds pause)
        : a_(std::move(a)), b_(std::move(b)), pause_(pause) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
                if (pause_.count() > 0) {
                    std::this_thread::sleep_for(pause_);
                }
            }
        });
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    ~Swapper() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::string a_;
    std::string b_;
    std::chrono::microseconds pause_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct RaceCase : testing::NamedCase<RaceCase> {
    // Makes the names in the scratch folder; returns INPUT and OUTPUT.
    std::function<std::pair<std::string, std::string>(const TempDir&)> setUp;
    std::vector<std::pair<std::string, std::string>> swapped;  // pairs of names in the scratch folder
    std::chrono::microseconds pause;                           // after each swap
    bool traced;                                               // each run's file system calls slowed down by strace
    int runs;
};

class Races : public ::testing::TestWithParam<RaceCase> {};

// Names on the way to INPUT and OUTPUT swapped while runs walk them, every
// path valid at every moment: a run either goes through, or says that the
// file changed, never a raw system error.
TEST_P(Races, NamesSwappedDuringTheLookUpAreReportedAsChanged) {
    const RaceCase& c = GetParam();
    if (c.traced) {
        NEED_STRACE();
    }
    TempDir dir;
    const auto [input, output] = c.setUp(dir);
    for (const auto& [a, b] : c.swapped) {
        // Swapped there and back, so that a filesystem that cannot swap
        // names is a failure, not a test that swaps nothing.
        ASSERT_EQ(::renameat2(AT_FDCWD, (dir / a).c_str(), AT_FDCWD, (dir / b).c_str(), RENAME_EXCHANGE), 0)
            << "this filesystem cannot swap names in one step: " << std::strerror(errno);
        ASSERT_EQ(::renameat2(AT_FDCWD, (dir / a).c_str(), AT_FDCWD, (dir / b).c_str(), RENAME_EXCHANGE), 0);
    }
    std::vector<std::unique_ptr<Swapper>> swappers;
    for (const auto& [a, b] : c.swapped) {
        swappers.push_back(std::make_unique<Swapper>(dir / a, dir / b, c.pause));
    }
    int changed = 0;
    for (int run = 0; run < c.runs; ++run) {
        const ProcessResult r =
            runProgram(c.traced ? attacks::traced({"-f", "-o", "/dev/null", "-e", "trace=%file,%desc", "-e",
                                                   "inject=%file:delay_exit=3000"},
                                                  {ZEMB_CLI_PATH, "--no-table", input, "-o", output})
                                : cli({"--no-table", input, "-o", output}));
        if (r.exitedWith(0)) {
            continue;
        }
        EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
        const bool reading = r.err.starts_with("zemb-patch-cli: cannot read");
        const std::string expected = "zemb-patch-cli: cannot " +
                                     std::string(reading ? "read '" + input : "write '" + output) + "': " + kChanged +
                                     "\n";
        EXPECT_EQ(r.err, expected) << "run " << run;
        ++changed;
    }
    std::cout << "[          ] runs that found a name changed: " << changed << " of " << c.runs << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Races,
    ::testing::Values(
        // A folder on the way and a link to another like it trade places
        // between the steps of the look-up, which strace slows down.
        RaceCase{"FolderOnTheWayUnderStrace",
                 [](const TempDir& dir) {
                     for (const char* folder : {"one", "two"}) {
                         fs::create_directory(dir / folder);
                         writeFile(dir / (std::string(folder) + "/in.tsv"), smallGeneratedExport().input);
                         fs::create_directory(dir / (std::string(folder) + "/deeper"));
                     }
                     fs::create_symlink(dir / "two", dir / "way");
                     return std::pair(dir / "way/in.tsv", dir / "way/deeper/../out.tsv");
                 },
                 {{"one", "way"}},
                 std::chrono::microseconds(300),
                 true,
                 24},
        // The input's folder, and the input itself, swapped as fast as they
        // go with links to others just like them, while untraced runs walk
        // them.
        RaceCase{"FolderAndInputAtFullSpeed",
                 [](const TempDir& dir) {
                     for (const char* folder : {"a", "b"}) {
                         fs::create_directory(dir / folder);
                         writeFile(dir / (std::string(folder) + "/in.tsv"), smallGeneratedExport().input);
                         writeFile(dir / (std::string(folder) + "/real.tsv"), smallGeneratedExport().input);
                         fs::create_symlink("real.tsv", dir / (std::string(folder) + "/link.tsv"));
                     }
                     fs::create_symlink(dir / "b", dir / "way");
                     return std::pair(dir / "a/in.tsv", dir / "a/out.tsv");
                 },
                 {{"a", "way"}, {"a/in.tsv", "a/link.tsv"}},
                 std::chrono::microseconds(0),
                 false,
                 150}),
    testing::caseName);

}  // namespace
}  // namespace zemb::robustness
