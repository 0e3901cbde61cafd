// What an output may be read and run by: never more than its source allows.
// A new output gets the input's permission bits as a copy does, an existing
// one keeps its own and its ACL, setuid, setgid and sticky never reach the
// new content, and a folder's default ACL decides as it does for any new
// file. Tried on the real command line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support.hpp"

namespace zemb::robustness {
namespace {

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

ProcessOptions withUmask022() {
    ProcessOptions options;
    options.beforeExec = [] { ::umask(022); };
    return options;
}

// The ACL of `path` as getfacl shows it, without the comment lines; empty
// where the tools are missing.
std::string aclOf(const TempDir& dir, const std::string& path) {
    return shell(dir, "getfacl -c -- '" + path + "' 2>&1").out;
}

// Whether ACLs can be set in `dir`, or why not.
std::string whyNoAcls(const TempDir& dir) {
    if (::access("/usr/bin/setfacl", X_OK) != 0 || ::access("/usr/bin/getfacl", X_OK) != 0) {
        return "setfacl and getfacl are not installed (scripts/install-deps installs acl)";
    }
    writeFile(dir / "probe", "");
    const ProcessResult r = shell(dir, "setfacl -m u:0:r-- probe");
    std::filesystem::remove(dir / "probe");
    return r.exitedWith(0) ? std::string() : "this filesystem takes no ACLs: " + r.err;
}

TEST(OutputMode, NewOutputGetsTheInputsPermissionBitsLessTheUmask) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallGeneratedExport().input);
    struct Case {
        mode_t input;
        mode_t output;
    };
    // umask 022; setuid, setgid and sticky are dropped.
    for (const Case c : {Case{0600, 0600}, Case{0640, 0640}, Case{0664, 0644}, Case{0755, 0755}, Case{04755, 0755},
                         Case{02750, 0750}, Case{01644, 0644}, Case{0400, 0400}}) {
        ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), c.input), 0);
        std::filesystem::remove(dir / "out.tsv");
        const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", dir / "out.tsv"}), withUmask022());
        EXPECT_TRUE(r.exitedWith(0)) << std::oct << c.input << ": " << r.err;
        EXPECT_EQ(modeOf(dir / "out.tsv"), c.output) << "input mode " << std::oct << c.input;
        EXPECT_EQ(readFile(dir / "out.tsv"), smallGeneratedExport().converted);
    }
}

TEST(OutputMode, NewOutputFromStandardInputOrAFifoGetsTheUsualMode) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallGeneratedExport().input);
    ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // "-" is 0666 less the umask even when standard input is a file.
    for (const char* command : {"@cli --no-table - out.tsv < in.tsv", "cat in.tsv | @cli --no-table - out.tsv",
                                "cat in.tsv > fifo & @cli --no-table fifo out.tsv"}) {
        std::filesystem::remove(dir / "out.tsv");
        const ProcessResult r = shell(dir, command, withUmask022());
        EXPECT_TRUE(r.exitedWith(0)) << command << ": " << r.err;
        EXPECT_EQ(modeOf(dir / "out.tsv"), 0644U) << command;
    }
}

TEST(OutputMode, ExistingOutputKeepsItsBitsButNeverSetuidSetgidOrSticky) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallGeneratedExport().input);
    struct Case {
        mode_t before;
        mode_t after;
    };
    for (const Case c : {Case{0640, 0640}, Case{0600, 0600}, Case{04755, 0755}, Case{02775, 0775}, Case{06711, 0711},
                         Case{01666, 0666}}) {
        writeFile(dir / "out.tsv", "old\n");
        ASSERT_EQ(::chmod((dir / "out.tsv").c_str(), c.before), 0);
        const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", dir / "out.tsv"}), withUmask022());
        EXPECT_TRUE(r.exitedWith(0)) << std::oct << c.before << ": " << r.err;
        EXPECT_EQ(modeOf(dir / "out.tsv"), c.after) << "output mode " << std::oct << c.before;
        EXPECT_EQ(readFile(dir / "out.tsv"), smallGeneratedExport().converted);
    }
}

// An ACL that narrows what the mode bits would give (the group may read
// nothing, one named user may read) stays exactly as it was.
TEST(OutputAcl, ExistingOutputKeepsItsAcl) {
    TempDir dir;
    if (const std::string why = whyNoAcls(dir); !why.empty()) {
        GTEST_SKIP() << "skipped: " << why;
    }
    writeFile(dir / "in.tsv", smallGeneratedExport().input);
    for (const char* acl :
         {"u::rw-,u:0:r--,g::---,m::r--,o::---", "u::rw-,g::r--,g:0:rw-,m::rw-,o::r--", "u::rw-,g::---,o::---"}) {
        writeFile(dir / "out.tsv", "old\n");
        ASSERT_TRUE(shell(dir, std::string("setfacl --set ") + acl + " out.tsv").exitedWith(0)) << acl;
        const std::string before = aclOf(dir, "out.tsv");
        const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", dir / "out.tsv"}));
        EXPECT_TRUE(r.exitedWith(0)) << acl << ": " << r.err;
        EXPECT_EQ(aclOf(dir, "out.tsv"), before) << acl;
        EXPECT_EQ(readFile(dir / "out.tsv"), smallGeneratedExport().converted);
    }
}

