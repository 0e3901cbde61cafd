// Faults of the input, the output and the disk: each ends the run with an
// error that names the place, and leaves the output exactly as it was (same
// file, same content, same time), with no temporary file beside it.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "command_line.hpp"
#include "failing_files.hpp"
#include "file_state.hpp"
#include "generated_export.hpp"
#include "named_case.hpp"

namespace zemb::robustness {
namespace {

using patch::Error;
using testing::expand;
using testing::FailingFiles;

const std::string kOldOutput = "old output\tkept\n";

// A converted export and its console table, small enough to read in a failure.
const GeneratedExport& smallExport() {
    static const GeneratedExport e = generateExport(8, "S");
    return e;
}

// Runs a whole conversion through the core and expects it to fail with a
// message containing `expected`, printing nothing.
void expectRunFails(patch::FileAccess& files, const std::string& input, const std::string& output,
                    const std::string& expected) {
    patch::StringSink console;
    try {
        patch::runConversion(files, {input, output, &console});
        ADD_FAILURE() << "the run succeeded; expected: " << expected;
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what() << "\nexpected: " << expected;
    }
    EXPECT_EQ(console.text, "") << "printed although the run failed";
}

// ---------------------------------------------------------------------------
// Input and output paths that cannot be used, and inputs that cannot be
// converted. The messages are made here, by the core and the file layer; the
// command line puts its name in front of them (tests/cli_test.cpp), and its
// program the exit status (the Batch tests there).
// ---------------------------------------------------------------------------

struct PathFault : testing::NamedCase<PathFault> {
    // Prepares the folder, which holds in.tsv (an export) and out.tsv (an
    // earlier output); returns the input and output paths.
    std::function<std::pair<std::string, std::string>(const TempDir&)> setUp;
    // The whole message, with "@" standing for the folder.
    std::string message;
};

class PathFaults : public ::testing::TestWithParam<PathFault> {};

TEST_P(PathFaults, FailWithTheReasonAndLeaveEverythingAsItWas) {
    const PathFault& fault = GetParam();
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    writeFile(dir / "out.tsv", kOldOutput);
    const auto [input, output] = fault.setUp(dir);
    const std::vector<std::string> before = dir.entries();
    const FileState outputBefore = fileState(output);
    const FileState inputBefore = fileState(input);
    const FileState oldOutputBefore = fileState(dir / "out.tsv");

    patch::StringSink console;
    try {
        patch::runConversion(platform::files(), {input, output, &console});
        ADD_FAILURE() << "the run succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), expand(fault.message, dir));
    }
    EXPECT_EQ(console.text, "") << "printed although the run failed";

    EXPECT_TRUE(fileState(output) == outputBefore) << "the output was touched";
    EXPECT_TRUE(fileState(input) == inputBefore) << "the input was touched";
    EXPECT_TRUE(fileState(dir / "out.tsv") == oldOutputBefore) << "out.tsv was touched";
    EXPECT_EQ(dir.entries(), before);
}

std::pair<std::string, std::string> inOut(const TempDir& dir, const std::string& in, const std::string& out) {
    return {dir / in, dir / out};
}

// in.tsv holding `text`, converted to `out`.
std::function<std::pair<std::string, std::string>(const TempDir&)> withInput(std::string text,
                                                                             std::string out = "out.tsv") {
    return [text = std::move(text), out = std::move(out)](const TempDir& d) {
        writeFile(d / "in.tsv", text);
        return inOut(d, "in.tsv", out);
    };
}

// Exports written out in full, for the messages that count their lines and bytes.
const std::string kThreeRows = testing::kHeaderRow +
                               "\t\n"
                               "Oss\tOss\t\t\tNidrac\t\n"
                               "Ede\tEde\tn.v.t.\t\t\t\n"
                               "Uden\tUden\t\t\tPan Ostem\t\n";
const std::string kTwoRows = testing::kHeaderRow + "\t\nOss\t\xC3\xA9\xC3\xA9n\t\t\tNidrac\t\nEde\tEde\tx\t\t\t\n";

const std::string kLegacyHint = ": the file looks like Windows-1252 or Latin-1; save it as UTF-8";

// Where the middle of the small export is: the fourth line's fourth byte.
std::size_t middleOfSmallExport() {
    const std::string& text = smallExport().input;
    return text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 4;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathFaults,
    ::testing::Values(
        PathFault{"InputMissing",
                  [](const TempDir& d) {
                      fs::remove(d / "in.tsv");
                      return inOut(d, "in.tsv", "out.tsv");
                  },
                  "cannot read '@/in.tsv': No such file or directory"},
        PathFault{"InputIsDirectory",
                  [](const TempDir& d) {
                      fs::create_directory(d / "folder.tsv");
                      return inOut(d, "folder.tsv", "out.tsv");
                  },
                  "cannot read '@/folder.tsv': Is a directory"},
        // Permissions do not stop root; a path through a plain file stops everyone.
        PathFault{"InputThroughPlainFile", [](const TempDir& d) { return inOut(d, "in.tsv/x.tsv", "out.tsv"); },
                  "cannot read '@/in.tsv/x.tsv': Not a directory"},
        PathFault{"InputNameTooLong",
                  [](const TempDir& d) { return inOut(d, std::string(300, 'n') + ".tsv", "out.tsv"); },
                  "cannot read '@/" + std::string(300, 'n') + ".tsv': File name too long"},
        PathFault{"InvalidUtf8AtStart",
                  [](const TempDir& d) {
                      writeFile(d / "bad.tsv", "\xFF" + smallExport().input);
                      return inOut(d, "bad.tsv", "out.tsv");
                  },
                  // A first byte FF is what a UTF-16 file starts with.
                  "@/bad.tsv:1:1: invalid UTF-8 (byte offset 0): the file looks like UTF-16; save it as UTF-8"},
        PathFault{"InvalidUtf8InTheMiddle",
                  [](const TempDir& d) {
                      std::string text = smallExport().input;
                      text.insert(middleOfSmallExport(), "\xC3\x28");  // a lead byte without its continuation
                      writeFile(d / "bad.tsv", text);
                      return inOut(d, "bad.tsv", "out.tsv");
                  },
                  "@/bad.tsv:4:4: invalid UTF-8 (byte offset " + std::to_string(middleOfSmallExport()) + ")" +
                      kLegacyHint},
        // The same at the start of a field, in an export written out.
        PathFault{"InvalidUtf8AtTheStartOfAField", withInput(kThreeRows + "Oss\t\xC3(\t\n"),
                  "@/in.tsv:5:5: invalid UTF-8 (byte offset 215)" + kLegacyHint},
        PathFault{"InvalidUtf8AtEnd",
                  [](const TempDir& d) {
                      writeFile(d / "bad.tsv", smallExport().input + "x\t\xED\xA0\x80");  // an encoded surrogate
                      return inOut(d, "bad.tsv", "out.tsv");
                  },
                  "@/bad.tsv:10:3: invalid UTF-8 (byte offset " + std::to_string(smallExport().input.size() + 2) +
                      ")" + kLegacyHint},
        PathFault{"SurrogateAloneOnTheLastLine", withInput(kTwoRows + "\xED\xA0\x80"),
                  "@/in.tsv:4:1: invalid UTF-8 (byte offset " + std::to_string(kTwoRows.size()) + ")" + kLegacyHint},
        PathFault{"TruncatedAtEndOfFile",
                  [](const TempDir& d) {
                      // The file ends inside a three-byte character (the euro sign's first two bytes).
                      writeFile(d / "bad.tsv", smallExport().input + "x\t\xE2\x82");
                      return inOut(d, "bad.tsv", "out.tsv");
                  },
                  "@/bad.tsv:10:3: invalid UTF-8 (byte offset " + std::to_string(smallExport().input.size() + 2) +
                      ")" + kLegacyHint},
        // Past the first blocks the file layer hands over, after an error
        // that a later bad byte wins over. (The 9 MiB are made when the case
        // runs: every process of this program holds the cases, and some
        // measure the memory of the programs they start.)
        PathFault{"BadByteInTheLastBlockAfterAShortRow",
                  [](const TempDir& d) {
                      return withInput(kThreeRows + "Veghel\tVeghel\t\n" + std::string(9 << 20, 'x') + "\xC3")(d);
                  },
                  "@/in.tsv:6:" + std::to_string((9 << 20) + 1) + ": invalid UTF-8 (byte offset " +
                      std::to_string(kThreeRows.size() + 15 + (9 << 20)) + ")" + kLegacyHint},
        PathFault{"NoHeader", withInput("Oss\tOss\t\t\n"),
                  "@/in.tsv: no header row: no line begins with the field \"Filiaalnaam\""},
        PathFault{"MissingColumn", withInput("Filiaalnaam\tPlaats\t\n"),
                  "@/in.tsv:1: the header row has no column \"" + std::string(patch::kCustomerScreenHeader) + "\""},
        PathFault{"ShortDataRow", withInput(kThreeRows + "Veghel\tVeghel\t\n"),
                  "@/in.tsv:5: row has 2 fields, too few for column \"" + std::string(patch::kCustomerScreenHeader) +
                      "\" (field 3)"},
        PathFault{"OutputFolderMissing", [](const TempDir& d) { return inOut(d, "in.tsv", "nowhere/out.tsv"); },
                  "cannot write '@/nowhere/out.tsv': No such file or directory"},
        PathFault{"InputErrorWinsOverOutputError", withInput("Oss\tOss\t\t\n", "nowhere/out.tsv"),
                  "@/in.tsv: no header row: no line begins with the field \"Filiaalnaam\""},
        PathFault{"OutputIsDirectory",
                  [](const TempDir& d) {
                      fs::create_directory(d / "folder");
                      writeFile(d / "folder/inside.tsv", kOldOutput);
                      return inOut(d, "in.tsv", "folder");
                  },
                  "cannot write '@/folder': Is a directory"},
        PathFault{"OutputParentIsPlainFile", [](const TempDir& d) { return inOut(d, "in.tsv", "out.tsv/new.tsv"); },
                  "cannot write '@/out.tsv/new.tsv': Not a directory"},
        PathFault{"OutputParentIsAnotherPlainFile",
                  [](const TempDir& d) {
                      writeFile(d / "plain", "plain file");
                      return inOut(d, "in.tsv", "plain/out.tsv");
                  },
                  "cannot write '@/plain/out.tsv': Not a directory"},
        PathFault{"OutputNameTooLong",
                  [](const TempDir& d) { return inOut(d, "in.tsv", std::string(300, 'o') + ".tsv"); },
                  "cannot write '@/" + std::string(300, 'o') + ".tsv': File name too long"}),
    testing::caseName);

// A FIFO input is waited for until someone writes to it, as any reader of
// a FIFO does, and then read to its end.
TEST(InputFaults, FifoInputWaitsForItsWriter) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.tsv").c_str(), 0600), 0);
    auto run = std::async(std::launch::async, [&] {
        patch::StringSink console;
        patch::runConversion(platform::files(), {dir / "fifo.tsv", dir / "out.tsv", &console});
        return console.text;
    });
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the run did not wait for the FIFO's writer";
    {
        const int fd = ::open((dir / "fifo.tsv").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string& input = smallExport().input;
        EXPECT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(fd);
    }
    EXPECT_EQ(run.get(), "\n" + consoleTableOf(smallExport().converted) + "\n");
    EXPECT_EQ(readFile(dir / "out.tsv"), smallExport().converted);
    EXPECT_EQ(dir.temporaries(), std::vector<std::string>{});
}

// A read that the kernel refuses part way, for root as for anyone: address 0
// of this process is not mapped.
TEST(InputFaults, ReadErrorIsReported) {
    TempDir dir;
    writeFile(dir / "out.tsv", kOldOutput);
    const FileState before = fileState(dir / "out.tsv");
    expectRunFails(platform::files(), "/proc/self/mem", dir / "out.tsv",
                   "cannot read '/proc/self/mem': Input/output error");
    EXPECT_TRUE(fileState(dir / "out.tsv") == before);
    EXPECT_EQ(dir.temporaries(), std::vector<std::string>{});
}

TEST(InputFaults, UnreadableForLackOfPermission) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their mode; the other input faults stand in";
    }
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    ::chmod((dir / "in.tsv").c_str(), 0);
    writeFile(dir / "out.tsv", kOldOutput);
    const FileState before = fileState(dir / "out.tsv");
    expectRunFails(platform::files(), dir / "in.tsv", dir / "out.tsv", "Permission denied");
    EXPECT_TRUE(fileState(dir / "out.tsv") == before);
}

