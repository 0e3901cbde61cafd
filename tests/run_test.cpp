// A whole run through the real file layer: conversion, atomic replacement of
// the output, the table read back from it, and what a failure leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "failing_files.hpp"
#include "named_case.hpp"
#include "reference_layout.hpp"
#include "streaming.hpp"
#include "temp_dir.hpp"
#include "zemb/platform/files.hpp"

namespace zemb::patch {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Drives runConversion with exports written to a temporary directory, then compares the output
// file, the console text and the directory listing with what is expected. The constants below are
// one small export in three forms: raw, converted and split into fields. Failures are provoked by
// bad input bytes or by swapping the file layer or console for one that fails. Together the tests
// pin an order: the output is written and read back for the table, then renamed into place, and
// the console is written to last. The remaining tests check uncommitted replacements and the
// default output name directly.
const std::string kHeader = "Filiaalnaam\tPlaats\t" + std::string(kCustomerScreenHeader) + "\t" +
                            std::string(kEmployeeScreenHeader) + "\t" + std::string(kScreenTypeHeader);
// Three rows for three outcomes: Nidrac fills the customer column, Pan Ostem fills the employee
// column, and Ede, with no screen type and just "n.v.t." for the customer, is dropped.
const std::string kExport = kHeader +
                            "\t\n"
                            "Oss\tOss\t\t\tNidrac\t\n"
                            "Ede\tEde\tn.v.t.\t\t\t\n"
                            "Uden\tUden\t\t\tPan Ostem\t\n";
// The tab that ends the export's lines is gone and no line feed follows the last row, so a byte
// comparison also catches a stray terminator.
const std::string kConverted = kHeader +
                               "\n"
                               "Oss\tOss\tNidrac (staand)\tn.v.t.\tNidrac\n"
                               "Uden\tUden\tn.v.t.\tPan Oston\tPan Ostem";
// The same content as kConverted, split into fields for the reference table layout; a change to
// one must be made in the other.
const testing::Rows kConvertedRows{{"Filiaalnaam", "Plaats", std::string(kCustomerScreenHeader),
                                    std::string(kEmployeeScreenHeader), std::string(kScreenTypeHeader)},
                                   {"Oss", "Oss", "Nidrac (staand)", "n.v.t.", "Nidrac"},
                                   {"Uden", "Uden", "n.v.t.", "Pan Oston", "Pan Ostem"}};

// The mask keeps the permission, set-id and sticky bits and drops the file type, so the result
// compares directly with an octal mode. A failed stat is recorded as a test failure without ending
// the test, since a function that returns a value cannot use ASSERT.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(Run, ConvertsWritesThenPrintsTheTable) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    StringSink console;
    runConversion(platform::files(), {dir / "in.tsv", dir / "out.tsv", &console});
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);
    EXPECT_EQ(console.text, "\n" + testing::formatConsoleTable(kConvertedRows) + "\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
}

TEST(Run, ByteOrderMarkWithWindowsLineEnds) {
    // The usual spreadsheet form: the mark is set aside (the header on the
    // first line is found), written back first, and not in the table.
    std::string input = "\xEF\xBB\xBF" + kExport;
    // The insertion pushes the line feed from at to at + 1, so the search resumes at at + 2.
    // Resuming one byte earlier would find the same line feed again and never end.
    for (std::size_t at = input.find('\n'); at != std::string::npos; at = input.find('\n', at + 2)) {
        input.insert(at, "\r");
    }
    TempDir dir;
    writeFile(dir / "in.tsv", input);
    StringSink console;
    runConversion(platform::files(), {dir / "in.tsv", dir / "out.tsv", &console});
    EXPECT_EQ(readFile(dir / "out.tsv"), "\xEF\xBB\xBF" + kConverted);
    EXPECT_EQ(console.text, "\n" + testing::formatConsoleTable(kConvertedRows) + "\n");
}

