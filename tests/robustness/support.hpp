// Helpers of the robustness tests: the state of a file, the command line as
// a child process and generated exports whose conversion is known row by row.
// Scratch folders, files and child processes come from the test support
// library.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "export_header.hpp"
#include "run_program.hpp"
#include "streaming.hpp"
#include "temp_dir.hpp"
#include "zemb/patch.hpp"
#include "zemb/platform/files.hpp"

namespace zemb::robustness {

namespace fs = std::filesystem;

// Whether the file layer makes unnamed temporary files: not in the portable
// build, which leaves out the Linux-only calls.
#ifdef ZEMB_PORTABLE_FILES
inline constexpr bool kUnnamedTemporaries = false;
#else
inline constexpr bool kUnnamedTemporaries = true;
#endif

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::readFile;
using testing::runProgram;
using testing::startProgram;
using testing::TempDir;
using testing::writeFile;

// What can tell whether a file was touched: its inode, content and times.
struct FileState {
    bool exists = false;
    bool directory = false;
    ino_t inode = 0;
    timespec modified{};
    std::string content;  // of a regular file

    friend bool operator==(const FileState& a, const FileState& b) {
        return a.exists == b.exists && a.directory == b.directory && a.inode == b.inode &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
               a.content == b.content;
    }
};

inline FileState fileState(const std::string& path) {
    FileState state;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return state;
    }
    state.exists = true;
    state.directory = S_ISDIR(info.st_mode);
    state.inode = info.st_ino;
    state.modified = info.st_mtim;
    if (S_ISREG(info.st_mode)) {
        state.content = readFile(path);
    }
    return state;
}

// ---------------------------------------------------------------------------
// Child processes
// ---------------------------------------------------------------------------

inline std::vector<std::string> cli(std::vector<std::string> args) {
    args.insert(args.begin(), ZEMB_CLI_PATH);
    return args;
}

// A shell command line, run in the folder; "@cli" stands for the program.
inline ProcessResult shell(const TempDir& dir, std::string command, const ProcessOptions& given = {}) {
    for (std::size_t at = command.find("@cli"); at != std::string::npos; at = command.find("@cli")) {
        command.replace(at, 4, ZEMB_CLI_PATH);
    }
    ProcessOptions options = given;
    options.workingDirectory = dir.path();
    return runProgram({"/bin/sh", "-c", command}, options);
}

// ---------------------------------------------------------------------------
// Generated exports
// ---------------------------------------------------------------------------

inline const std::string kHeaderLine = testing::kHeaderRow + "\tNr\t";

// Data rows cycle through the kinds below; each kind says what its row
// becomes (nothing: the row is removed).
struct RowKind {
    const char* customer;
    const char* employee;
    const char* type;
    const char* newCustomer;  // nullptr: removed
    const char* newEmployee;
};
inline constexpr RowKind kRowKinds[] = {
    {"", "", "Nidrac", "Nidrac (staand)", "n.v.t."},
    {"", "", "", "n.v.t.", "n.v.t."},
    {"n.v.t.", "n.v.t.", "Koopmans (hangend)", "Koopmans (hangend)", "n.v.t."},
    {"n.v.t.", "n.v.t.", "n.v.t.", nullptr, nullptr},
    {"Nidrac (staand)", "", "Nidrac", nullptr, nullptr},
    {"", "", "Pan Ostem", "n.v.t.", "Pan Oston"},
    {"", "", "Kassa 3", "#####", "#####"},
    {"", "n.v.t.", "", nullptr, nullptr},
};

// Data row i of a generated export; `tag` tells exports apart.
inline void appendDataRow(std::string& text, std::size_t i, std::string_view tag) {
    const RowKind& kind = kRowKinds[i % std::size(kRowKinds)];
    text.append(tag).append("-").append(std::to_string(i)).append("\tPlaats ");
    text.append(std::to_string(i % 97)).append("\t");
    text.append(kind.customer).append("\t").append(kind.employee).append("\t").append(kind.type).append("\t");
    text.append(std::to_string(i * 7)).append("\t\n");
}

// What data row i becomes in the converted export, with its line break; empty when removed.
inline void appendConvertedRow(std::string& text, std::size_t i, std::string_view tag) {
    const RowKind& kind = kRowKinds[i % std::size(kRowKinds)];
    if (kind.newCustomer == nullptr) {
        return;
    }
    text.append("\n").append(tag).append("-").append(std::to_string(i)).append("\tPlaats ");
    text.append(std::to_string(i % 97)).append("\t");
    text.append(kind.newCustomer).append("\t").append(kind.newEmployee).append("\t").append(kind.type).append("\t");
    text.append(std::to_string(i * 7));
}

struct GeneratedExport {
    std::string input;
    std::string converted;  // the expected output
};

inline GeneratedExport generateExport(std::size_t rows, std::string_view tag) {
    GeneratedExport e;
    e.input = kHeaderLine + "\n";
    e.converted = kHeaderLine.substr(0, kHeaderLine.size() - 1);
    for (std::size_t i = 0; i < rows; ++i) {
        appendDataRow(e.input, i, tag);
        appendConvertedRow(e.converted, i, tag);
    }
    return e;
}

// Forty rows of every kind: small enough to read in a failure.
inline const GeneratedExport& smallGeneratedExport() {
    static const GeneratedExport e = generateExport(40, "S");
    return e;
}

// The console table of a converted export, as the core lays it out.
inline std::string consoleTableOf(const std::string& converted) {
    return testing::tableOf(converted);
}

}  // namespace zemb::robustness
