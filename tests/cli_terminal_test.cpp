// The program with a terminal on its standard error: a pseudo-terminal held
// by the test, and an export fed slowly through a pipe, so that a run lasts
// long enough to show its progress.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "export_header.hpp"
#include "program_paths.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace zemb::cli {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

const std::string kHeader = testing::kHeaderRow + "\t\n";
const std::string kRows = "Oss\tOss\t\t\tNidrac\t\nEde\tEde\tx\t\t\t\nUden\tUden\t\t\tPan Ostem\t\n";
const std::string kProgress = "zemb-patch-cli: read ";

// A pseudo-terminal: the program gets its terminal side, the test reads
// what the program wrote from the other.
class Terminal {
public:
    Terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        const char* name = ::ptsname(master_);
        terminal_ = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        closeTerminalSide();
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    [[nodiscard]] bool open() const { return master_ >= 0 && terminal_ >= 0; }
    [[nodiscard]] int master() const { return master_; }
    [[nodiscard]] int terminalSide() const { return terminal_; }
    // Once the program has it: the test's end of the terminal side goes, so
    // that reading ends when the program's does.
    void closeTerminalSide() {
        if (terminal_ >= 0) {
            ::close(terminal_);
            terminal_ = -1;
        }
    }

private:
    int master_ = -1;
    int terminal_ = -1;
};

enum class ErrorTo { terminal, pipe, file };

struct Session {
    std::string terminal;  // what the terminal got, standard output's text included
    std::string err;       // standard error, when it was not the terminal
    int status = -1;
    std::chrono::milliseconds took{};
};

