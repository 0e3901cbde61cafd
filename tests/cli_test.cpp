// The command line: its library run in process, on scratch files and on
// standard streams held in memory, and its program where only a process of
// its own shows what is tested.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>

#include "export_header.hpp"
#include "program_paths.hpp"
#include "run_program.hpp"
#include "streaming.hpp"
#include "temp_dir.hpp"
#include "zemb/cli.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/stdout_sink.hpp"

namespace zemb::cli {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

const std::string& kHeader = testing::kHeaderRow;
const std::string kExport = kHeader + "\t\nOss\t\xC3\xA9\xC3\xA9n\t\t\tNidrac\t\nEde\tEde\tx\t\t\t\n";
const std::string kConverted = kHeader + "\nOss\t\xC3\xA9\xC3\xA9n\tNidrac (staand)\tn.v.t.\tNidrac";

std::string printedTable(const std::string& converted) {
    return "\n" + testing::tableOf(converted) + "\n";
}

// Standard output as an output: its bytes are shown only at commit, as the
// real one writes them only once the whole conversion has succeeded.
class ShownOutput final : public patch::OutputFile {
public:
    explicit ShownOutput(std::string& shown) : shown_(shown) {}
    void write(std::string_view bytes) override { spool_.write(bytes); }
    void finish() override { spool_.finish(); }
    std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) override {
        return spool_.readBack(offset, buffer, size);
    }
    void commit() override { shown_ += spool_.bytes; }

private:
    std::string& shown_;
    testing::MemoryOutput spool_;
};

// The command line with its standard streams in memory.
struct CommandLine {
    std::string input;              // standard input
    std::string shown;              // what went to standard output as the output
    patch::StringSink out;          // standard output as text
    patch::StringSink err;          // standard error
    patch::ByteSink* table = &out;  // where standard output's text goes

    int run(const std::vector<std::string>& args, patch::FileAccess& files = platform::files()) {
        const Streams streams{[this] { return std::make_unique<patch::MemorySource>(input); },
                              [this] { return std::make_unique<ShownOutput>(shown); },
                              *table,
                              err,
                              false,
                              false,
                              std::nullopt};
        return cli::run(args, files, streams);
    }
};

TEST(CommandLine, ConvertsAndPrintsTheTableBetweenLineBreaks) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    CommandLine cl;
    EXPECT_EQ(cl.run({dir / "in.tsv", dir / "out.tsv"}), 0);
    EXPECT_EQ(cl.err.text, "");
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);
    EXPECT_EQ(cl.out.text, printedTable(kConverted));
    EXPECT_EQ(cl.shown, "");
}

TEST(CommandLine, OutputDefaultsToConvertedNameBesideInput) {
    TempDir dir;
    writeFile(dir / "QOR.tsv", kExport);
    CommandLine cl;
    EXPECT_EQ(cl.run({dir / "QOR.tsv", "--no-table"}), 0);
    EXPECT_EQ(cl.out.text, "");
    EXPECT_EQ(cl.err.text, "");
    EXPECT_EQ(readFile(dir / "QOR-covid-scherm-converted.tsv"), kConverted);
}

TEST(CommandLine, WithoutArgumentsUsesTheFixedPaths) {
    if (std::filesystem::exists(std::string(patch::kInputPath))) {
        GTEST_SKIP() << "a real export lies at the fixed input path";
    }
    CommandLine cl;
    EXPECT_EQ(cl.run({}), 1);
    EXPECT_EQ(cl.out.text, "");
    EXPECT_EQ(cl.err.text,
              "zemb-patch-cli: cannot read '" + std::string(patch::kInputPath) + "': No such file or directory\n");
}

