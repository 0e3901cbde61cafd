// The command line: its library run in process, on scratch files and on
// standard streams held in memory, and its program where only a process of
// its own shows what is tested.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "export_header.hpp"
#include "named_case.hpp"
#include "program_paths.hpp"
#include "progress.hpp"
#include "robustness/command_line.hpp"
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
    [[nodiscard]] patch::Destination writesTo() const override {
        patch::Destination to;
        to.descriptor = 1;
        return to;
    }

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
    bool inIsTerminal = false;      // standard input is a terminal

    int run(const std::vector<std::string>& args, patch::FileAccess& files = platform::files()) {
        const Streams streams{[this] { return std::make_unique<patch::MemorySource>(input); },
                              [this] { return std::make_unique<ShownOutput>(shown); },
                              *table,
                              err,
                              false,
                              false,
                              inIsTerminal};
        return cli::run(args, files, streams);
    }
};

TEST(CommandLine, ConvertsAndPrintsTheTableBetweenLineBreaks) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    CommandLine cl;
    EXPECT_EQ(cl.run({dir / "in.tsv", "-o", dir / "out.tsv"}), 0);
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

TEST(CommandLine, WithoutArgumentsOnATerminalUsesTheFixedPaths) {
    if (std::filesystem::exists(std::string(patch::kInputPath))) {
        GTEST_SKIP() << "a real export lies at the fixed input path";
    }
    CommandLine cl;
    cl.inIsTerminal = true;
    EXPECT_EQ(cl.run({}), 1);
    EXPECT_EQ(cl.out.text, "");
    EXPECT_EQ(cl.err.text,
              "zemb-patch-cli: cannot read '" + std::string(patch::kInputPath) + "': No such file or directory\n");
}

struct ErrorCase : testing::NamedCase<ErrorCase> {
    std::string input;              // in.tsv, and standard input
    std::vector<std::string> args;  // "@" stands for the folder
    std::string message;
};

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
        // One fault of a file: the messages of the others, made by the core and
        // the file layer, are the path faults of tests/robustness/faults_test.cpp.
        ErrorCase{
            "OutputIsDirectory", kExport, {"@/in.tsv", "--output=@/folder"}, "cannot write '@/folder': Is a directory"},
        ErrorCase{"NoHeaderOnStandardInput",
                  "no header\there\t\n",
                  {"-", "-o", "@/out.tsv"},
                  "-: no header row: no line begins with the field \"Filiaalnaam\""},
        // An empty argument is a slip, never a file, nor the default; no
        // INPUT of the run is converted then.
        ErrorCase{"EmptyInput", kExport, {"", "-o", "@/out.tsv"}, "empty file name"},
        ErrorCase{"EmptyOutput", kExport, {"@/in.tsv", "-o", ""}, "empty file name"},
        ErrorCase{"EmptyInputAlone", kExport, {"--no-table", ""}, "empty file name"},
        ErrorCase{"EmptyAmongInputs", kExport, {"@/in.tsv", "", "@/in.tsv"}, "empty file name"}),
    testing::caseName);

TEST(CommandLine, DashIsStandardInputAndStandardOutput) {
    TempDir dir;
    CommandLine fromInput;
    fromInput.input = kExport;
    EXPECT_EQ(fromInput.run({"-", "-o", dir / "out.tsv"}), 0) << fromInput.err.text;
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);
    EXPECT_EQ(fromInput.out.text, printedTable(kConverted));

    // To standard output: the export alone, with no table to mix with it.
    writeFile(dir / "in.tsv", kExport);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{dir / "in.tsv", "-o", "-"}, std::vector<std::string>{"-c", dir / "in.tsv"},
          std::vector<std::string>{"--stdout", dir / "in.tsv"}, std::vector<std::string>{"-co-", dir / "in.tsv"}}) {
        CommandLine toOutput;
        EXPECT_EQ(toOutput.run(args), 0) << args[0] << ": " << toOutput.err.text;
        EXPECT_EQ(toOutput.shown, kConverted) << args[0];
        EXPECT_EQ(toOutput.out.text, "") << args[0];
    }

    // "-" alone is a filter, and so is no INPUT when standard input is not
    // a terminal; "--" ends the options.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-"}, std::vector<std::string>{},
                                                 std::vector<std::string>{"--no-table", "--", "-"}}) {
        CommandLine filter;
        filter.input = kExport;
        EXPECT_EQ(filter.run(args), 0) << filter.err.text;
        EXPECT_EQ(filter.shown, kConverted);
        EXPECT_EQ(filter.out.text, "");
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
}