TEST(Run, ByteOrderMarkCountsInErrorPositions) {
    TempDir dir;
    // The mark takes bytes 0 to 2 and "ab" bytes 3 and 4, so the bad byte is at offset 5. Columns
    // count from 1 and include the mark's bytes, hence column 6.
    writeFile(dir / "in.tsv",
              "\xEF\xBB\xBF"
              "ab\xFF\n");
    try {
        runConversion(platform::files(), {dir / "in.tsv", dir / "out.tsv", nullptr});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), (dir / "in.tsv") + ":1:6: invalid UTF-8 (byte offset 5)");
    }
    // A second mark is text: the first line then does not begin with "Filiaalnaam".
    writeFile(dir / "in.tsv", "\xEF\xBB\xBF\xEF\xBB\xBF" + kExport);
    try {
        runConversion(platform::files(), {dir / "in.tsv", dir / "out.tsv", nullptr});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  (dir / "in.tsv") + ": no header row: no line begins with the field \"Filiaalnaam\"");
    }
    // Both failed runs wrote to out.tsv, and neither may leave it or a temporary file behind.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv"}));
}

TEST(Run, NewOutputGetsUsualModeAndExistingKeepsItsOwn) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    // A fixed mask makes the expected mode independent of the environment: 0666 without the bits
    // of 022 is 0644. The mask belongs to the whole process, so the previous one is put back after
    // the runs.
    const mode_t mask = ::umask(022);
    runConversion(platform::files(), {dir / "in.tsv", dir / "new.tsv", nullptr});
    EXPECT_EQ(modeOf(dir / "new.tsv"), 0644U);
    writeFile(dir / "old.tsv", "old");
    // 0640 differs from the 0644 a new file would get here, so the check below can tell a kept
    // mode from a fresh one.
    ASSERT_EQ(::chmod((dir / "old.tsv").c_str(), 0640), 0);
    runConversion(platform::files(), {dir / "in.tsv", dir / "old.tsv", nullptr});
    ::umask(mask);
    EXPECT_EQ(modeOf(dir / "old.tsv"), 0640U);
    EXPECT_EQ(readFile(dir / "old.tsv"), kConverted);
}

// The whole input must be converted before its name passes to the new content; truncating the file
// in place would destroy rows not yet read.
TEST(Run, OutputMayBeTheInput) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    StringSink console;
    runConversion(platform::files(), {dir / "in.tsv", dir / "in.tsv", &console});
    EXPECT_EQ(readFile(dir / "in.tsv"), kConverted);
    EXPECT_EQ(console.text, "\n" + testing::formatConsoleTable(kConvertedRows) + "\n");
}

// The 40000 added rows come to a little under 3 MB. Their sixth field grows from 0 to 96
// characters and starts again, so row lengths vary and block boundaries fall at differing places
// within rows. It also gives these rows one column more than the header has.
TEST(Run, LargeExportStreamsThroughAndTheTableIsReadBack) {
    // Several input blocks, writer chunks and read-back blocks.
    std::string input = kExport;
    testing::Rows rows = kConvertedRows;
    for (int i = 0; i < 40000; ++i) {
        const std::string name = "F" + std::to_string(i);
        input += name + "\t" + std::to_string(i) + "\t\t\tNidrac\t" +
                 std::string(static_cast<std::size_t>(i % 97), 'x') + "\t\n";
        rows.push_back({name, std::to_string(i), "Nidrac (staand)", "n.v.t.", "Nidrac",
                        std::string(static_cast<std::size_t>(i % 97), 'x')});
    }
    TempDir dir;
    writeFile(dir / "in.tsv", input);
    StringSink console;
    runConversion(platform::files(), {dir / "in.tsv", dir / "out.tsv", &console});
    const std::string table = testing::formatConsoleTable(rows);
    // EXPECT_TRUE with the sizes keeps a mismatch from printing megabytes of table; the 2 stands
    // for the line feeds before and after it.
    EXPECT_TRUE(console.text == "\n" + table + "\n") << console.text.size() << " bytes instead of " << table.size() + 2;
}

