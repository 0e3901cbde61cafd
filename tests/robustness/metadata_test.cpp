// What an output may be read and run by: never more than its source. A new
// output takes the input's permission bits (from standard input or a FIFO,
// 0666), less the umask, and a regular input's group, where the caller may
// set it, and ACL; where the group cannot be carried, its group and others
// get no more than the input gives both; setuid, setgid and sticky bits
// never reach new content; an existing output's ACL is kept; in a folder
// with a default ACL, a new output gets what the system gives a new file
// made so there.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <tuple>

#include "attacks.hpp"

namespace zemb::robustness {
namespace {

const GeneratedExport& smallExport() {
    return smallGeneratedExport();
}

ProcessOptions withUmask(mode_t mask) {
    ProcessOptions options;
    options.beforeExec = [mask] { ::umask(mask); };
    return options;
}

// A new output gets the input's permission bits less the umask, as cp gives
// a new file; from standard input ("-", even when it is a file), a pipe or a
// FIFO, 0666 less the umask.
TEST(NewOutputMode, FollowsTheInputLessTheUmask) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        for (const mode_t input :
             {mode_t{0600}, mode_t{0640}, mode_t{0644}, mode_t{0660}, mode_t{0755}, mode_t{0400}}) {
            writeFile(dir / "in.tsv", smallExport().input);
            ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), input), 0);
            // The progress line wraps the files the run sees: the mode must
            // come through that too.
            for (const char* progress : {"--no-progress", "--progress"}) {
                fs::remove(dir / "out.tsv");
                const ProcessResult r =
                    runProgram(cli({"--no-table", progress, dir / "in.tsv", "-o", dir / "out.tsv"}), withUmask(mask));
                ASSERT_TRUE(r.exitedWith(0)) << r.err;
                EXPECT_EQ(attacks::modeOf(dir / "out.tsv"), attacks::octal(input & ~mask))
                    << "input " << std::oct << input << ", umask " << mask << ", " << progress;
            }
        }
        // Standard input, a file as well, and a FIFO: 0666 less the umask,
        // whatever the mode of the file behind them.
        ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), 0600), 0);
        for (const char* command :
             {"@cli --no-table - -o out.tsv < in.tsv", "cat in.tsv | @cli --no-table - -o out.tsv",
              "cat in.tsv > fifo & @cli --no-table fifo -o out.tsv"}) {
            fs::remove(dir / "out.tsv");
            const ProcessResult r = shell(dir, command, withUmask(mask));
            ASSERT_TRUE(r.exitedWith(0)) << command << ": " << r.err;
            EXPECT_EQ(attacks::modeOf(dir / "out.tsv"), attacks::octal(0666 & ~mask))
                << command << ", umask " << std::oct << mask;
        }
    }
}

// Setuid, setgid and sticky bits reach neither a new output nor the new
// content of an existing one. Root's own setuid program, hard-linked under
// the output's name in a shared folder, keeps its content; the output is
// plain.
TEST(SpecialBits, NeverReachNewContent) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    fs::create_directory(dir / "shared");
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    for (const mode_t special : {mode_t{04000}, mode_t{02000}, mode_t{01000}, mode_t{06000}}) {
        // An existing output with the bit, and a second name for it.
        writeFile(dir / "program", "#!/bin/sh\necho privileged\n");
        ASSERT_EQ(::chmod((dir / "program").c_str(), special | 0755), 0);
        fs::remove(dir / "shared/out.tsv");
        ASSERT_EQ(::link((dir / "program").c_str(), (dir / "shared/out.tsv").c_str()), 0) << std::strerror(errno);
        const ProcessResult r =
            runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "shared/out.tsv"}), withUmask(022));
        EXPECT_TRUE(r.exitedWith(0)) << r.err;
        EXPECT_EQ(readFile(dir / "shared/out.tsv"), smallExport().converted);
        EXPECT_EQ(attacks::modeOf(dir / "shared/out.tsv"), "0755")
            << "existing output of mode " << std::oct << (special | 0755);
        EXPECT_EQ(readFile(dir / "program"), "#!/bin/sh\necho privileged\n");

        // A new output from an input with the bit.
        ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), special | 0644), 0);
        fs::remove(dir / "new.tsv");
        const ProcessResult fresh =
            runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "new.tsv"}), withUmask(022));
        EXPECT_TRUE(fresh.exitedWith(0)) << fresh.err;
        EXPECT_EQ(attacks::modeOf(dir / "new.tsv"), "0644") << "input of mode " << std::oct << (special | 0644);
        ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), 0644), 0);
    }
}