// The file layer, but the outputs named in `toStandardOutput` are held in
// memory and say they write to standard output, whatever their names.
class StandardOutputAs final : public patch::FileAccess {
public:
    StandardOutputAs(std::string& shown, std::vector<std::string> toStandardOutput)
        : shown_(shown), toStandardOutput_(std::move(toStandardOutput)) {}
    std::unique_ptr<patch::ByteSource> open(const std::string& path) override { return platform::files().open(path); }
    std::unique_ptr<patch::OutputFile> replace(const std::string& path) override {
        if (std::ranges::find(toStandardOutput_, path) != toStandardOutput_.end()) {
            return std::make_unique<ShownOutput>(shown_);
        }
        return platform::files().replace(path);
    }

private:
    std::string& shown_;
    std::vector<std::string> toStandardOutput_;
};

// Whether the table goes with an output is what the opened output says it
// writes to, not what its name looks like (the file layer's own answers, by
// every spelling, are tested with it).
TEST(CommandLine, OutputThatWritesToStandardOutputGetsNoTable) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    CommandLine cl;
    StandardOutputAs files(cl.shown, {dir / "elsewhere.tsv"});
    EXPECT_EQ(cl.run({dir / "in.tsv", "-o", dir / "elsewhere.tsv"}, files), 0) << cl.err.text;
    EXPECT_EQ(cl.shown, kConverted);
    EXPECT_EQ(cl.out.text, "");
    // A device is an output as any other, with the table.
    CommandLine device;
    StandardOutputAs none(device.shown, {});
    EXPECT_EQ(device.run({dir / "in.tsv", "-o", "/dev/null"}, none), 0) << device.err.text;
    EXPECT_EQ(device.out.text, printedTable(kConverted));
    EXPECT_EQ(device.shown, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tsv"});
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
    EXPECT_EQ(cl.run({dir / "in.tsv", "-o", dir / "out.tsv"}), kReaderGone);
    EXPECT_EQ(cl.err.text, "");
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);
}

// Whatever a message holds, its report is one line.
TEST(CommandLine, ReportIsOneLineWhateverTheMessageHolds) {
    TempDir dir;
    CommandLine cl;
    EXPECT_EQ(cl.run({dir / "in\nput\r\x1b[2J.tsv", "-o", dir / "out.tsv"}), 1);
    const std::string& err = cl.err.text;
    EXPECT_EQ(err.rfind("zemb-patch-cli: cannot read ", 0), 0U) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(err.find_first_of("\r\x1b"), std::string::npos) << err;
}