// The inputs and outputs that cannot be used or converted, run through here
// with the real file layer, are the path faults of
// tests/robustness/faults_test.cpp.

TEST(Run, WriteFailingPartWayLeavesOldOutput) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    writeFile(dir / "out.tsv", "earlier output\n");
    testing::FailingFiles files(10);
    StringSink console;
    try {
        runConversion(files, {dir / "in.tsv", dir / "out.tsv", &console});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write '" + (dir / "out.tsv") + "': No space left on device");
    }
    EXPECT_EQ(readFile(dir / "out.tsv"), "earlier output\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
    // An empty console shows that no part of the table, not even its leading line feed, goes out
    // before the output has been written.
    EXPECT_EQ(console.text, "");
}

TEST(Run, TableThatCannotBePrintedAfterTheOutputIsInPlace) {
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    testing::FailingConsole console(0, "cannot write to standard output: No space left on device");
    try {
        runConversion(platform::files(), {dir / "in.tsv", dir / "out.tsv", &console});
        FAIL() << "no error";
    } catch (const TablePrintError& e) {
        EXPECT_EQ(std::string(e.what()), (dir / "out.tsv") +
                                             ": written, but the table was not printed: cannot write "
                                             "to standard output: No space left on device");
        // The original exception travels inside the TablePrintError, so a caller can still tell
        // what kind of failure stopped the table.
        EXPECT_THROW(std::rethrow_exception(e.cause()), Error);
    }
    // Unlike a failed write, a failed print does not undo the run: the new output stays, complete.
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
}

// The real file layer, but memory runs out as the console table reads the
// written output back.
class TableOutOfMemory final : public FileAccess {
public:
    std::unique_ptr<ByteSource> open(const std::string& path) override { return platform::files().open(path); }
    // Both ways of starting a replacement return the wrapper, so the failure occurs whichever one
    // the run uses.
    std::unique_ptr<OutputFile> replace(const std::string& path) override {
        return std::make_unique<Output>(platform::files().replace(path));
    }
    std::unique_ptr<OutputFile> replaceFrom(const std::string& path, const ByteSource& source) override {
        return std::make_unique<Output>(platform::files().replaceFrom(path, source));
    }

private:
    class Output final : public OutputFile {
    public:
        explicit Output(std::unique_ptr<OutputFile> real) : real_(std::move(real)) {}
        void write(std::string_view bytes) override { real_->write(bytes); }
        void finish() override { real_->finish(); }
        // The one call that does not reach the real file. Writing and finishing succeed first, so
        // the error can come only from the table's stage. The wrapper then destroys the real file
        // uncommitted, which discards it.
        std::size_t readBack(std::uint64_t, char*, std::size_t) override { throw std::bad_alloc(); }
        void commit() override { real_->commit(); }

    private:
        std::unique_ptr<OutputFile> real_;
    };
};

// Memory that runs out after the conversion, for the table, is named by the
// input's line of the longest row: the table holds that row whole, and as
// many columns as it has. Never a line past the input's last.
TEST(Run, OutOfMemoryForTheTableNamesTheLongestRow) {
    const std::string longRow = "Oss\t" + std::string(300, 'x') + "\t\t\tNidrac\t\n";
    const struct {
        const char* name;
        std::string input;
        std::uint64_t line;
    } cases[] = {
        {"two lines, the second longest", kHeader + "\t\n" + longRow, 2},
        {"the header longest", kHeader + "\t\nOss\tOss\t\t\tNidrac\t\nEde\tEde\t\t\tNidrac\t\n", 1},
        {"after removed rows", kHeader + "\t\nOss\tOss\tx\t\t\t\n" + longRow + "Ede\tEde\t\t\tNidrac\t\n", 3},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "in.tsv", c.input);
        TableOutOfMemory files;
        StringSink console;
        try {
            runConversion(files, {dir / "in.tsv", dir / "out.tsv", &console});
            // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test at once.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot convert '" + (dir / "in.tsv") + "': out of memory at line " + std::to_string(c.line))
                << c.name;
        }
        // No out.tsv appears, so the table's first read of the output comes before the commit,
        // while the run can still be abandoned.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tsv"}) << c.name;
        EXPECT_EQ(console.text, "") << c.name;
    }
}

