// The order that makes a replaced output survive a crash, read from the
// system calls of real runs (strace): the new content reaches the disk before
// any name points at it, and the folder is flushed after the rename and
// before the program reports success; when that flush fails, the run says
// so. And the last check before the rename: an output that someone replaced
// during the run is left as they left it.
#include <gtest/gtest.h>

#include <regex>

#include "attacks.hpp"

namespace zemb::robustness {
namespace {

// One system call of a trace: where it started and where it returned.
struct Call {
    std::string pid;
    std::string name;
    std::string args;    // the text between the parentheses, as far as it was shown
    std::string result;  // after " = "
    std::size_t started = 0;
    std::size_t returned = 0;
};

// The calls of an `strace -f -y` log, with calls that other threads
// interrupted joined to their ends.
std::vector<Call> callsOf(const std::vector<std::string>& lines) {
    static const std::regex whole(R"(^(\d+)\s+([a-z0-9_]+)\((.*)\)\s+= (.*)$)");
    static const std::regex unfinished(R"(^(\d+)\s+([a-z0-9_]+)\((.*) <unfinished \.\.\.>$)");
    static const std::regex resumed(R"(^(\d+)\s+<\.\.\. ([a-z0-9_]+) resumed>(.*)\)\s+= (.*)$)");
    static const std::regex ended(R"(^(\d+)\s+(exit_group)\((.*)\)\s+= \?$)");
    std::vector<Call> calls;
    std::map<std::string, std::size_t> open;  // pid -> its unfinished call
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_match(lines[i], m, whole) || std::regex_match(lines[i], m, ended)) {
            calls.push_back({m[1], m[2], m[3], m.size() > 4 ? m[4].str() : "", i, i});
        } else if (std::regex_match(lines[i], m, unfinished)) {
            open[m[1]] = calls.size();
            calls.push_back({m[1], m[2], m[3], "", i, lines.size()});
        } else if (std::regex_match(lines[i], m, resumed)) {
            const auto found = open.find(m[1]);
            if (found != open.end()) {
                Call& call = calls[found->second];
                call.args += m[3];
                call.result = m[4];
                call.returned = i;
                open.erase(found);
            }
        }
    }
    return calls;
}

// The descriptor a call returned ("4</tmp/x/#12 (deleted)>" -> "4").
std::string returnedDescriptor(const Call& call) {
    const std::size_t end = call.result.find('<');
    return end == std::string::npos ? "" : call.result.substr(0, end);
}

bool onDescriptor(const Call& call, const std::string& fd) {
    return call.args.starts_with(fd + "<") || call.args == fd;
}

bool isFlush(const Call& call) {
    return (call.name == "fsync" || call.name == "fdatasync") && call.result.starts_with("0");
}

// A run of the program under strace, with the table or without it; the
// trace's calls.
std::vector<Call> tracedRun(const std::string& folder, const std::string& input, const std::string& output, bool table,
                            ProcessResult& result) {
    const std::string log = folder + "/../trace.log";
    const std::string wanted =
        "trace=openat,open,creat,linkat,link,renameat,renameat2,rename,fsync,fdatasync,write,pwrite64,exit_group";
    std::vector<std::string> command{ZEMB_CLI_PATH, input, "-o", output};
    if (!table) {
        command.emplace_back("--no-table");
    }
    result = runProgram(attacks::traced({"-f", "-y", "-qq", "-s", "300", "-o", log, "-e", wanted}, command));
    std::vector<Call> calls = callsOf(attacks::linesOf(log));
    fs::remove(log);
    return calls;
}