TEST(CommandLine, HelpAndVersion) {
    CommandLine help;
    EXPECT_EQ(help.run({"--help"}), 0);
    const std::string& text = help.out.text;
    EXPECT_EQ(text.rfind("Usage: zemb-patch-cli [OPTION]... [INPUT]...\n", 0), 0U) << text;
    for (const char* option : {"-o,--output FILE", "-c,--stdout", "-f,--force", "--no-table", "--progress",
                               "--no-progress", "-v,--verbose"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option << ": " << text;
    }
    for (std::size_t start = 0, end = 0; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << text;
        EXPECT_LE(end - start, 80U) << text.substr(start, end - start);
    }
    EXPECT_EQ(help.err.text, "");

    CommandLine version;
    EXPECT_EQ(version.run({"--version"}), 0);
    EXPECT_EQ(version.out.text, "zemb-patch-cli " ZEMB_VERSION "\n");
}

// Usage errors as GNU tools word them, status 2, and nothing converted.
TEST(CommandLine, UsageErrors) {
    TempDir dir;
    writeFile(dir / "a.tsv", kExport);
    writeFile(dir / "b.tsv", kExport);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--frobnicate", "@/a.tsv"}, "unrecognized option '--frobnicate'"},
        {{"@/a.tsv", "--out=x", "--y"}, "unrecognized option '--out=x'"},
        {{"-x", "@/a.tsv"}, "invalid option -- 'x'"},
        {{"-vx", "@/a.tsv"}, "invalid option -- 'x'"},
        {{"@/a.tsv", "-o"}, "option requires an argument -- 'o'"},
        {{"@/a.tsv", "--output"}, "option '--output' requires an argument"},
        {{"@/a.tsv", "@/b.tsv", "-o", "@/out.tsv"}, "--output (-o) names the output of a single INPUT; 2 were given"},
        {{"-c", "@/a.tsv", "@/b.tsv", "@/a.tsv"}, "--stdout (-c) names the output of a single INPUT; 3 were given"},
        {{"-c", "-o", "@/out.tsv", "@/a.tsv"}, "--stdout (-c) and --output (-o) name two outputs"},
    };
    for (const auto& [given, message] : cases) {
        std::vector<std::string> args;
        for (const std::string& arg : given) {
            args.push_back(testing::expand(arg, dir));
        }
        CommandLine bad;
        EXPECT_EQ(bad.run(args), 2) << message;
        EXPECT_EQ(bad.out.text, "");
        EXPECT_EQ(bad.err.text, "zemb-patch-cli: " + message + "\nTry 'zemb-patch-cli --help' for more information.\n");
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.tsv", "b.tsv"}));
}

// Of --progress and --no-progress, the last one given counts. Standard
// input here gives its bytes only after the progress line's first look.
// Standard input that gives its first bytes only once a progress line has
// been shown, and says its size when it has one.
class LateSource final : public patch::ByteSource {
public:
    explicit LateSource(std::optional<std::uint64_t> size = std::nullopt) : size_(size) {}
    std::size_t read(char* buffer, std::size_t size) override {
        if (!waited_) {
            waited_ = true;
            std::this_thread::sleep_for(detail::ProgressLine::kFirstShown + 2 * detail::ProgressLine::kTick);
        }
        return source_.read(buffer, size);
    }
    [[nodiscard]] std::optional<std::uint64_t> size() const override { return size_; }

private:
    bool waited_ = false;
    patch::MemorySource source_{kExport};
    std::optional<std::uint64_t> size_;
};

TEST(CommandLine, LastOfProgressAndNoProgressCounts) {
    TempDir dir;
    for (const auto& [first, last] :
         {std::pair("--progress", "--no-progress"), std::pair("--no-progress", "--progress")}) {
        patch::StringSink out;
        patch::StringSink err;
        const Streams streams{[] { return std::make_unique<LateSource>(); }, {}, out, err, false, false, false};
        const std::vector<std::string> args{first, "--no-table", last, "-", "-o", dir / "out.tsv"};
        EXPECT_EQ(run(args, platform::files(), streams), 0) << err.text;
        if (std::string_view(last) == "--progress") {
            EXPECT_EQ(err.text.rfind("zemb-patch-cli: read ", 0), 0U) << err.text;
        } else {
            EXPECT_EQ(err.text, "");
        }
        EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);
    }
}