// An existing output's ACL goes to the new content: a group that was denied
// stays denied.
TEST(Acls, ExistingOutputKeepsItsAcl) {
#ifdef ZEMB_PORTABLE_FILES
    GTEST_SKIP() << "skipped: the portable build copies no ACLs (it leaves out the calls beyond POSIX)";
#endif
    TempDir dir;
    if (const std::string why = attacks::aclsUnusable(dir.path()); !why.empty()) {
        GTEST_SKIP() << "skipped: " << why;
    }
    writeFile(dir / "in.tsv", smallExport().input);
    const std::vector<std::string> acls{
        "u::rw-,g::---,o::---,u:nobody:r--,m::r--",
        "u::rw-,g::r--,o::---,g:daemon:rw-,m::rw-",
        "u::rw-,g::---,o::r--,u:daemon:r--,g:bin:---,m::r--",
    };
    for (const std::string& acl : acls) {
        writeFile(dir / "out.tsv", "old\n");
        const ProcessResult set = runProgram({"/usr/bin/setfacl", "--set", acl, dir / "out.tsv"});
        ASSERT_TRUE(set.exitedWith(0)) << set.err;
        const std::string before = attacks::aclOf(dir / "out.tsv");
        const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "out.tsv"}));
        EXPECT_TRUE(r.exitedWith(0)) << r.err;
        EXPECT_EQ(readFile(dir / "out.tsv"), smallExport().converted);
        EXPECT_EQ(attacks::aclOf(dir / "out.tsv"), before) << acl;
    }
}

// In a folder with a default ACL, a new output gets what the system gives a
// new file made there with the same mode (the input's, or 0666 from standard
// input): never wider, as no chmod widens it.
TEST(Acls, NewOutputGetsTheFoldersDefaultAcl) {
    TempDir dir;
    if (const std::string why = attacks::aclsUnusable(dir.path()); !why.empty()) {
        GTEST_SKIP() << "skipped: " << why;
    }
    writeFile(dir / "in.tsv", smallExport().input);
    fs::create_directory(dir / "acl");
    const auto setDefaults = [&](const char* defaults) {
        const ProcessResult set = runProgram({"/usr/bin/setfacl", "-d", "--set", defaults, dir / "acl"});
        EXPECT_TRUE(set.exitedWith(0)) << defaults << ": " << set.err;
        return set.exitedWith(0);
    };
    constexpr const char* kNamedEntries = "u::rwx,u:0:rw-,g::r-x,m::rwx,o::---";
    struct Case {
        const char* defaults;
        const char* command;
        mode_t input;  // in.tsv's mode
        mode_t made;   // the mode the program makes the file with
    };
    for (const Case& c : {
             Case{"u::rwx,g::r-x,o::---", "@cli --no-table in.tsv -o acl/out.tsv", 0644, 0644},
             Case{"u::rw-,g::---,o::---,u:nobody:r--,m::r--", "@cli --no-table in.tsv -o acl/out.tsv", 0644, 0644},
             Case{"u::rwx,g::rwx,o::r-x,g:daemon:r--,m::rwx", "@cli --no-table in.tsv -o acl/out.tsv", 0644, 0644},
             Case{kNamedEntries, "@cli --no-table - -o acl/out.tsv < in.tsv", 0600, 0666},
             Case{kNamedEntries, "@cli --no-table in.tsv -o acl/out.tsv", 0640, 0640},
             Case{kNamedEntries, "@cli --no-table in.tsv -o acl/out.tsv", 0600, 0600},
         }) {
        ASSERT_TRUE(setDefaults(c.defaults));
        ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), c.input), 0);
        // What the system gives: a file made there with that mode.
        fs::remove(dir / "acl/made");
        const int made = ::open((dir / "acl/made").c_str(), O_WRONLY | O_CREAT | O_EXCL, c.made);
        ASSERT_GE(made, 0) << std::strerror(errno);
        ::close(made);
        fs::remove(dir / "acl/out.tsv");
        const ProcessResult r = shell(dir, c.command, withUmask(022));
        EXPECT_TRUE(r.exitedWith(0)) << c.command << ": " << r.err;
        EXPECT_EQ(attacks::aclOf(dir / "acl/out.tsv"), attacks::aclOf(dir / "acl/made"))
            << c.defaults << ", " << c.command << ", made " << std::oct << c.made;
        EXPECT_EQ(attacks::modeOf(dir / "acl/out.tsv"), attacks::modeOf(dir / "acl/made"))
            << c.defaults << ", " << c.command;
    }
    // The case reported: other::--- by default. Others get nothing from the
    // new output, as from the shell's `>` there, which gives the same ACL.
    ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), 0644), 0);
    for (const auto& [defaults, command] : {std::pair("u::rw-,g::r--,o::---", "@cli --no-table in.tsv -o acl/out.tsv"),
                                            std::pair(kNamedEntries, "@cli --no-table - -o acl/out.tsv < in.tsv")}) {
        ASSERT_TRUE(setDefaults(defaults));
        fs::remove(dir / "acl/out.tsv");
        fs::remove(dir / "acl/shell");
        ASSERT_TRUE(shell(dir, command, withUmask(022)).exitedWith(0)) << command;
        ASSERT_TRUE(shell(dir, ": > acl/shell", withUmask(022)).exitedWith(0));
        EXPECT_TRUE(attacks::modeOf(dir / "acl/out.tsv").ends_with("0"))
            << defaults << ", " << command << ": others may use the new output";
        EXPECT_EQ(attacks::aclOf(dir / "acl/out.tsv"), attacks::aclOf(dir / "acl/shell"))
            << defaults << ", " << command;
    }
}

