// The command-line front end, run as its real binary.
#include <gtest/gtest.h>

#include <filesystem>

#include "export_header.hpp"
#include "run_program.hpp"
#include "streaming.hpp"
#include "support.hpp"
#include "temp_dir.hpp"

namespace zemb::patch {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

using Result = testing::ProcessResult;

// The command line, run in the folder.
Result runCli(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), ZEMB_CLI_PATH);
    testing::ProcessOptions options;
    options.workingDirectory = dir.path();
    return testing::runProgram(args, options);
}

const std::string& kHeader = testing::kHeaderRow;
const std::string kExport = kHeader + "\t\nOss\t\xC3\xA9\xC3\xA9n\t\t\tNidrac\t\nEde\tEde\tx\t\t\t\n";
const std::string kConverted = kHeader + "\nOss\t\xC3\xA9\xC3\xA9n\tNidrac (staand)\tn.v.t.\tNidrac";

TEST(Cli, ConvertsAndPrintsTheTableBetweenLineBreaks) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    const Result r = runCli(dir, {dir / "in.tsv", dir / "out.tsv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);
    EXPECT_EQ(r.out, "\n" + testing::tableOf(kConverted) + "\n");
}

TEST(Cli, OutputDefaultsToConvertedNameBesideInput) {
    TempDir dir;
    writeFile(dir / "QOR.tsv", kExport);
    const Result r = runCli(dir, {dir / "QOR.tsv", "--no-table"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir / "QOR-covid-scherm-converted.tsv"), kConverted);
}

TEST(Cli, WithoutArgumentsUsesTheFixedPaths) {
    if (std::filesystem::exists(std::string(kInputPath))) {
        GTEST_SKIP() << "a real export lies at the fixed input path";
    }
    TempDir dir;
    const Result r = runCli(dir, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zemb-patch-cli: cannot read '" + std::string(kInputPath) + "': No such file or directory\n");
}

struct ErrorCase {
    const char* name;
    std::string input;  // content of in.tsv
    std::string output;
    std::string message;  // "@" stands for the folder
};

class CliError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CliError, ReportsOnStandardErrorAndLeavesOutput) {
    const auto& c = GetParam();
    TempDir dir;
    writeFile(dir / "in.tsv", c.input);
    writeFile(dir / "out.tsv", "earlier\n");
    std::filesystem::create_directory(dir / "folder");
    const Result r = runCli(dir, {dir / "in.tsv", dir / c.output});
    std::string expected = "zemb-patch-cli: " + c.message + "\n";
    for (std::size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@')) {
        expected.replace(at, 1, dir.path());
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(readFile(dir / "out.tsv"), "earlier\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "in.tsv", "out.tsv"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliError,
    ::testing::Values(ErrorCase{"BadUtf8", kExport + "\xED\xA0\x80", "out.tsv",
                                "@/in.tsv:4:1: invalid UTF-8 (byte offset " + std::to_string(kExport.size()) + ")"},
                      ErrorCase{
                          "MissingColumn", "Filiaalnaam\tPlaats\t\n", "out.tsv",
                          "@/in.tsv:1: the header row has no column \"" + std::string(kCustomerScreenHeader) + "\""},
                      ErrorCase{"OutputIsDirectory", kExport, "folder", "cannot write '@/folder': Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, HelpVersionAndBadUsage) {
    TempDir dir;
    const Result help = runCli(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--no-table"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("INPUT"), std::string::npos) << help.out;

    const Result version = runCli(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zemb-patch-cli " ZEMB_VERSION "\n");

    const Result bad = runCli(dir, {"--frobnicate"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind("zemb-patch-cli: ", 0), 0U) << bad.err;

    const Result extra = runCli(dir, {"a", "b", "c"});
    EXPECT_EQ(extra.status, 1);
    EXPECT_EQ(extra.err.rfind("zemb-patch-cli: ", 0), 0U) << extra.err;
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace zemb::patch