// The progress line counts against the size that the opened input gives.
TEST(CommandLine, ProgressCountsAgainstTheInputsSize) {
    TempDir dir;
    for (const std::optional<std::uint64_t> size :
         {std::optional<std::uint64_t>(kExport.size()), std::optional<std::uint64_t>()}) {
        patch::StringSink out;
        patch::StringSink err;
        const Streams streams{[size] { return std::make_unique<LateSource>(size); }, {}, out, err, false, false, false};
        const std::vector<std::string> args{"--progress", "--no-table", "-", "-o", dir / "out.tsv"};
        EXPECT_EQ(run(args, platform::files(), streams), 0) << err.text;
        const std::string expected = size ? "zemb-patch-cli: read 0% of " + detail::byteCount(*size) + ", "
                                          : std::string("zemb-patch-cli: read 0 B, ");
        EXPECT_EQ(err.text.substr(0, expected.size()), expected) << err.text;
    }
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
    const testing::ProcessResult converted = program({"in.tsv", "-o", "out.tsv"});
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.out, printedTable(kConverted));
    EXPECT_EQ(converted.err, "");
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);

    const testing::ProcessResult empty = program({"in.tsv", "-o", ""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "zemb-patch-cli: empty file name\n");

    const testing::ProcessResult version = program({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zemb-patch-cli " ZEMB_VERSION "\n");
}

// --- Many inputs, by the program itself ------------------------------------

const std::string kSecondExport =
    kHeader + "\t\nUden\tUden\t\t\tKoopmans (hangend)\t\nEpe\tEpe\tn.v.t.\tn.v.t.\tn.v.t.\t\nZeist\t\n";
const std::string kSuffix(patch::kConvertedSuffix);

// The converted export of one file, by a run of the program on it alone.
std::string convertedAlone(const std::string& path) {
    const testing::ProcessResult r = testing::runProgram({ZEMB_CLI_PATH, "-c", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// A folder of two exports, the converted file of the first (out of date)
// and a file whose name says it is converted.
struct ExportFolder {
    TempDir dir;
    std::string convertedA;
    std::string convertedB;
    ExportFolder() {
        writeFile(dir / "QOR_a.tsv", kExport);
        writeFile(dir / "QOR_b.tsv", kSecondExport);
        convertedA = convertedAlone(dir / "QOR_a.tsv");
        convertedB = convertedAlone(dir / "QOR_b.tsv");
        writeFile(dir / ("QOR_a" + kSuffix), "out of date\n");
        writeFile(dir / ("old" + kSuffix), "not an export\n");
    }
    // Every export converted once, beside itself; nothing else changed.
    void expectConverted() const {
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"QOR_a" + kSuffix, "QOR_a.tsv", "QOR_b" + kSuffix,
                                                           "QOR_b.tsv", "old" + kSuffix}));
        EXPECT_EQ(readFile(dir / "QOR_a.tsv"), kExport);
        EXPECT_EQ(readFile(dir / "QOR_b.tsv"), kSecondExport);
        EXPECT_EQ(readFile(dir / ("QOR_a" + kSuffix)), convertedA);
        EXPECT_EQ(readFile(dir / ("QOR_b" + kSuffix)), convertedB);
        EXPECT_EQ(readFile(dir / ("old" + kSuffix)), "not an export\n");
    }
};

// The line that says the converted file `stem` + the suffix, named with
// `prefix` in front, was skipped.
std::string skipLine(std::string_view prefix, std::string_view stem) {
    std::string line = "zemb-patch-cli: skipped '";
    line.append(prefix).append(stem).append(kSuffix);
    return line + "': its name is that of a converted export (--force converts it)\n";
}

// The lines of `text`, sorted.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end + 1 - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// `zemb-patch-cli *.tsv` in a folder of exports and their converted files,
// and the same by find: each export is converted once, a converted file is
// skipped with a line that says so, and a second run makes nothing new.
TEST(Batch, GlobConvertsEveryExportOnceAndSkipsConvertedFiles) {
    for (const std::string prefix : {"", "./"}) {
        const std::string command =
            prefix.empty() ? "@cli --no-table *.tsv" : "find . -name '*.tsv' -exec @cli --no-table {} +";
        SCOPED_TRACE(command);
        ExportFolder folder;
        const testing::ProcessResult first = robustness::shell(folder.dir, command);
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(first.out, "");
        EXPECT_EQ(sortedLines(first.err),
                  (std::vector<std::string>{skipLine(prefix, "QOR_a"), skipLine(prefix, "old")}));
        folder.expectConverted();

        const testing::ProcessResult again = robustness::shell(folder.dir, command);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(
            sortedLines(again.err),
            (std::vector<std::string>{skipLine(prefix, "QOR_a"), skipLine(prefix, "QOR_b"), skipLine(prefix, "old")}));
        folder.expectConverted();
    }
}

// -o and --force convert a file of such a name all the same.
TEST(Batch, OutputOrForceConvertsAConvertedName) {
    TempDir dir;
    writeFile(dir / ("a" + kSuffix), kExport);
    const std::string converted = convertedAlone(dir / ("a" + kSuffix));
    const testing::ProcessResult named = robustness::shell(dir, "@cli --no-table a" + kSuffix + " -o out.tsv");
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err, "");
    EXPECT_EQ(readFile(dir / "out.tsv"), converted);
    const testing::ProcessResult forced = robustness::shell(dir, "@cli --no-table --force a" + kSuffix);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, "");
    EXPECT_EQ(readFile(dir / ("a-covid-scherm-converted" + kSuffix)), converted);
}

