// What an output may be read and run by: never more than its source. A new
// output takes the input's permission bits; setuid, setgid and sticky bits
// never reach new content; an existing output's ACL is kept; a folder's
// default ACL is what a new output gets there.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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
// a new file; from a pipe, 0666 less the umask.
TEST(NewOutputMode, FollowsTheInputLessTheUmask) {
    TempDir dir;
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
                    runProgram(cli({"--no-table", progress, dir / "in.tsv", dir / "out.tsv"}), withUmask(mask));
                ASSERT_TRUE(r.exitedWith(0)) << r.err;
                EXPECT_EQ(attacks::modeOf(dir / "out.tsv"), attacks::octal(input & ~mask))
                    << "input " << std::oct << input << ", umask " << mask << ", " << progress;
            }
        }
        // Standard input from a pipe and a FIFO: 0666 less the umask.
        fs::remove(dir / "out.tsv");
        ProcessOptions options = withUmask(mask);
        options.workingDirectory = dir.path();
        const ProcessResult piped = runProgram(
            {"/bin/sh", "-c", std::string("cat in.tsv | ") + ZEMB_CLI_PATH + " --no-table - out.tsv"}, options);
        ASSERT_TRUE(piped.exitedWith(0)) << piped.err;
        EXPECT_EQ(attacks::modeOf(dir / "out.tsv"), attacks::octal(0666 & ~mask))
            << "from a pipe, umask " << std::oct << mask;
        fs::remove(dir / "out.tsv");
        fs::remove(dir / "fifo");
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
        const ProcessResult fromFifo = runProgram(
            {"/bin/sh", "-c", std::string("cat in.tsv > fifo & ") + ZEMB_CLI_PATH + " --no-table fifo out.tsv"},
            options);
        ASSERT_TRUE(fromFifo.exitedWith(0)) << fromFifo.err;
        EXPECT_EQ(attacks::modeOf(dir / "out.tsv"), attacks::octal(0666 & ~mask))
            << "from a FIFO, umask " << std::oct << mask;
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
        const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", dir / "shared/out.tsv"}), withUmask(022));
        EXPECT_TRUE(r.exitedWith(0)) << r.err;
        EXPECT_EQ(readFile(dir / "shared/out.tsv"), smallExport().converted);
        EXPECT_EQ(attacks::modeOf(dir / "shared/out.tsv"), "0755")
            << "existing output of mode " << std::oct << (special | 0755);
        EXPECT_EQ(readFile(dir / "program"), "#!/bin/sh\necho privileged\n");

        // A new output from an input with the bit.
        ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), special | 0644), 0);
        fs::remove(dir / "new.tsv");
        const ProcessResult fresh = runProgram(cli({"--no-table", dir / "in.tsv", dir / "new.tsv"}), withUmask(022));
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
        const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", dir / "out.tsv"}));
        EXPECT_TRUE(r.exitedWith(0)) << r.err;
        EXPECT_EQ(readFile(dir / "out.tsv"), smallExport().converted);
        EXPECT_EQ(attacks::aclOf(dir / "out.tsv"), before) << acl;
    }
}

// In a folder with a default ACL, a new output gets what the kernel gives a
// new file there made with the same mode: never wider.
TEST(Acls, NewOutputGetsTheFoldersDefaultAcl) {
    TempDir dir;
    if (const std::string why = attacks::aclsUnusable(dir.path()); !why.empty()) {
        GTEST_SKIP() << "skipped: " << why;
    }
    writeFile(dir / "in.tsv", smallExport().input);
    ASSERT_EQ(::chmod((dir / "in.tsv").c_str(), 0644), 0);
    fs::create_directory(dir / "acl");
    for (const char* defaults : {"u::rwx,g::r-x,o::---", "u::rw-,g::---,o::---,u:nobody:r--,m::r--",
                                 "u::rwx,g::rwx,o::r-x,g:daemon:r--,m::rwx"}) {
        const ProcessResult set = runProgram({"/usr/bin/setfacl", "-d", "--set", defaults, dir / "acl"});
        ASSERT_TRUE(set.exitedWith(0)) << set.err;
        // What the kernel gives: a file made there with the input's mode.
        fs::remove(dir / "acl/made");
        const int made = ::open((dir / "acl/made").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(made, 0);
        ::close(made);
        fs::remove(dir / "acl/out.tsv");
        const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", dir / "acl/out.tsv"}), withUmask(022));
        EXPECT_TRUE(r.exitedWith(0)) << r.err;
        EXPECT_EQ(attacks::aclOf(dir / "acl/out.tsv"), attacks::aclOf(dir / "acl/made")) << defaults;
        EXPECT_EQ(attacks::modeOf(dir / "acl/out.tsv"), attacks::modeOf(dir / "acl/made")) << defaults;
    }
    // The case reported: other::--- by default; the shell's `>` gives ---.
    ASSERT_TRUE(runProgram({"/usr/bin/setfacl", "-d", "--set", "u::rw-,g::r--,o::---", dir / "acl"}).exitedWith(0));
    fs::remove(dir / "acl/out.tsv");
    ASSERT_TRUE(runProgram(cli({"--no-table", dir / "in.tsv", dir / "acl/out.tsv"}), withUmask(022)).exitedWith(0));
    EXPECT_TRUE(attacks::modeOf(dir / "acl/out.tsv").ends_with("0")) << "others may use the new output";
}

}  // namespace
}  // namespace zemb::robustness