// ---------------------------------------------------------------------------
// The input's group and ACL
// ---------------------------------------------------------------------------

struct Carried {
    gid_t gid;
    mode_t mode;
};

Carried carriedOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {info.st_gid, info.st_mode & 07777};
}

std::optional<attacks::User> userNamed(const char* name) {
    const passwd* entry = ::getpwnam(name);
    return entry == nullptr ? std::nullopt : std::optional(attacks::User{entry->pw_uid, entry->pw_gid});
}

// What the input keeps from a user, a new output keeps from them too: its
// group (nobody is in nogroup, which a 0604 input gives nothing) or, below,
// a named entry of its ACL. Root may give the output any group: it gets the
// input's, also in a setgid folder, whose group would otherwise be given.
TEST(CarriedAccess, NewOutputDeniesWhomTheInputsGroupDenied) {
    NEED_OTHER_USER(nobody);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::optional<attacks::User> daemon = userNamed("daemon");
    if (!daemon || daemon->gid == nobody->gid) {
        GTEST_SKIP() << "skipped: needs a user daemon outside nobody's group";
    }
    fs::create_directory(dir / "setgid");
    ASSERT_EQ(::chown((dir / "setgid").c_str(), 0, daemon->gid), 0);
    ASSERT_EQ(::chmod((dir / "setgid").c_str(), 02775), 0);
    struct Case {
        const char* what;
        mode_t mode;
        gid_t group;
        const char* output;
        bool nobodyReads;  // as the input lets them
        bool daemonReads;
    };
    for (const Case& c : {
             Case{"0644 root:root", 0644, 0, "out.tsv", true, true},
             Case{"0604 of nobody's group", 0604, nobody->gid, "out.tsv", false, true},
             Case{"0640 root:root in a setgid folder", 0640, 0, "setgid/out.tsv", false, false},
         }) {
        writeFile(dir / "in.tsv", smallExport().input);
        ASSERT_EQ(::chown((dir / "in.tsv").c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), c.mode), 0);
        ASSERT_EQ(attacks::opensAs(*nobody, dir / "in.tsv"), c.nobodyReads) << c.what;
        ASSERT_EQ(attacks::opensAs(*daemon, dir / "in.tsv"), c.daemonReads) << c.what;
        fs::remove(dir / c.output);
        const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / c.output}), withUmask(022));
        ASSERT_TRUE(r.exitedWith(0)) << c.what << ": " << r.err;
        EXPECT_EQ(readFile(dir / c.output), smallExport().converted);
        const Carried out = carriedOf(dir / c.output);
        EXPECT_EQ(out.gid, c.group) << c.what;
        EXPECT_EQ(attacks::octal(out.mode), attacks::octal(c.mode)) << c.what;
        EXPECT_EQ(attacks::opensAs(*nobody, dir / c.output), c.nobodyReads) << c.what;
        EXPECT_EQ(attacks::opensAs(*daemon, dir / c.output), c.daemonReads) << c.what;
    }
}