// ---------------------------------------------------------------------------
// Writes that fail part way, and a failed rename
// ---------------------------------------------------------------------------

// Large enough to take many of the writes in which the core hands its output
// to the file layer (64 KiB each).
const GeneratedExport& largeExport() {
    static const GeneratedExport e = generateExport(120000, "L");
    return e;
}

struct DiskFault : testing::NamedCase<DiskFault> {
    std::size_t budget;
    bool failCommit;
};

class DiskFaults : public ::testing::TestWithParam<DiskFault> {};

TEST_P(DiskFaults, LeaveTheOutputAsItWas) {
    const DiskFault& fault = GetParam();
    ASSERT_GT(largeExport().converted.size(), std::size_t{3} << 20);
    TempDir dir;
    writeFile(dir / "in.tsv", largeExport().input);
    writeFile(dir / "out.tsv", kOldOutput);
    const FileState before = fileState(dir / "out.tsv");
    FailingFiles files(fault.budget, fault.failCommit);

    expectRunFails(files, dir / "in.tsv", dir / "out.tsv",
                   fault.failCommit ? "Input/output error" : "No space left on device");

    EXPECT_TRUE(fileState(dir / "out.tsv") == before) << "the output was touched";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
    if (!fault.failCommit) {
        EXPECT_EQ(files.written, fault.budget) << "the fault did not strike where meant";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskFaults,
                         ::testing::Values(DiskFault{"AtTheFirstByte", 0, false},
                                           DiskFault{"InsideTheFirstWrite", 1000, false},
                                           DiskFault{"AfterTheFirstWrite", std::size_t{1} << 20, false},
                                           DiskFault{"InsideALaterWrite", (std::size_t{5} << 19) + 17, false},
                                           DiskFault{"AtCommit", std::size_t{1} << 40, true}),
                         testing::caseName);

// A console that cannot take the table is an error too, not a success; the
// output was written before the print, so it is the complete new one.
TEST(DiskFaults, FullConsoleIsAnError) {
    TempDir dir;
    writeFile(dir / "in.tsv", smallExport().input);
    writeFile(dir / "out.tsv", kOldOutput);
    ProcessOptions options;
    options.stdoutPath = "/dev/full";
    const ProcessResult result = runProgram(cli({dir / "in.tsv", "-o", dir / "out.tsv"}), options);
    EXPECT_TRUE(result.exitedWith(1)) << result.status << " " << result.err;
    EXPECT_EQ(result.err, "zemb-patch-cli: " + (dir / "out.tsv") +
                              ": written, but the table was not printed: cannot write to standard output: No space "
                              "left on device\n");
    EXPECT_EQ(readFile(dir / "out.tsv"), smallExport().converted);
    EXPECT_EQ(dir.temporaries(), std::vector<std::string>{});
}

// The rename that puts the new file in place fails: the output's folder has
// gone (someone cleaned up), or a folder has taken the output's name.
TEST(RenameFaults, FolderGoneBeforeRename) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    {
        const auto out = platform::files().replace(dir / "sub/out.tsv");
        out->write(smallExport().converted);
        out->finish();
        fs::remove_all(dir / "sub");
        try {
            out->commit();
            ADD_FAILURE() << "commit succeeded without its folder";
        } catch (const Error& e) {
            // Where the temporary file has a name from the start, it went with
            // its folder and the rename says so; an unnamed one fails to get
            // its name.
            const std::string verb = kUnnamedTemporaries ? "cannot write '" : "cannot replace '";
            EXPECT_EQ(std::string(e.what()), verb + (dir / "sub/out.tsv") + "': No such file or directory");
        }
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// The name is checked just before the rename: a folder (or any other file)
// that took the output's place meanwhile is left alone.
TEST(RenameFaults, OutputBecameAFolderBeforeRename) {
    TempDir dir;
    {
        const auto out = platform::files().replace(dir / "out.tsv");
        out->write(smallExport().converted);
        fs::create_directory(dir / "out.tsv");
        writeFile(dir / "out.tsv/inside", kOldOutput);
        try {
            out->commit();
            ADD_FAILURE() << "a folder was replaced by a file";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot write '" + (dir / "out.tsv") + "': the file was changed by someone else during the run");
        }
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.tsv"});
    EXPECT_EQ(readFile(dir / "out.tsv/inside"), kOldOutput);
}

}  // namespace
}  // namespace zemb::robustness
