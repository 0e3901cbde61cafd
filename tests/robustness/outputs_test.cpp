// What an output path names decides how it is written; "-" stands for the
// standard streams; a byte-order mark; reads that must not end early. All
// through the command line's real binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "command_line.hpp"
#include "file_state.hpp"
#include "generated_export.hpp"

namespace zemb::robustness {
namespace {

// These three bytes are U+FEFF in UTF-8. The test of the mark puts them before the input and
// expects them back before the output.
const std::string kBom = "\xEF\xBB\xBF";
// Content that an output file holds before a run, so that finding the converted export there
// afterwards shows the file was really rewritten.
const std::string kOldOutput = "old output\tkept\n";

const GeneratedExport& smallExport() {
    return smallGeneratedExport();
}

// Several times what a pipe holds.
const GeneratedExport& largeExport() {
    // Generated on the first call and kept until the process ends, so tests share one copy and may
    // hold references into it.
    static const GeneratedExport e = generateExport(20000, "L");
    return e;
}

// The defaults stand for a path that could not be examined: a type of 0 equals none of the S_IF
// constants, so a comparison with one of them fails.
struct Kind {
    bool exists = false;
    mode_t type = 0;
};

// Uses lstat, which describes a link itself. With stat, the link tests would see the type of the
// target and could not tell whether the link survived.
Kind kindOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return {};
    }
    // The mask drops the permission bits: a regular file with mode 0100640 gives 0100000, which is
    // S_IFREG.
    return {true, info.st_mode & S_IFMT};
}

TEST(Outputs, CharacterDeviceIsWrittenInPlaceAndStaysADevice) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    // Major 1, minor 3 is the null device on Linux. With a node of its own in the temporary
    // directory, a run that replaced the device would change only this one and leave /dev/null
    // alone.
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "null"}));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(kindOf(dir / "null").type, S_IFCHR);
    // The exact listing also fails if the run leaves an extra file beside the device.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "null"}));
}

TEST(Outputs, FifoGetsTheWholeExportOnlyAfterASuccessfulConversion) {
    TempDir dir;
    writeFile(dir / "in.tsv", largeExport().input);
    // 0xFF occurs nowhere in valid UTF-8. Put after the whole small export, it is met only at the
    // last byte of the input.
    writeFile(dir / "bad.tsv", smallExport().input + "\xFF");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);

    // A conversion error opens nothing: with no reader there, the run ends at once.
    const ProcessResult failed = runProgram(cli({"--no-table", dir / "bad.tsv", "-o", dir / "fifo"}));
    EXPECT_TRUE(failed.exitedWith(1));
    EXPECT_NE(failed.err.find("invalid UTF-8"), std::string::npos) << failed.err;

    std::string received;
    // The reader must run beside the program: opening a FIFO for writing normally waits for a
    // reader, and the export is too large to sit in the pipe until the program has ended.
    std::thread reader([&] { received = readFile(dir / "fifo"); });
    const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "fifo"}));
    // The thread fills received, so the string may be looked at only after the join.
    reader.join();
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both large strings; the size is
    // reported instead.
    EXPECT_TRUE(received == largeExport().converted) << received.size() << " bytes";
    EXPECT_EQ(kindOf(dir / "fifo").type, S_IFIFO);
    EXPECT_EQ(dir.temporaries(), std::vector<std::string>{});
}