struct ErrorCase {
    const char* name;
    std::string input;              // in.tsv, and standard input
    std::vector<std::string> args;  // "@" stands for the folder
    std::string message;
};
// Printed as its name, so that test names stay the same from build to build.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineError, ReportsOneLineAndLeavesEverythingAsItWas) {
    const auto& c = GetParam();
    TempDir dir;
    writeFile(dir / "in.tsv", c.input);
    writeFile(dir / "out.tsv", "earlier\n");
    std::filesystem::create_directory(dir / "folder");
    CommandLine cl;
    cl.input = c.input;
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(testing::expand(arg, dir));
    }
    EXPECT_EQ(cl.run(args), 1);
    EXPECT_EQ(cl.out.text, "");
    EXPECT_EQ(cl.shown, "");
    EXPECT_EQ(cl.err.text, testing::expand("zemb-patch-cli: " + c.message + "\n", dir));
    EXPECT_EQ(readFile(dir / "out.tsv"), "earlier\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "in.tsv", "out.tsv"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineError,
    ::testing::Values(
        ErrorCase{"BadUtf8",
                  kExport + "\xED\xA0\x80",
                  {"@/in.tsv", "@/out.tsv"},
                  "@/in.tsv:4:1: invalid UTF-8 (byte offset " + std::to_string(kExport.size()) +
                      "): the file looks like Windows-1252 or Latin-1; save it as UTF-8"},
        ErrorCase{"MissingColumn",
                  "Filiaalnaam\tPlaats\t\n",
                  {"@/in.tsv", "@/out.tsv"},
                  "@/in.tsv:1: the header row has no column \"" + std::string(patch::kCustomerScreenHeader) + "\""},
        ErrorCase{"OutputIsDirectory", kExport, {"@/in.tsv", "@/folder"}, "cannot write '@/folder': Is a directory"},
        ErrorCase{"NoHeaderOnStandardInput",
                  "no header\there\t\n",
                  {"-", "@/out.tsv"},
                  "-: no header row: no line begins with the field \"Filiaalnaam\""},
        // An empty argument is a slip, never a file, nor the default.
        ErrorCase{"EmptyInput", kExport, {"", "@/out.tsv"}, "empty file name"},
        ErrorCase{"EmptyOutput", kExport, {"@/in.tsv", ""}, "empty file name"},
        ErrorCase{"EmptyInputAlone", kExport, {"--no-table", ""}, "empty file name"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CommandLine, DashIsStandardInputAndStandardOutput) {
    TempDir dir;
    CommandLine fromInput;
    fromInput.input = kExport;
    EXPECT_EQ(fromInput.run({"-", dir / "out.tsv"}), 0) << fromInput.err.text;
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);
    EXPECT_EQ(fromInput.out.text, printedTable(kConverted));

    // To standard output: the export alone, with no table to mix with it.
    writeFile(dir / "in.tsv", kExport);
    CommandLine toOutput;
    EXPECT_EQ(toOutput.run({dir / "in.tsv", "-"}), 0) << toOutput.err.text;
    EXPECT_EQ(toOutput.shown, kConverted);
    EXPECT_EQ(toOutput.out.text, "");

    // "-" alone is a filter.
    CommandLine filter;
    filter.input = kExport;
    EXPECT_EQ(filter.run({"-"}), 0) << filter.err.text;
    EXPECT_EQ(filter.shown, kConverted);
    EXPECT_EQ(filter.out.text, "");
}

// The file layer, but the names of standard output are an output held in
// memory, as if the layer wrote them to the descriptor.
class StandardOutputNames final : public patch::FileAccess {
public:
    explicit StandardOutputNames(std::string& shown) : shown_(shown) {}
    std::unique_ptr<patch::ByteSource> open(const std::string& path) override { return platform::files().open(path); }
    std::unique_ptr<patch::OutputFile> replace(const std::string& path) override {
        replaced.push_back(path);
        if (namesStandardOutput(path)) {
            return std::make_unique<ShownOutput>(shown_);
        }
        return platform::files().replace(path);
    }
    std::vector<std::string> replaced;

private:
    std::string& shown_;
};

TEST(CommandLine, NamesOfStandardOutputPrintNoTable) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        CommandLine cl;
        StandardOutputNames files(cl.shown);
        EXPECT_EQ(cl.run({dir / "in.tsv", name}, files), 0) << name << ": " << cl.err.text;
        EXPECT_EQ(files.replaced, std::vector<std::string>{name});
        EXPECT_EQ(cl.shown, kConverted) << name;
        EXPECT_EQ(cl.out.text, "") << name;
    }
    // Other names of devices are outputs as any other, with the table.
    CommandLine cl;
    StandardOutputNames files(cl.shown);
    EXPECT_EQ(cl.run({dir / "in.tsv", "/dev/null"}, files), 0) << cl.err.text;
    EXPECT_EQ(cl.out.text, printedTable(kConverted));
    EXPECT_FALSE(namesStandardOutput("/dev/stdout/"));
    EXPECT_FALSE(namesStandardOutput("/dev/fd/10"));
    EXPECT_FALSE(namesStandardOutput("./-"));
}