// The iterator holds a descriptor of its own while it lists the directory, so the count is one too
// high. Both counts that are compared include it, so their difference is right.
std::size_t openDescriptors() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

TEST(Run, LargeOutputIsLetGoOfAfterTheRename) {
    // An old output large enough to be let go of on a thread of its own.
    TempDir dir;
    writeFile(dir / "in.tsv", kExport);
    const std::string old(std::size_t{24} << 20, 'o');
    writeFile(dir / "out.tsv", old);
    // Opened before the run, this descriptor keeps the old content alive after the rename takes
    // its name away. It is included in the count taken next.
    const int reader = ::open((dir / "out.tsv").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::size_t before = openDescriptors();
    StringSink console;
    runConversion(platform::files(), {dir / "in.tsv", dir / "out.tsv", &console});
    EXPECT_EQ(readFile(dir / "out.tsv"), kConverted);
    EXPECT_EQ(console.text, "\n" + testing::formatConsoleTable(kConvertedRows) + "\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
    // Whoever still reads the old content reads all of it.
    char tail[4] = {};
    EXPECT_EQ(::pread(reader, tail, sizeof tail, static_cast<off_t>(old.size() - sizeof tail)), 4);
    EXPECT_EQ(std::string(tail, sizeof tail), "oooo");
    ::close(reader);
    // What the run held on the old content is closed soon after.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Closing may happen on another thread after the run returns, so the count is polled for up to
    // 10 seconds. The goal is before - 1 because reader, counted in before, is now closed; one
    // descriptor still held by the run would leave the count at before.
    while (openDescriptors() > before - 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(openDescriptors(), before - 1);
}

TEST(Run, ReplacementNotCommittedLeavesNothing) {
    TempDir dir;
    {
        // The inner block ends the object's life without a commit; its destructor has to remove
        // whatever was written.
        auto out = platform::files().replace(dir / "out.tsv");
        out->write("half");
        // An unnamed temporary file where the system has them, a hidden one elsewhere.
        for (const auto& name : dir.entries()) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix. With an unnamed temporary file the loop has no entries to check.
            EXPECT_EQ(name.rfind(".out.tsv" + std::string(platform::kTemporaryMarker), 0), 0U) << name;
        }
    }
    EXPECT_TRUE(dir.entries().empty());
}

// A final ".tsv" is replaced by the suffix, so "export.tsv" becomes
// "export-covid-scherm-converted.tsv". The ending is kept, and the suffix added after it, when it
// is in capitals or is the whole file name. A ".tsv" in a directory name is left alone.
TEST(ConvertedPath, BesideTheInput) {
    EXPECT_EQ(convertedPathFor("/home/kwep/Downloads/QOR_2021-07-29_20-13-17.tsv"), std::string(kOutputPath));
    EXPECT_EQ(convertedPathFor("export.tsv"), "export-covid-scherm-converted.tsv");
    EXPECT_EQ(convertedPathFor("dir.tsv/export"), "dir.tsv/export-covid-scherm-converted.tsv");
    EXPECT_EQ(convertedPathFor("a/.tsv"), "a/.tsv-covid-scherm-converted.tsv");
    EXPECT_EQ(convertedPathFor("a/b.TSV"), "a/b.TSV-covid-scherm-converted.tsv");
}

}  // namespace
}  // namespace zemb::patch