// In a folder with a default ACL, a new output gets what the system gives
// any new file made with the same mode there: no chmod widens it.
TEST(OutputAcl, NewOutputInAFolderWithADefaultAclGetsWhatTheSystemGives) {
    TempDir dir;
    if (const std::string why = whyNoAcls(dir); !why.empty()) {
        GTEST_SKIP() << "skipped: " << why;
    }
    std::filesystem::create_directory(dir / "d");
    ASSERT_TRUE(shell(dir, "setfacl -d -m u::rwx,u:0:rw-,g::r-x,m::rwx,o::--- d").exitedWith(0));
    writeFile(dir / "in.tsv", smallGeneratedExport().input);
    struct Case {
        const char* command;
        mode_t made;  // the mode the program makes the file with
    };
    for (const Case c :
         {Case{"@cli --no-table - d/out.tsv < in.tsv", 0666}, Case{"@cli --no-table in.tsv d/out.tsv", 0640},
          Case{"@cli --no-table in.tsv d/out.tsv", 0600}}) {
        ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), c.made == 0666 ? 0600 : c.made), 0);
        std::filesystem::remove(dir / "d/out.tsv");
        std::filesystem::remove(dir / "d/reference");
        const int reference = ::open((dir / "d/reference").c_str(), O_CREAT | O_EXCL | O_WRONLY, c.made);
        ASSERT_GE(reference, 0) << std::strerror(errno);
        ::close(reference);
        const ProcessResult r = shell(dir, c.command, withUmask022());
        EXPECT_TRUE(r.exitedWith(0)) << c.command << ": " << r.err;
        EXPECT_EQ(aclOf(dir, "d/out.tsv"), aclOf(dir, "d/reference")) << c.command << std::oct << " " << c.made;
        EXPECT_EQ(modeOf(dir / "d/out.tsv"), modeOf(dir / "d/reference")) << c.command;
    }
    // The shell's ">" there: other users get nothing, as the default says.
    std::filesystem::remove(dir / "d/out.tsv");
    ASSERT_TRUE(shell(dir, "umask 022; @cli --no-table - d/out.tsv < in.tsv; : > d/shell").exitedWith(0));
    EXPECT_EQ(modeOf(dir / "d/out.tsv") & 07, 0U);
    EXPECT_EQ(aclOf(dir, "d/out.tsv"), aclOf(dir, "d/shell"));
}

// A FIFO or device in a shared folder whose name may be a hard link that
// someone else made is not written to.
TEST(SharedFolderLinks, FifoWithMoreThanOneLinkIsRefused) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallGeneratedExport().input);
    std::filesystem::create_directory(dir / "shared");
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::link((dir / "fifo").c_str(), (dir / "shared/out").c_str()), 0);
    ProcessOptions options;
    options.timeout = std::chrono::seconds(30);  // a FIFO opened by mistake would wait for a reader
    const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", dir / "shared/out"}), options);
    EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
    EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + (dir / "shared/out") +
                         "': refusing to write to a FIFO or device with more than one link in a shared folder\n");
    // Outside a shared folder the same FIFO is written as any FIFO.
    const ProcessResult elsewhere = shell(dir, "cat fifo > got & @cli --no-table in.tsv fifo; wait", options);
    EXPECT_TRUE(elsewhere.exitedWith(0)) << elsewhere.err;
    EXPECT_EQ(readFile(dir / "got"), smallGeneratedExport().converted);
}

// The folder's flush after the rename is part of success: when it fails, the
// output is in place but the run says it may not survive a crash. strace
// fails the flush of the output's folder only (-P: the calls on that path).
TEST(FolderFlush, FailureIsReportedAfterTheRename) {
    if (::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "skipped: strace is not installed (scripts/install-deps installs it)";
    }
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    writeFile(dir / "in.tsv", smallGeneratedExport().input);
    writeFile(dir / "out/out.tsv", "old\n");
    const std::string folder = std::filesystem::canonical(dir / "out").string();
    const ProcessResult r = runProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", folder, "-e",
                                        "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:error=EIO",
                                        ZEMB_CLI_PATH, "--no-table", dir / "in.tsv", folder + "/out.tsv"});
    if (r.err.find("ptrace") != std::string::npos) {
        GTEST_SKIP() << "skipped: strace cannot trace here: " << r.err;
    }
    EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
    EXPECT_EQ(r.err, "zemb-patch-cli: '" + folder +
                         "/out.tsv' was written but could not be made durable: " + "Input/output error\n");
    EXPECT_EQ(readFile(folder + "/out.tsv"), smallGeneratedExport().converted);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"out.tsv"}) << "a temporary file was left";
}

}  // namespace
}  // namespace zemb::robustness