// An input whose ACL denies nobody by name gives a new output that ACL
// (masked by the umask, as the mode is), so nobody is denied there too.
TEST(CarriedAccess, NewOutputKeepsTheInputsAcl) {
#ifdef ZEMB_PORTABLE_FILES
    GTEST_SKIP() << "skipped: the portable build copies no ACLs (it leaves out the calls beyond POSIX)";
#endif
    NEED_OTHER_USER(nobody);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    if (const std::string why = attacks::aclsUnusable(dir.path()); !why.empty()) {
        GTEST_SKIP() << "skipped: " << why;
    }
    writeFile(dir / "in.tsv", smallExport().input);
    for (const auto& [acl, umask, expected] : {
             std::tuple("u::rw-,u:nobody:---,g::r--,m::r--,o::r--", mode_t{022},
                        "u::rw-,u:nobody:---,g::r--,m::r--,o::r--"),
             std::tuple("u::rw-,u:nobody:---,g::rw-,m::rw-,o::r--", mode_t{027},
                        "u::rw-,u:nobody:---,g::rw-,m::r--,o::---"),
         }) {
        ASSERT_TRUE(runProgram({"/usr/bin/setfacl", "--set", acl, dir / "in.tsv"}).exitedWith(0));
        fs::remove(dir / "out.tsv");
        const ProcessResult r =
            runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "out.tsv"}), withUmask(umask));
        ASSERT_TRUE(r.exitedWith(0)) << r.err;
        EXPECT_EQ(readFile(dir / "out.tsv"), smallExport().converted);
        writeFile(dir / "expected", "");
        ASSERT_TRUE(runProgram({"/usr/bin/setfacl", "--set", expected, dir / "expected"}).exitedWith(0));
        EXPECT_EQ(attacks::aclOf(dir / "out.tsv"), attacks::aclOf(dir / "expected")) << acl;
        EXPECT_FALSE(attacks::opensAs(*nobody, dir / "out.tsv")) << acl;
    }
}

// A caller who may not give the output the input's group (nobody, outside
// daemon) gives its group and others no more than the input gives both: its
// own group or the folder's may hold users the input's kept out, and the
// input's group falls among the others. A group it belongs to it gives.
TEST(CarriedAccess, GroupTheCallerCannotSetNarrowsTheOutput) {
    NEED_OTHER_USER(nobody);
    const std::optional<attacks::User> daemon = userNamed("daemon");
    if (!daemon || daemon->gid == nobody->gid) {
        GTEST_SKIP() << "skipped: needs a user daemon outside nobody's group";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    fs::create_directory(dir / "mine");
    ASSERT_EQ(::chown((dir / "mine").c_str(), nobody->uid, nobody->gid), 0);
    fs::create_directory(dir / "setgid");
    ASSERT_EQ(::chown((dir / "setgid").c_str(), nobody->uid, daemon->gid), 0);
    ASSERT_EQ(::chmod((dir / "setgid").c_str(), 02775), 0);
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        const char* output;
        gid_t outGroup;
        mode_t outMode;
        bool daemonReads;
    };
    for (const Case& c : {
             // daemon's members are kept out; as "other" they would read.
             Case{"root:daemon 0604", 0, daemon->gid, 0604, "mine/out.tsv", nobody->gid, 0600, false},
             // The group and others may both read it: nothing to narrow.
             Case{"root:root 0644", 0, 0, 0644, "mine/out.tsv", nobody->gid, 0644, true},
             // nobody's own group, which the setgid folder would replace.
             Case{"nobody:nogroup 0640 in a setgid folder", nobody->uid, nobody->gid, 0640, "setgid/out.tsv",
                  nobody->gid, 0640, false},
         }) {
        writeFile(dir / "in.tsv", smallExport().input);
        ASSERT_EQ(::chown((dir / "in.tsv").c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), c.mode), 0);
        fs::remove(dir / c.output);
        const ProcessResult r =
            runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / c.output}), attacks::asUser(*nobody));
        ASSERT_TRUE(r.exitedWith(0)) << c.what << ": " << r.err;
        EXPECT_EQ(readFile(dir / c.output), smallExport().converted);
        const Carried out = carriedOf(dir / c.output);
        EXPECT_EQ(out.gid, c.outGroup) << c.what;
        EXPECT_EQ(attacks::octal(out.mode), attacks::octal(c.outMode)) << c.what;
        EXPECT_EQ(attacks::opensAs(*daemon, dir / c.output), c.daemonReads) << c.what;
    }
}

// ---------------------------------------------------------------------------
// The order of the final metadata
// ---------------------------------------------------------------------------

struct RaceCount {
    long seen = 0;    // opens tried on a temporary that was there
    long opened = 0;  // of them, opens that succeeded
};