TEST(Outputs, LinkChainReplacesItsFinalTargetAndStaysLinks) {
    TempDir dir;
    for (const char* sub : {"a", "b", "c"}) {
        std::filesystem::create_directory(dir / sub);
    }
    writeFile(dir / "in.tsv", smallExport().input);
    writeFile(dir / "c/target.tsv", kOldOutput);
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so the mode
    // check below can tell a kept mode from a default one.
    ASSERT_EQ(::chmod((dir / "c/target.tsv").c_str(), 0640), 0);
    // A relative target is resolved from the directory that holds the link, so a/first leads to
    // a/../b/second, not to a path under the current directory.
    std::filesystem::create_symlink("../b/second", dir / "a/first");          // relative
    std::filesystem::create_symlink(dir / "c/target.tsv", dir / "b/second");  // absolute

    const ProcessResult r = runProgram(cli({dir / "in.tsv", "-o", dir / "a/first"}));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(kindOf(dir / "a/first").type, S_IFLNK);
    EXPECT_EQ(kindOf(dir / "b/second").type, S_IFLNK);
    EXPECT_EQ(readFile(dir / "c/target.tsv"), smallExport().converted);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "c/target.tsv").c_str(), &info), 0);
    // 07777 keeps the permission, set-id and sticky bits and removes the file type, which stat
    // returns in the same field.
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    for (const char* sub : {"a", "b", "c"}) {
        EXPECT_EQ(std::filesystem::directory_iterator(dir / sub)->path().filename().string().find(".zemb-tmp-"),
                  std::string::npos);
    }
}

TEST(Outputs, DanglingLinkCreatesItsTarget) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    // Nothing named made.tsv exists yet. The run has to create it next to the link, since the
    // relative target starts there.
    std::filesystem::create_symlink("made.tsv", dir / "link");
    const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "link"}));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(kindOf(dir / "link").type, S_IFLNK);
    EXPECT_EQ(readFile(dir / "made.tsv"), smallExport().converted);
}

TEST(Outputs, LongestNameTheSystemAllows) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    // 255 bytes is the usual Linux limit for one name. A temporary name made by adding anything to
    // this one would be refused as too long.
    const std::string name(255, 'n');
    const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / name}));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(readFile(dir / name), smallExport().converted);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", name}));
}

TEST(Outputs, ExistingOutputKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to someone else";
    }
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    writeFile(dir / "out.tsv", kOldOutput);
    // The numbers need no matching accounts. Both differ from root's 0, so a new file put in place
    // without restoring its owner would be noticed.
    ASSERT_EQ(::chown((dir / "out.tsv").c_str(), 1234, 5678), 0);
    const ProcessResult r = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "out.tsv"}));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out.tsv").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234U);
    EXPECT_EQ(info.st_gid, 5678U);
    EXPECT_EQ(readFile(dir / "out.tsv"), smallExport().converted);
}

TEST(StandardStreams, DashReadsStandardInputAndWritesStandardOutput) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    // The table is expected between a leading and a trailing newline, and is built from the
    // converted export, not from the input.
    const std::string table = "\n" + consoleTableOf(smallExport().converted) + "\n";

    const ProcessResult fromPipe = shell(dir, "cat in.tsv | @cli - -o out.tsv");
    EXPECT_TRUE(fromPipe.exitedWith(0)) << fromPipe.err;
    EXPECT_EQ(readFile(dir / "out.tsv"), smallExport().converted);
    EXPECT_EQ(fromPipe.out, table);

    // To standard output: the export alone, with no table to mix with it.
    const ProcessResult toOut = runProgram(cli({dir / "in.tsv", "-o", "-"}));
    EXPECT_TRUE(toOut.exitedWith(0)) << toOut.err;
    EXPECT_TRUE(toOut.out == smallExport().converted);

    // "-" alone is a filter.
    const ProcessResult filter = shell(dir, "@cli - < in.tsv");
    EXPECT_TRUE(filter.exitedWith(0)) << filter.err;
    EXPECT_TRUE(filter.out == smallExport().converted);

    // A failed conversion writes nothing to standard output.
    writeFile(dir / "bad.tsv", "no header\there\t\n");
    const ProcessResult bad = shell(dir, "@cli - < bad.tsv");
    EXPECT_TRUE(bad.exitedWith(1));
    EXPECT_EQ(bad.out, "");
    // The message names the input as it was given on the command line, here "-".
    EXPECT_EQ(bad.err, "zemb-patch-cli: -: no header row: no line begins with the field \"Filiaalnaam\"\n");
}