// Two exports are two conversions, each table headed by its file's name as
// head(1) heads its files, and a summary for each.
TEST(Batch, TwoExportsAreTwoConversionsWithHeadedTables) {
    ExportFolder folder;
    const testing::ProcessResult r = robustness::shell(folder.dir, "@cli -v QOR_a.tsv QOR_b.tsv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "==> QOR_a.tsv <==\n" + printedTable(folder.convertedA) + "\n==> QOR_b.tsv <==\n" +
                         printedTable(folder.convertedB));
    EXPECT_EQ(r.err, "zemb-patch-cli: 'QOR_a.tsv' -> 'QOR_a" + kSuffix +
                         "': 2 data rows, 1 filled, 1 removed as already filled, 0 removed as short\n"
                         "zemb-patch-cli: 'QOR_b.tsv' -> 'QOR_b" +
                         kSuffix + "': 3 data rows, 1 filled, 1 removed as already filled, 1 removed as short\n");
    folder.expectConverted();

    // One export alone: its table as ever, with no heading.
    const testing::ProcessResult alone = robustness::shell(folder.dir, "@cli QOR_b.tsv");
    EXPECT_EQ(alone.out, printedTable(folder.convertedB));
}

// A failure among good inputs: its one line, in the order given, and the
// others converted all the same; status 1.
TEST(Batch, FailureAmongGoodInputs) {
    ExportFolder folder;
    writeFile(folder.dir / "bad.tsv", "no header\there\t\n");
    const testing::ProcessResult r =
        robustness::shell(folder.dir, "@cli --no-table QOR_a.tsv missing.tsv bad.tsv QOR_b.tsv");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "zemb-patch-cli: cannot read 'missing.tsv': No such file or directory\n"
              "zemb-patch-cli: bad.tsv: no header row: no line begins with the field \"Filiaalnaam\"\n");
    std::filesystem::remove(folder.dir / "bad.tsv");
    folder.expectConverted();
}

// An export of about `bytes` bytes of varied rows, with `tail` at its end.
std::string bigExport(std::size_t bytes, const std::string& tail = "") {
    static const std::string kRows[] = {"Oss\t\xC3\xA9\xC3\xA9n\t\t\tNidrac\t\n", "Ede\tEde\t\t\tPan Oston\t\n",
                                        "Uden\tUden\t\t\tKoopmans (hangend)\t\n",
                                        "Epe\tEpe\tn.v.t.\tn.v.t.\tn.v.t.\t\n", "Zeist\t\n"};
    std::string text = kHeader + "\t\n";
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += std::to_string(i) + kRows[i % std::size(kRows)];
    }
    return text + tail;
}

// One command on many inputs with the table, the helper threads of a large
// one kept for the next: every input's output, table and error are what a
// command on it alone gives, whatever came before it: inputs that need the
// table's and the writer's threads, a bad byte late in a large one (its
// writer's thread still busy then), a missing file and a bad byte in a small
// one, each between good ones.
TEST(Batch, EachInputAsIfAloneAmongLargeAndFailingOnes) {
    TempDir dir;
    const std::string badByte =
        "Ede\tE\xFF"
        "de\t\t\t\t\n";
    // name, content (none: missing)
    const std::vector<std::pair<std::string, std::optional<std::string>>> inputs = {
        {"large1.tsv", bigExport(std::size_t{3} << 19)},
        {"small1.tsv", kExport},
        {"bad-small.tsv", kExport + badByte},
        {"large2.tsv", bigExport(std::size_t{5} << 19)},
        {"missing.tsv", std::nullopt},
        {"bad-large.tsv", bigExport(std::size_t{9} << 19, badByte)},
        {"small2.tsv", kSecondExport},
        {"large3.tsv", bigExport(std::size_t{3} << 19)},
    };
    std::string all;
    std::string expectedOut;
    std::string expectedErr;
    std::vector<std::optional<std::string>> converted;
    for (const auto& [name, content] : inputs) {
        all += " " + name;
        if (content) {
            writeFile(dir / name, *content);
        }
        const std::string output = name.substr(0, name.size() - 4) + kSuffix;
        const testing::ProcessResult alone = robustness::shell(dir, "@cli " + name);
        EXPECT_EQ(alone.status, content && !content->ends_with(badByte) ? 0 : 1) << name << ": " << alone.err;
        if (!alone.out.empty()) {
            expectedOut += (expectedOut.empty() ? "==> " : "\n==> ") + name + " <==\n" + alone.out;
        }
        expectedErr += alone.err;
        if (std::filesystem::exists(dir / output)) {
            converted.emplace_back(readFile(dir / output));
            std::filesystem::remove(dir / output);
        } else {
            converted.emplace_back(std::nullopt);
        }
    }
    ASSERT_NE(expectedErr.find("bad-large.tsv"), std::string::npos);

    const testing::ProcessResult batch = robustness::shell(dir, "@cli" + all);
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.out, expectedOut);
    EXPECT_EQ(batch.err, expectedErr);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string& name = inputs[i].first;
        const std::filesystem::path output = dir / (name.substr(0, name.size() - 4) + kSuffix);
        SCOPED_TRACE(name);
        ASSERT_EQ(std::filesystem::exists(output), converted[i].has_value());
        if (converted[i]) {
            EXPECT_EQ(readFile(output), *converted[i]);
        }
    }
}