// `user` trying, as fast as it can, to open every temporary file in
// `folder`, until `stop` has something to read or some seconds have passed.
RaceCount raceAs(const attacks::User& user, const std::string& folder, int stop) {
    int counts[2];
    if (::pipe(counts) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        attacks::becomeUser(user);
        RaceCount count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pollfd stopped{stop, POLLIN, 0};
        while (::poll(&stopped, 1, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
            DIR* entries = ::opendir(folder.c_str());
            if (entries == nullptr) {
                ::_exit(125);
            }
            while (const dirent* entry = ::readdir(entries)) {
                if (std::strstr(entry->d_name, platform::kTemporaryMarker) == nullptr) {
                    continue;
                }
                const int fd = ::openat(::dirfd(entries), entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
                if (fd >= 0 || errno != ENOENT) {
                    ++count.seen;
                }
                if (fd >= 0) {
                    ++count.opened;  // and kept: it could read all there is
                }
            }
            ::closedir(entries);
        }
        (void)!::write(counts[1], &count, sizeof count);
        ::_exit(0);
    }
    ::close(counts[1]);
    RaceCount count;
    const std::string got = testing::readAll(counts[0]);
    ::close(counts[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got.size() != sizeof count || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the racing reader could not look at " + folder);
    }
    std::memcpy(&count, got.data(), sizeof count);
    return count;
}

// Where there are no unnamed files, the temporary is private (0600) until
// its content, owner, group, ACL and mode are all final, each step opening
// it to no one a later one keeps out: nobody, racing to open it while strace
// draws out each step, never does. Its group (nogroup) is denied by the
// existing output's ACL; a new output's input denies nobody by name. The
// reader looks at the mounted folder itself, whose filesystem keeps ACLs.
TEST(MetadataOrder, NamedTemporaryIsNeverOpenedByWhomItsEndKeepsOut) {
#ifdef ZEMB_PORTABLE_FILES
    GTEST_SKIP() << "skipped: the portable build copies no ACLs (it leaves out the calls beyond POSIX)";
#endif
    NEED_OTHER_USER(nobody);
    NEED_STRACE();
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    attacks::FuseMount mount(dir.path());
    NEED_FUSE(mount);
    if (const std::string why = attacks::aclsUnusable(mount.realPath()); !why.empty()) {
        GTEST_SKIP() << "skipped: " << why;
    }
    writeFile(dir / "in.tsv", smallExport().input);
    ASSERT_TRUE(runProgram({"/usr/bin/setfacl", "--set", "u::rw-,u:nobody:---,g::r--,m::r--,o::r--", dir / "in.tsv"})
                    .exitedWith(0));
    // Each step of the final metadata drawn out, so a window between two
    // is one the reader cannot miss.
    const std::string steps = "fchown,fchmod,fsetxattr";
    const std::vector<std::string> options{"-f",
                                           "-qq",
                                           "--seccomp-bpf",
                                           "-o",
                                           "/dev/null",
                                           "-e",
                                           "trace=" + steps,
                                           "-e",
                                           "inject=" + steps + ":delay_exit=50000"};
    constexpr int kRuns = 3;
    for (const bool existing : {true, false}) {
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        std::optional<RaceCount> count;
        std::thread reader([&] { count = raceAs(*nobody, mount.realPath(), stop[0]); });
        for (int run = 0; run < kRuns; ++run) {
            fs::remove(mount / "out.tsv");
            if (existing) {
                writeFile(mount / "out.tsv", "old\n");
                EXPECT_EQ(::chown((mount / "out.tsv").c_str(), 0, nobody->gid), 0);
                EXPECT_TRUE(runProgram({"/usr/bin/setfacl", "--set", "u::rw-,g::---,u:daemon:r--,m::r--,o::---",
                                        mount / "out.tsv"})
                                .exitedWith(0));
            }
            const ProcessResult r =
                runProgram(attacks::traced(options, cli({"--no-table", dir / "in.tsv", "-o", mount / "out.tsv"})));
            EXPECT_TRUE(r.exitedWith(0)) << r.err;
            EXPECT_EQ(readFile(mount / "out.tsv"), smallExport().converted);
        }
        ASSERT_EQ(::write(stop[1], "x", 1), 1);
        reader.join();
        ::close(stop[0]);
        ::close(stop[1]);
        ASSERT_TRUE(count);
        const char* what = existing ? "replacing an output with an ACL" : "a new output";
        EXPECT_GT(count->seen, 0) << what << ": the reader never saw a temporary, so it raced nothing";
        EXPECT_EQ(count->opened, 0) << what << ": nobody opened a temporary " << count->opened << " times in "
                                    << count->seen;
        EXPECT_FALSE(attacks::opensAs(*nobody, mount.realPath() + "/out.tsv")) << what;
    }
}

}  // namespace
}  // namespace zemb::robustness