// Checks the order in one trace; `name` is the output's name in `folder`.
void expectDurableOrder(const std::vector<Call>& calls, const std::string& folder, const std::string& name) {
    // The content's file: unnamed, or a hidden temporary one.
    std::size_t made = calls.size();
    std::string content;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if ((c.name == "openat" || c.name == "open") &&
            (c.args.find("O_TMPFILE") != std::string::npos ||
             (c.args.find(platform::kTemporaryMarker) != std::string::npos &&
              c.args.find("O_CREAT") != std::string::npos))) {
            made = i;
            content = returnedDescriptor(c);
        }
    }
    ASSERT_LT(made, calls.size()) << "no temporary file for the new content was made";
    ASSERT_FALSE(content.empty());

    // The calls that make a name point at the content: a link of the unnamed
    // file, and the rename over the output's name.
    std::size_t firstName = calls.size();
    std::size_t rename = calls.size();
    for (std::size_t i = made + 1; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if ((c.name == "linkat" || c.name == "link") && firstName == calls.size()) {
            firstName = i;
        }
        if (c.name.starts_with("rename") && c.args.find("\"" + name + "\"") != std::string::npos &&
            c.result.starts_with("0")) {
            rename = i;
            firstName = std::min(firstName, i);
        }
    }
    ASSERT_LT(rename, calls.size()) << "the output was never renamed into place";

    // The content is flushed after its last write and before any name.
    std::size_t lastWrite = made;
    std::size_t flushed = calls.size();
    for (std::size_t i = made + 1; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if ((c.name == "write" || c.name == "pwrite64") && onDescriptor(c, content) &&
            c.started < calls[firstName].started) {
            lastWrite = i;
        }
    }
    for (std::size_t i = lastWrite + 1; i < calls.size(); ++i) {
        if (isFlush(calls[i]) && onDescriptor(calls[i], content)) {
            flushed = i;
            break;
        }
    }
    ASSERT_LT(flushed, calls.size()) << "the new content was never flushed after its last write";
    EXPECT_LT(calls[flushed].returned, calls[firstName].started)
        << "a name pointed at the new content before it was on the disk";

    // The folder is flushed after the rename and before the program ends.
    std::size_t exit = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "exit_group") {
            exit = i;
        }
    }
    ASSERT_LT(exit, calls.size());
    EXPECT_EQ(calls[exit].args, "0");
    bool folderFlushed = false;
    for (std::size_t i = rename + 1; i < exit; ++i) {
        const Call& c = calls[i];
        if (isFlush(c) && c.args.find("<" + folder + ">") != std::string::npos && c.started > calls[rename].returned &&
            c.returned < calls[exit].started) {
            folderFlushed = true;
        }
    }
    EXPECT_TRUE(folderFlushed) << "the folder was not flushed between the rename and the end";
}

// Outputs of one block (made durable on the run's thread) and of several
// (made durable on the writer's thread while the table is measured); both
// more than one write.
const GeneratedExport& orderExport() {
    static const GeneratedExport e = generateExport(3000, "D");
    return e;
}
const GeneratedExport& largerOrderExport() {
    static const GeneratedExport e = generateExport(12000, "D");
    return e;
}

void checkOrderIn(const std::string& folder) {
    for (const GeneratedExport* e : {&orderExport(), &largerOrderExport()}) {
        writeFile(folder + "/../in.tsv", e->input);
        for (const bool table : {false, true}) {
            for (const bool existing : {false, true}) {
                if (existing) {
                    writeFile(folder + "/out.tsv", "old\n");
                } else {
                    fs::remove(folder + "/out.tsv");
                }
                ProcessResult r;
                const std::vector<Call> calls = tracedRun(folder, folder + "/../in.tsv", folder + "/out.tsv", table, r);
                ASSERT_TRUE(r.exitedWith(0)) << r.err;
                EXPECT_EQ(readFile(folder + "/out.tsv"), e->converted);
                SCOPED_TRACE(std::to_string(e->converted.size()) + " bytes, " + (table ? "the table, " : "no table, ") +
                             (existing ? "an existing output" : "a new output"));
                expectDurableOrder(calls, fs::canonical(folder).string(), "out.tsv");
            }
        }
    }
}

TEST(DurableOrder, ContentFlushedBeforeItsNameFolderFlushedBeforeSuccess) {
    NEED_STRACE();
    TempDir dir;
    fs::create_directory(dir / "out");
    checkOrderIn(dir / "out");
}

TEST(DurableOrder, TheSameWithNamedTemporaries) {
    NEED_STRACE();
    TempDir dir;
    attacks::FuseMount mount(dir.path());
    NEED_FUSE(mount);
    checkOrderIn(mount.path());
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
                                   {ZEMB_CLI_PATH, "--no-table", dir / "in.tsv", "-o", folder + "/out.tsv"}));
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