// Two inputs that would make one output: the later is refused, naming the
// earlier, and the earlier's conversion stays. An input whose export goes to
// standard output prints no tables for the others either, which would mix
// with it.
TEST(Batch, NoConversionReplacesAnotherOfTheSameRun) {
    ExportFolder folder;
    writeFile(folder.dir / "QOR_a", kSecondExport);
    const testing::ProcessResult shared = robustness::shell(folder.dir, "@cli --no-table QOR_a.tsv QOR_b.tsv ./QOR_a");
    EXPECT_EQ(shared.status, 1);
    EXPECT_EQ(shared.err,
              "zemb-patch-cli: cannot write './QOR_a" + kSuffix + "': it is the output of 'QOR_a.tsv' as well\n");
    std::filesystem::remove(folder.dir / "QOR_a");
    folder.expectConverted();

    const testing::ProcessResult filter = robustness::shell(folder.dir, "@cli QOR_a.tsv - < QOR_b.tsv");
    EXPECT_EQ(filter.status, 0) << filter.err;
    EXPECT_EQ(filter.out, folder.convertedB);
    folder.expectConverted();
}

// -o and -c name the output of one input; with two inputs they are usage
// errors, and nothing is converted.
TEST(Batch, OutputAndStandardOutputWithOneAndTwoInputs) {
    ExportFolder folder;
    const TempDir& dir = folder.dir;
    const testing::ProcessResult named = robustness::shell(dir, "@cli QOR_a.tsv -o out.tsv");
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, printedTable(folder.convertedA));
    EXPECT_EQ(readFile(dir / "out.tsv"), folder.convertedA);
    std::filesystem::remove(dir / "out.tsv");
    for (const char* option : {"-c", "-o -", "--stdout", "--output=-"}) {
        const testing::ProcessResult toOut = robustness::shell(dir, std::string("@cli ") + option + " QOR_b.tsv");
        EXPECT_EQ(toOut.status, 0) << option << ": " << toOut.err;
        EXPECT_EQ(toOut.out, folder.convertedB) << option;
    }
    for (const auto& [command, option] : {std::pair("@cli QOR_a.tsv QOR_b.tsv -o out.tsv", "--output (-o)"),
                                          std::pair("@cli -c QOR_a.tsv QOR_b.tsv", "--stdout (-c)")}) {
        const testing::ProcessResult two = robustness::shell(dir, command);
        EXPECT_EQ(two.status, 2) << command;
        EXPECT_EQ(two.out, "");
        EXPECT_EQ(two.err, std::string("zemb-patch-cli: ") + option +
                               " names the output of a single INPUT; 2 were given\n"
                               "Try 'zemb-patch-cli --help' for more information.\n");
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"QOR_a" + kSuffix, "QOR_a.tsv", "QOR_b.tsv", "old" + kSuffix}));
    EXPECT_EQ(readFile(dir / ("QOR_a" + kSuffix)), "out of date\n");
}