TEST(StandardStreams, ByteOrderMarkWithWindowsLineEnds) {
    TempDir dir;
    std::string input = kBom;
    // Each "\n" becomes "\r\n", so "a\nb" turns into "a\r\nb"; other bytes are copied as they are.
    for (const char c : smallExport().input) {
        input += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    writeFile(dir / "in.tsv", input);
    const ProcessResult r = runProgram(cli({dir / "in.tsv", "-o", dir / "out.tsv"}));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    // The expected text is that of the unaltered export with the mark in front, so the changed
    // line ends must leave no trace in the output.
    EXPECT_TRUE(readFile(dir / "out.tsv") == kBom + smallExport().converted);
    // The mark belongs to the file only; the table is expected without it.
    EXPECT_EQ(r.out, "\n" + consoleTableOf(smallExport().converted) + "\n");
}

// Standard input left non-blocking by whoever started the program, fed in
// two parts with a pause: "nothing yet" is not the end of the input.
TEST(StandardStreams, NonBlockingInputIsReadToItsRealEnd) {
    TempDir dir;
    const std::string& input = largeExport().input;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child closes its copy of the write end, or the program would hold its own input open and
    // never see the end. The non-blocking flag belongs to the open pipe end and so survives exec.
    // If exec fails, _exit leaves without running destructors, among them that of the TempDir the
    // parent still uses.
    if (pid == 0) {
        ::dup2(pipeFds[0], STDIN_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::execl(ZEMB_CLI_PATH, ZEMB_CLI_PATH, "--no-table", "-", "-o", (dir / "out.tsv").c_str(), nullptr);
        ::_exit(127);
    }
    ChildProcess child(pid);
    ::close(pipeFds[0]);
    // A write may take only part of the data, so the loop drops what was accepted and goes on. The
    // parent's end is still blocking, so a full pipe makes it wait for the program to read.
    auto put = [&](std::string_view part) {
        while (!part.empty()) {
            const ssize_t n = ::write(pipeFds[1], part.data(), part.size());
            ASSERT_GT(n, 0);
            part.remove_prefix(static_cast<std::size_t>(n));
        }
    };
    put(std::string_view(input).substr(0, input.size() / 2));
    // During the pause the write end stays open, so a read of the drained pipe fails with EAGAIN
    // instead of returning 0, which would mean the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Takes the rest, including the odd byte: 101 bytes would be sent as 50 and 51. Closing the
    // write end afterwards is what gives the program its real end of input.
    put(std::string_view(input).substr(input.size() / 2));
    ::close(pipeFds[1]);
    int status = 0;
    ASSERT_EQ(child.wait(status), pid);
    // WEXITSTATUS has a meaning only after a normal exit, hence the order. The raw status is
    // printed: a failed exec, with code 127, shows as 32512.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(readFile(dir / "out.tsv") == largeExport().converted);
}

// A reader of the table that stops early ends the program as it ends any
// filter: quietly, with the output in place, whether SIGPIPE ends it or is
// ignored.
TEST(StandardStreams, ReaderThatStopsEarlyEndsTheProgramQuietly) {
    TempDir dir;
    writeFile(dir / "in.tsv", largeExport().input);
    for (const bool ignored : {false, true}) {
        ProcessOptions options;
        if (ignored) {
            // An ignored signal stays ignored across exec, unlike one with a handler, so this
            // setting reaches the program through the shell. A write to the closed pipe then
            // returns EPIPE instead of ending the process.
            options.beforeExec = [] { ::signal(SIGPIPE, SIG_IGN); };
        }
        // Without this, the second round could pass on the file left by the first. In the first
        // round there is nothing to remove, which is not an error.
        std::filesystem::remove(dir / "out.tsv");
        const ProcessResult r = shell(dir, "@cli in.tsv -o out.tsv | head -c 10 >/dev/null", options);
        EXPECT_TRUE(r.exitedWith(0)) << r.err;
        EXPECT_EQ(r.err, "") << (ignored ? "with SIGPIPE ignored" : "");
        EXPECT_TRUE(readFile(dir / "out.tsv") == largeExport().converted);
    }
}

}  // namespace
}  // namespace zemb::robustness