// Runs the program with its standard output on a terminal and its standard
// input a pipe, fed `pieces` one at a time with `gap` between them.
Session runOnTerminal(std::vector<std::string> args, ErrorTo errorTo, const std::vector<std::string>& pieces,
                      std::chrono::milliseconds gap, const std::string& errorFile = {}) {
    Session session;
    Terminal terminal;
    if (!terminal.open()) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return session;
    }
    int input[2];
    int errPipe[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return session;
    }
    int errFd = terminal.terminalSide();
    if (errorTo == ErrorTo::pipe) {
        errFd = errPipe[1];
    } else if (errorTo == ErrorTo::file) {
        errFd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    args.insert(args.begin(), ZEMB_CLI_PATH);
    const auto started = std::chrono::steady_clock::now();
    const int inputEnd = input[0];
    testing::ChildProcess child =
        testing::startProgram(args, terminal.terminalSide(), errFd, [inputEnd] { ::dup2(inputEnd, STDIN_FILENO); });
    terminal.closeTerminalSide();
    ::close(input[0]);
    ::close(errPipe[1]);
    if (errorTo == ErrorTo::file) {
        ::close(errFd);
    }
    std::thread feeder([&pieces, gap, in = input[1]] {
        for (const std::string& piece : pieces) {
            std::this_thread::sleep_for(gap);
            if (::write(in, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
                break;  // the program is gone
            }
        }
        ::close(in);
    });

    pollfd fds[2] = {{terminal.master(), POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    const auto deadline = started + 60s;
    char buffer[4096];
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds, 2, 100) <= 0) {
            continue;
        }
        for (pollfd& p : fds) {
            if (p.fd < 0 || p.revents == 0) {
                continue;
            }
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {  // the terminal side closed gives EIO
                p.fd = -1;
                continue;
            }
            (p.fd == terminal.master() ? session.terminal : session.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(errPipe[0]);
    if (fds[0].fd >= 0 || fds[1].fd >= 0) {
        child.kill(SIGKILL);
        ADD_FAILURE() << "the program did not end";
    }
    int status = 0;
    child.wait(status);
    feeder.join();
    session.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    session.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return session;
}

// The export in pieces: the header at once, then the rows, over about
// `pieces` gaps.
std::vector<std::string> slowly(int pieces) {
    std::vector<std::string> out{kHeader};
    for (int i = 0; i < pieces; ++i) {
        out.push_back(kRows);
    }
    return out;
}

std::string wholeExport(int pieces) {
    std::string text;
    for (const std::string& piece : slowly(pieces)) {
        text += piece;
    }
    return text;
}

// The lines a terminal shows for `bytes`: a carriage return moves to the
// line's start, a line feed to the next line's start (as the terminal's
// output setting "onlcr" has it), other bytes overwrite; spaces at a line's
// end are left out.
std::vector<std::string> screenOf(const std::string& bytes) {
    std::vector<std::string> lines{""};
    std::size_t column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (line.size() <= column) {
                line.resize(column + 1, ' ');
            }
            line[column++] = c;
        }
    }
    for (std::string& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
    }
    return lines;
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// What the program writes to a pipe for the same export: the table, the
// same on a terminal.
std::string tableOnAPipe(const std::string& exportText, const std::vector<std::string>& options = {}) {
    TempDir dir;
    writeFile(dir / "in.tsv", exportText);
    std::vector<std::string> args{ZEMB_CLI_PATH};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {dir / "in.tsv", "-o", dir / "out.tsv"});
    const testing::ProcessResult result = testing::runProgram(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// The converted export, as the program writes it to a pipe.
std::string convertedOnAPipe(const std::string& exportText) {
    TempDir dir;
    writeFile(dir / "in.tsv", exportText);
    const testing::ProcessResult result = testing::runProgram({ZEMB_CLI_PATH, dir / "in.tsv", "-o", "-"});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

class OnATerminal : public ::testing::Test {
protected:
    void SetUp() override {
        // A program that ends early closes the pipe the test feeds.
        std::signal(SIGPIPE, SIG_IGN);
    }
};

TEST_F(OnATerminal, ProgressIsRewrittenInPlaceAndGoneBeforeTheTable) {
    TempDir dir;
    const Session s = runOnTerminal({"-v", "-", "-o", dir / "out.tsv"}, ErrorTo::terminal, slowly(20), 100ms);
    ASSERT_EQ(s.status, 0) << s.terminal;

    // Before the table's first line break: the progress line, written again
    // and again from the line's start, never a line of its own.
    const std::size_t tableStart = s.terminal.find('\n');
    ASSERT_NE(tableStart, std::string::npos) << s.terminal;
    const std::string before = s.terminal.substr(0, tableStart);
    EXPECT_EQ(before.rfind("\r" + kProgress, 0), 0U) << before;
    const std::size_t shown = countOf(before, "\r" + kProgress);
    EXPECT_GE(shown, 2U) << before;
    // Ten times a second at most, and not in the first half second.
    EXPECT_LE(shown, static_cast<std::size_t>((s.took - 500ms) / 100ms) + 1) << before;

    // What stays on the terminal: the table as a pipe gets it, then the
    // summary; nothing of the progress line.
    std::vector<std::string> expected = screenOf(tableOnAPipe(wholeExport(20)));
    expected.back() = "zemb-patch-cli: '-' -> '" + (dir / "out.tsv") +
                      "': 60 data rows, 40 filled, 20 removed as already filled, 0 removed as short";
    expected.emplace_back();
    EXPECT_EQ(screenOf(s.terminal), expected) << s.terminal;
    EXPECT_EQ(readFile(dir / "out.tsv"), convertedOnAPipe(wholeExport(20)));
}

// Standard error on a pipe or in a file: no progress, whatever standard
// output is.
TEST_F(OnATerminal, NoProgressWhenStandardErrorIsNoTerminal) {
    TempDir dir;
    const Session piped = runOnTerminal({"-", "-o", dir / "out.tsv"}, ErrorTo::pipe, slowly(12), 100ms);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.terminal.find(kProgress), std::string::npos) << piped.terminal;

    const Session inFile =
        runOnTerminal({"-", "-o", dir / "out.tsv"}, ErrorTo::file, slowly(12), 100ms, dir / "errors.txt");
    EXPECT_EQ(inFile.status, 0);
    EXPECT_EQ(readFile(dir / "errors.txt"), "");
    EXPECT_EQ(inFile.terminal.find(kProgress), std::string::npos) << inFile.terminal;

    // --no-progress: none on a terminal either.
    const Session off =
        runOnTerminal({"--no-progress", "-", "-o", dir / "out.tsv"}, ErrorTo::terminal, slowly(12), 100ms);
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.terminal.find(kProgress), std::string::npos) << off.terminal;
    EXPECT_EQ(screenOf(off.terminal), screenOf(tableOnAPipe(wholeExport(12))));
}

// --progress for a log: whole lines, one a second at most.
TEST_F(OnATerminal, ProgressAsLinesWhenAskedForALog) {
    TempDir dir;
    const Session s = runOnTerminal({"--progress", "-", "-o", dir / "out.tsv"}, ErrorTo::pipe, slowly(20), 100ms);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err.find('\r'), std::string::npos) << s.err;
    ASSERT_FALSE(s.err.empty());
    EXPECT_EQ(s.err.back(), '\n') << s.err;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < s.err.size(); at = s.err.find('\n', at) + 1) {
        EXPECT_EQ(s.err.compare(at, kProgress.size(), kProgress), 0) << s.err;
        ++lines;
    }
    EXPECT_LE(lines, static_cast<std::size_t>((s.took - 500ms) / 1s) + 1) << s.err;
    // Standard output is what it is without the progress.
    EXPECT_EQ(screenOf(s.terminal), screenOf(tableOnAPipe(wholeExport(20))));
}

// An error ends the progress line before it is reported.
TEST_F(OnATerminal, ErrorIsReportedOnALineOfItsOwn) {
    TempDir dir;
    std::vector<std::string> pieces = slowly(12);
    pieces.emplace_back("Ep\xC3\xAB\t\xFF\t\n");  // after an accent: no hint, and the message fits the screen
    const Session s = runOnTerminal({"-", "-o", dir / "out.tsv"}, ErrorTo::terminal, pieces, 100ms);
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.terminal.find("\r" + kProgress), std::string::npos) << s.terminal;
    const std::size_t at = kHeader.size() + 12 * kRows.size() + 5;
    EXPECT_EQ(screenOf(s.terminal),
              (std::vector<std::string>{
                  "zemb-patch-cli: -:38:6: invalid UTF-8 (byte offset " + std::to_string(at) + ")", ""}))
        << s.terminal;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.tsv"));
}

// As a filter on a terminal: the converted export, and nothing of the
// progress line among it.
TEST_F(OnATerminal, FilterOutputIsNotMixedWithProgress) {
    const Session s = runOnTerminal({"-"}, ErrorTo::terminal, slowly(12), 100ms);
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.terminal.find("\r" + kProgress), std::string::npos) << s.terminal;
    EXPECT_EQ(screenOf(s.terminal), screenOf(convertedOnAPipe(wholeExport(12))));
}

}  // namespace
}  // namespace zemb::cli
