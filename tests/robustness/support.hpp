// Helpers of the robustness tests: scratch folders, files, child processes
// and generated exports whose conversion is known row by row.
#pragma once

#include <fcntl.h>
#include <poll.h>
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

#include "../temp_dir.hpp"
#include "zemb/patch.hpp"
#include "zemb/platform/files.hpp"

namespace zemb::robustness {

namespace fs = std::filesystem;

using testing::readFile;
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

struct ProcessResult {
    int status = -1;  // as from waitpid
    std::string out;
    std::string err;
    [[nodiscard]] bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

struct ProcessOptions {
    // Runs in the child just before exec (limits, signal dispositions).
    std::function<void()> beforeExec;
    // Standard output goes to this file instead of a pipe, when given.
    std::string stdoutPath;
    std::chrono::seconds timeout{300};
};

// Starts a program; returns its process id. Its standard output and error go
// to the given descriptors (-1: /dev/null).
inline pid_t startProgram(const std::vector<std::string>& args, int outFd, int errFd,
                          const std::function<void()>& beforeExec = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(outFd >= 0 ? outFd : null, STDOUT_FILENO);
        ::dup2(errFd >= 0 ? errFd : null, STDERR_FILENO);
        if (beforeExec) {
            beforeExec();
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    return pid;
}

// Runs a program to its end, gathering its standard output and error.
inline ProcessResult runProgram(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    int outFd = -1;
    if (options.stdoutPath.empty()) {
        if (::pipe2(outPipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        outFd = outPipe[1];
    } else {
        outFd = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
    }
    const pid_t pid = startProgram(args, outFd, errPipe[1], options.beforeExec);
    ::close(outFd);
    ::close(errPipe[1]);
    ProcessResult result;
    std::vector<pollfd> fds;
    if (outPipe[0] >= 0) {
        fds.push_back({outPipe[0], POLLIN, 0});
    }
    fds.push_back({errPipe[0], POLLIN, 0});
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::size_t open = fds.size();
    char buffer[1 << 16];
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (auto& p : fds) {
            if (p.fd < 0 || p.revents == 0) {
                continue;
            }
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            (p.fd == errPipe[0] ? result.err : result.out).append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (auto& p : fds) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }
    ::waitpid(pid, &result.status, 0);
    return result;
}

inline std::vector<std::string> cli(std::vector<std::string> args) {
    args.insert(args.begin(), ZEMB_CLI_PATH);
    return args;
}

// ---------------------------------------------------------------------------
// Generated exports
// ---------------------------------------------------------------------------

inline const std::string kHeaderLine =
    std::string("Filiaalnaam\tPlaats\t") + std::string(patch::kCustomerScreenHeader) + "\t" +
    std::string(patch::kEmployeeScreenHeader) + "\t" + std::string(patch::kScreenTypeHeader) + "\tNr\t";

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

// The console table of a converted export, as the core lays it out.
inline std::string consoleTableOf(const std::string& converted) {
    return patch::formatConsoleTable(patch::ExportTable::fromText(converted));
}

}  // namespace zemb::robustness
