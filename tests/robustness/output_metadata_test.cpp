// What the metadata tests (metadata_test.cpp) leave out: a new output made
// from standard input (even when it is a file) or a FIFO gets 0666 less the
// umask; in a folder with a default ACL, a new output made with any mode gets
// what the system gives a new file made so there; a failed flush of the
// folder is reported. Tried on the real command line.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "attacks.hpp"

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

// The folder's flush after the rename is part of success: when it fails, the
// output is in place but the run says it may not survive a crash. strace
// fails the flush of the output's folder only (-P: the calls on that path).
TEST(FolderFlush, FailureIsReportedAfterTheRename) {
    NEED_STRACE();
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    writeFile(dir / "in.tsv", smallGeneratedExport().input);
    writeFile(dir / "out/out.tsv", "old\n");
    const std::string folder = std::filesystem::canonical(dir / "out").string();
    const ProcessResult r =
        runProgram(attacks::traced({"-f", "-qq", "-o", "/dev/null", "-P", folder, "-e", "trace=fsync,fdatasync", "-e",
                                    "inject=fsync,fdatasync:error=EIO"},
                                   {ZEMB_CLI_PATH, "--no-table", dir / "in.tsv", folder + "/out.tsv"}));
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