// A console that cannot take the table: the same error as in the window,
// after the output is in place.
TEST(CommandLine, TableThatCannotBePrintedIsAnError) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    CommandLine cl;
    testing::FailingConsole full(0, "cannot write to standard output: No space left on device");
    cl.table = &full;
    EXPECT_EQ(cl.run({dir / "in.tsv", dir / "out.tsv"}), 1);
    EXPECT_EQ(cl.err.text, "zemb-patch-cli: " + (dir / "out.tsv") +
                               ": written, but the table was not printed: cannot write to standard output: No "
                               "space left on device\n");
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);
}

// A reader that went away ends the command line quietly; the program then
// ends by SIGPIPE (see the robustness tests).
TEST(CommandLine, ReaderThatWentAwayIsNoError) {
    class ClosedPipe final : public patch::ByteSink {
    public:
        void write(std::string_view /*bytes*/) override {
            throw patch::cannot("write to", "standard output", patch::systemError(EPIPE));
        }
    };
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    CommandLine cl;
    ClosedPipe closed;
    cl.table = &closed;
    EXPECT_EQ(cl.run({dir / "in.tsv", dir / "out.tsv"}), kReaderGone);
    EXPECT_EQ(cl.err.text, "");
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);
}

// Whatever a message holds, its report is one line.
TEST(CommandLine, ReportIsOneLineWhateverTheMessageHolds) {
    TempDir dir;
    CommandLine cl;
    EXPECT_EQ(cl.run({dir / "in\nput\r\x1b[2J.tsv", dir / "out.tsv"}), 1);
    const std::string& err = cl.err.text;
    EXPECT_EQ(err.rfind("zemb-patch-cli: cannot read ", 0), 0U) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(err.find_first_of("\r\x1b"), std::string::npos) << err;
}

TEST(CommandLine, HelpVersionAndBadUsage) {
    CommandLine help;
    EXPECT_EQ(help.run({"--help"}), 0);
    for (const char* option : {"--no-table", "--progress", "--no-progress", "-v,--verbose"}) {
        EXPECT_NE(help.out.text.find(option), std::string::npos) << option << ": " << help.out.text;
    }
    EXPECT_NE(help.out.text.find("INPUT"), std::string::npos) << help.out.text;
    EXPECT_EQ(help.err.text, "");

    CommandLine version;
    EXPECT_EQ(version.run({"--version"}), 0);
    EXPECT_EQ(version.out.text, "zemb-patch-cli " ZEMB_VERSION "\n");

    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--frobnicate"}, std::vector<std::string>{dir / "a", dir / "b", dir / "c"},
          std::vector<std::string>{"--progress", "--no-progress", dir / "a", dir / "b"}}) {
        CommandLine bad;
        EXPECT_EQ(bad.run(args), 1);
        EXPECT_EQ(bad.out.text, "");
        EXPECT_EQ(bad.err.text.rfind("zemb-patch-cli: ", 0), 0U) << bad.err.text;
        EXPECT_EQ(bad.err.text.find('\n'), bad.err.text.size() - 1) << bad.err.text;
        EXPECT_NE(bad.err.text.find("(see --help)"), std::string::npos) << bad.err.text;
    }
    EXPECT_TRUE(dir.entries().empty());
}

// The program hands its arguments, empty ones included, and its standard
// streams to the library.
TEST(Program, HandsArgumentsAndStreamsToTheCommandLine) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    auto program = [&](std::vector<std::string> args) {
        args.insert(args.begin(), ZEMB_CLI_PATH);
        testing::ProcessOptions options;
        options.workingDirectory = dir.path();
        return testing::runProgram(args, options);
    };
    const testing::ProcessResult converted = program({"in.tsv", "out.tsv"});
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.out, printedTable(kConverted));
    EXPECT_EQ(converted.err, "");
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);

    const testing::ProcessResult empty = program({"in.tsv", ""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "zemb-patch-cli: empty file name\n");

    const testing::ProcessResult version = program({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zemb-patch-cli " ZEMB_VERSION "\n");
}

}  // namespace
}  // namespace zemb::cli
