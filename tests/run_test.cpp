// A whole run through the real file layer: conversion, atomic replacement of
// the output, and what a failure leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support.hpp"
#include "temp_dir.hpp"
#include "zemb/platform/files.hpp"

namespace zemb::patch {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

const std::string kExport = "Filiaalnaam\tPlaats\t" + std::string(kCustomerScreenHeader) + "\t" +
                            std::string(kEmployeeScreenHeader) + "\t" + std::string(kScreenTypeHeader) +
                            "\t\n"
                            "Oss\tOss\t\t\tNidrac\t\n"
                            "Ede\tEde\tn.v.t.\t\t\t\n"
                            "Uden\tUden\t\t\tPan Ostem\t\n";
const std::string kConverted = "Filiaalnaam\tPlaats\t" + std::string(kCustomerScreenHeader) + "\t" +
                               std::string(kEmployeeScreenHeader) + "\t" + std::string(kScreenTypeHeader) +
                               "\n"
                               "Oss\tOss\tNidrac (staand)\tn.v.t.\tNidrac\n"
                               "Uden\tUden\tn.v.t.\tPan Oston\tPan Ostem";

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(Run, ConvertsWritesThenPrintsTheTable) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    StringSink console;
    runConversion(platform::files(), dir / "in.tsv", dir / "out.tsv", &console);
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);
    EXPECT_EQ(console.text, "\n" + formatConsoleTable(ExportTable::fromText(kConverted)));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
}

TEST(Run, NewOutputGetsUsualModeAndExistingKeepsItsOwn) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    const mode_t mask = ::umask(022);
    runConversion(platform::files(), dir / "in.tsv", dir / "new.tsv", nullptr);
    EXPECT_EQ(modeOf(dir / "new.tsv"), 0644U);
    writeFile(dir / "old.tsv", "old");
    ASSERT_EQ(::chmod((dir / "old.tsv").c_str(), 0640), 0);
    runConversion(platform::files(), dir / "in.tsv", dir / "old.tsv", nullptr);
    ::umask(mask);
    EXPECT_EQ(modeOf(dir / "old.tsv"), 0640U);
    EXPECT_EQ(readFile(dir / "old.tsv"), kConverted);
}

TEST(Run, OutputMayBeTheInput) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    runConversion(platform::files(), dir / "in.tsv", dir / "in.tsv", nullptr);
    EXPECT_EQ(readFile(dir / "in.tsv"), kConverted);
}

// Failures: the message names what and where; an existing output keeps every
// byte, a missing one is not created, and no temporary file stays behind.
struct FailureCase {
    const char* name;
    std::string input;    // content of in.tsv; empty: no input file
    std::string output;   // output path, relative to the folder
    std::string message;  // expected message; "@" stands for the folder
    bool outputExists;    // out.tsv exists before the run
};

class RunFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailure, LeavesOutputAsItWas) {
    const auto& c = GetParam();
    TempDir dir;
    if (!c.input.empty()) {
        writeFile(dir / "in.tsv", c.input);
    }
    std::filesystem::create_directory(dir / "folder");
    writeFile(dir / "plain", "plain file");
    if (c.outputExists) {
        writeFile(dir / "out.tsv", "earlier output\n");
    }
    const auto before = dir.entries();
    StringSink console;
    try {
        runConversion(platform::files(), dir / "in.tsv", dir / c.output, &console);
        FAIL() << "no error";
    } catch (const Error& e) {
        std::string expected = c.message;
        for (std::size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@')) {
            expected.replace(at, 1, dir.path());
        }
        EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_EQ(console.text, "");
    EXPECT_EQ(dir.entries(), before);
    if (c.outputExists) {
        EXPECT_EQ(readFile(dir / "out.tsv"), "earlier output\n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunFailure,
    ::testing::Values(
        FailureCase{"MissingInput", "", "out.tsv", "cannot read '@/in.tsv': No such file or directory", true},
        FailureCase{"InvalidUtf8", kExport + "Oss\t\xC3(\t\n", "out.tsv",
                    "@/in.tsv:5:5: invalid UTF-8 (byte offset 215)", true},
        FailureCase{"NoHeader", "Oss\tOss\t\t\n", "out.tsv",
                    "@/in.tsv: no header row: no line begins with the field \"Filiaalnaam\"", true},
        FailureCase{
            "ShortDataRow", kExport + "Veghel\tVeghel\t\n", "out.tsv",
            "@/in.tsv:5: row has 2 fields, too few for column \"" + std::string(kCustomerScreenHeader) + "\" (field 3)",
            true},
        FailureCase{"MissingFolder", kExport, "nowhere/out.tsv",
                    "cannot write '@/nowhere/out.tsv': No such file or directory", false},
        FailureCase{"OutputIsDirectory", kExport, "folder", "cannot write '@/folder': Is a directory", false},
        FailureCase{"ParentIsPlainFile", kExport, "plain/out.tsv", "cannot write '@/plain/out.tsv': Not a directory",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Run, InputThatIsADirectoryIsRefused) {
    TempDir dir;
    EXPECT_THROW((void)platform::files().readAll(dir.path()), Error);
}

// Passes the first `budget` bytes to the real output, then fails as a full
// disk would.
class FailingFiles final : public FileAccess {
public:
    explicit FailingFiles(std::size_t budget) : budget_(budget) {}
    TextBuffer readAll(const std::string& path) override { return platform::files().readAll(path); }
    std::unique_ptr<OutputFile> replace(const std::string& path) override {
        class Out final : public OutputFile {
        public:
            Out(std::unique_ptr<OutputFile> real, std::size_t budget) : real_(std::move(real)), budget_(budget) {}
            void write(std::string_view bytes) override {
                const std::size_t n = std::min(bytes.size(), budget_);
                real_->write(bytes.substr(0, n));
                budget_ -= n;
                if (n < bytes.size()) {
                    throw Error("cannot write: No space left on device");
                }
            }
            void commit() override { real_->commit(); }

        private:
            std::unique_ptr<OutputFile> real_;
            std::size_t budget_;
        };
        return std::make_unique<Out>(platform::files().replace(path), budget_);
    }

private:
    std::size_t budget_;
};

TEST(Run, WriteFailingPartWayLeavesOldOutput) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    writeFile(dir / "out.tsv", "earlier output\n");
    FailingFiles files(10);
    StringSink console;
    EXPECT_THROW(runConversion(files, dir / "in.tsv", dir / "out.tsv", &console), Error);
    EXPECT_EQ(readFile(dir / "out.tsv"), "earlier output\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
    EXPECT_EQ(console.text, "");
}

TEST(Run, ReplacementNotCommittedLeavesNothing) {
    TempDir dir;
    {
        auto out = platform::files().replace(dir / "out.tsv");
        out->write("half");
        const auto names = dir.entries();
        ASSERT_EQ(names.size(), 1U);
        EXPECT_EQ(names[0].rfind(".out.tsv" + std::string(platform::kTemporaryMarker), 0), 0U) << names[0];
    }
    EXPECT_TRUE(dir.entries().empty());
}

TEST(ConvertedPath, BesideTheInput) {
    EXPECT_EQ(convertedPathFor("/home/kwep/Downloads/QOR_2021-07-29_20-13-17.tsv"), std::string(kOutputPath));
    EXPECT_EQ(convertedPathFor("export.tsv"), "export-covid-scherm-converted.tsv");
    EXPECT_EQ(convertedPathFor("dir.tsv/export"), "dir.tsv/export-covid-scherm-converted.tsv");
    EXPECT_EQ(convertedPathFor("a/.tsv"), "a/.tsv-covid-scherm-converted.tsv");
    EXPECT_EQ(convertedPathFor("a/b.TSV"), "a/b.TSV-covid-scherm-converted.tsv");
}

}  // namespace
}  // namespace zemb::patch