// The new content's flush fails (the first fsync of a run): the run says so,
// prints no table, and the old output stays, with nothing left beside it;
// whether the flush ran on the run's thread (one block) or on the writer's.
TEST(ContentFlush, FailureLeavesTheOldOutput) {
    NEED_STRACE();
    TempDir dir;
    fs::create_directory(dir / "out");
    const std::string output = dir / "out/out.tsv";
    for (const GeneratedExport* e : {&orderExport(), &largerOrderExport()}) {
        writeFile(dir / "in.tsv", e->input);
        for (const bool table : {false, true}) {
            SCOPED_TRACE(std::to_string(e->converted.size()) + " bytes, " + (table ? "the table" : "no table"));
            writeFile(output, "old\n");
            std::vector<std::string> command{ZEMB_CLI_PATH, dir / "in.tsv", "-o", output};
            if (!table) {
                command.emplace_back("--no-table");
            }
            const ProcessResult r = runProgram(attacks::traced(
                {"-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync", "-e", "inject=fsync:error=EIO:when=1"},
                command));
            EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
            EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + output + "': Input/output error\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(readFile(output), "old\n");
            EXPECT_EQ(attacks::allNames(dir / "out"), std::vector<std::string>{"out.tsv"});
        }
    }
}

// An export of one block is converted, made durable and printed without a
// thread: a thread would cost more than it saves.
TEST(SmallExport, StartsNoThread) {
    NEED_STRACE();
    TempDir dir;
    const std::string log = dir / "trace.log";
    for (const GeneratedExport* e : {&smallGeneratedExport(), &orderExport()}) {
        writeFile(dir / "in.tsv", e->input);
        for (const bool table : {false, true}) {
            SCOPED_TRACE(std::to_string(e->converted.size()) + " bytes, " + (table ? "the table" : "no table"));
            std::vector<std::string> command{ZEMB_CLI_PATH, dir / "in.tsv", "-o", dir / "out.tsv"};
            if (!table) {
                command.emplace_back("--no-table");
            }
            const ProcessResult r =
                runProgram(attacks::traced({"-f", "-qq", "-o", log, "-e", "trace=clone,clone3,fork,vfork"}, command));
            ASSERT_TRUE(r.exitedWith(0)) << r.err;
            EXPECT_EQ(readFile(dir / "out.tsv"), e->converted);
            EXPECT_EQ(attacks::linesOf(log), std::vector<std::string>{}) << "a thread or process was started";
        }
    }
}

// ---------------------------------------------------------------------------
// The check before the rename
// ---------------------------------------------------------------------------

// Several MB, so a run that reads it from a pipe is still reading while the
// test changes things under it.
const GeneratedExport& slowExport() {
    static const GeneratedExport e = generateExport(120000, "W");
    return e;
}

// An output that existed at the start and that another regular file
// replaced during the run: the run stops with the "changed" error, and the
// file put there stays as it is.
void checkReplacedMidRun(const std::string& folder) {
    const std::string output = folder + "/out.tsv";
    writeFile(output, "old\n");
    const ProcessResult r = attacks::runFedInTwoHalves(slowExport().input, output, [&] {
        writeFile(folder + "/theirs.tsv", "put there during the run\n");
        fs::rename(folder + "/theirs.tsv", output);
    });
    EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
    EXPECT_EQ(r.err,
              "zemb-patch-cli: cannot write '" + output + "': the file was changed by someone else during the run\n");
    const std::string now = readFile(output);
    EXPECT_TRUE(now == "put there during the run\n") << "the output holds " << now.size() << " other bytes";
    EXPECT_EQ(attacks::allNames(folder), std::vector<std::string>{"out.tsv"});
}

TEST(SameFileCheck, ExistingOutputReplacedMidRunIsLeftAlone) {
    TempDir dir;
    fs::create_directory(dir / "out");
    checkReplacedMidRun(dir / "out");
}

TEST(SameFileCheck, ExistingOutputReplacedMidRunIsLeftAloneWithNamedTemporaries) {
    TempDir dir;
    attacks::FuseMount mount(dir.path());
    NEED_FUSE(mount);
    checkReplacedMidRun(mount.path());
}

// A new output that someone made during the run is left alone too.
TEST(SameFileCheck, OutputMadeMidRunIsLeftAlone) {
    TempDir dir;
    fs::create_directory(dir / "out");
    const std::string output = dir / "out/out.tsv";
    const ProcessResult r =
        attacks::runFedInTwoHalves(slowExport().input, output, [&] { writeFile(output, "made during the run\n"); });
    EXPECT_TRUE(r.exitedWith(1)) << r.err;
    EXPECT_EQ(readFile(output), "made during the run\n");
}

}  // namespace
}  // namespace zemb::robustness