// With no INPUT, standard input that is not a terminal is the input, and
// the converted export goes to standard output: a filter.
TEST(Batch, PipeWithNoOperandIsAFilter) {
    ExportFolder folder;
    for (const char* command : {"cat QOR_a.tsv | @cli", "@cli --no-table < QOR_a.tsv", "@cli -- < QOR_a.tsv"}) {
        const testing::ProcessResult r = robustness::shell(folder.dir, command);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_EQ(r.out, folder.convertedA) << command;
        EXPECT_EQ(r.err, "") << command;
    }
    EXPECT_EQ(folder.dir.entries(),
              (std::vector<std::string>{"QOR_a" + kSuffix, "QOR_a.tsv", "QOR_b.tsv", "old" + kSuffix}));
}

// An INPUT that names a descriptor, however spelled, is converted to
// standard output as "-" is: nothing is made in /dev, /proc or beside a link.
TEST(Batch, DescriptorNamesAsInputWriteToStandardOutput) {
    ExportFolder folder;
    std::filesystem::create_symlink("/dev/stdin", folder.dir / "link");
    for (const char* command :
         {"@cli /dev/stdin < QOR_a.tsv", "@cli --no-table /dev/fd/0 < QOR_a.tsv", "@cli /proc/self/fd/0 < QOR_a.tsv",
          "@cli /dev//stdin < QOR_a.tsv", "@cli /dev/fd/3 3< QOR_a.tsv", "cat QOR_a.tsv | @cli /dev/stdin",
          "@cli link < QOR_a.tsv"}) {
        const testing::ProcessResult r = robustness::shell(folder.dir, command);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_EQ(r.out, folder.convertedA) << command;
        EXPECT_EQ(r.err, "") << command;
    }
    // What the program itself writes is no input: from a pipe it would wait
    // for ever, from a log read the log.
    testing::ProcessOptions briefly;
    briefly.timeout = std::chrono::seconds(20);
    struct Refused {
        const char* command;
        const char* message;
        int status;  // of the command line: cat's after a pipe
    };
    for (const Refused& c :
         {Refused{"@cli --no-table /dev/stdout QOR_b.tsv | cat", "'/dev/stdout': it is the program's standard output",
                  0},
          Refused{"@cli --no-table /dev/fd/2 QOR_b.tsv 2>&1", "'/dev/fd/2': it is the program's standard error", 1},
          Refused{"@cli --no-table /proc/self/fd/1 QOR_b.tsv >> QOR_b.tsv",
                  "'/proc/self/fd/1': it is the program's standard output", 1}}) {
        const testing::ProcessResult r = robustness::shell(folder.dir, c.command, briefly);
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.out + r.err, std::string("zemb-patch-cli: cannot read ") + c.message + "\n") << c.command;
        EXPECT_EQ(readFile(folder.dir / ("QOR_b" + kSuffix)), folder.convertedB) << c.command;
        std::filesystem::remove(folder.dir / ("QOR_b" + kSuffix));
    }
    EXPECT_EQ(readFile(folder.dir / "QOR_b.tsv"), kSecondExport);
    for (const std::string made : {"/dev/stdin", "/dev/fd/0", "/dev/fd/3", "/proc/self/fd/0"}) {
        EXPECT_FALSE(std::filesystem::exists(made + kSuffix)) << made;
    }
    EXPECT_EQ(folder.dir.entries(),
              (std::vector<std::string>{"QOR_a" + kSuffix, "QOR_a.tsv", "QOR_b.tsv", "link", "old" + kSuffix}));
}

// The program's usage error: its words, its status, and its operands in the
// order given.
TEST(Batch, UsageErrorOfTheProgram) {
    ExportFolder folder;
    const testing::ProcessResult r = robustness::shell(folder.dir, "@cli QOR_a.tsv --x QOR_b.tsv");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zemb-patch-cli: unrecognized option '--x'\nTry 'zemb-patch-cli --help' for more information.\n");
    const testing::ProcessResult missing = robustness::shell(folder.dir, "@cli c.tsv a.tsv b.tsv");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "zemb-patch-cli: cannot read 'c.tsv': No such file or directory\n"
              "zemb-patch-cli: cannot read 'a.tsv': No such file or directory\n"
              "zemb-patch-cli: cannot read 'b.tsv': No such file or directory\n");
}

}  // namespace
}  // namespace zemb::cli
