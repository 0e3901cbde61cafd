// The program with a terminal on its standard error: a pseudo-terminal held
// by the test, and an export fed slowly through a pipe, so that a run lasts
// long enough to show its progress; the screen it leaves, as a terminal
// emulator (pyte) draws it; the pager a table too big for the terminal goes
// through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "export_header.hpp"
#include "pager.hpp"
#include "program_paths.hpp"
#include "progress.hpp"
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

// ---------------------------------------------------------------------------
// The progress line's text at a width
// ---------------------------------------------------------------------------

TEST(ProgressLineText, KeepsWithinTheTerminalDroppingPartsInOrder) {
    const detail::ProgressParts parts{"read 45% of 2.0 GiB", "310 MiB/s", "4 s left"};
    const detail::ProgressLabel batch{"/exports/QOR_2021-07-29_20-13-17.tsv", 2, 30};
    const detail::ProgressLabel alone{"/exports/QOR_2021-07-29_20-13-17.tsv", 1, 1};
    struct Case {
        std::optional<detail::ProgressLabel> label;
        std::optional<std::size_t> columns;
        std::string line;
    };
    const Case cases[] = {
        // One input: today's line, whatever the name.
        {std::nullopt, 80, "zemb-patch-cli: read 45% of 2.0 GiB, 310 MiB/s, 4 s left"},
        {alone, 80, "zemb-patch-cli: read 45% of 2.0 GiB, 310 MiB/s, 4 s left"},
        {alone, std::nullopt, "zemb-patch-cli: read 45% of 2.0 GiB, 310 MiB/s, 4 s left"},
        // The rate goes first, then the time left, then the program's name.
        {alone, 57, "zemb-patch-cli: read 45% of 2.0 GiB, 310 MiB/s, 4 s left"},
        {alone, 56, "zemb-patch-cli: read 45% of 2.0 GiB, 4 s left"},
        {alone, 40, "zemb-patch-cli: read 45% of 2.0 GiB"},
        {alone, 35, "read 45% of 2.0 GiB"},
        {alone, 20, "read 45% of 2.0 GiB"},
        {alone, 19, ""},
        // Many: which one, then the same, then the name from its end.
        {batch, 200,
         "zemb-patch-cli: 2 of 30 /exports/QOR_2021-07-29_20-13-17.tsv: read 45% of 2.0 GiB, 310 MiB/s, 4 s left"},
        {batch, std::nullopt,
         "zemb-patch-cli: 2 of 30 /exports/QOR_2021-07-29_20-13-17.tsv: read 45% of 2.0 GiB, 310 MiB/s, 4 s left"},
        {batch, 82, "zemb-patch-cli: 2 of 30 /exports/QOR_2021-07-29_20-13-17.tsv: read 45% of 2.0 GiB"},
        {batch, 80, "zemb-patch-cli: 2 of 30 \u2026ports/QOR_2021-07-29_20-13-17.tsv: read 45% of 2.0 GiB"},
        {batch, 60, "zemb-patch-cli: 2 of 30 \u2026_20-13-17.tsv: read 45% of 2.0 GiB"},
        {batch, 52, "zemb-patch-cli: 2 of 30: read 45% of 2.0 GiB"},
        {batch, 40, "2 of 30: read 45% of 2.0 GiB"},
        {batch, 25, "read 45% of 2.0 GiB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::progressLine(parts, c.label, c.columns), c.line)
            << (c.columns ? std::to_string(*c.columns) : "no width");
    }
}

// At every width, wide characters in the name included: never the last
// column.
TEST(ProgressLineText, NeverReachesTheLastColumn) {
    const detail::ProgressParts parts{"table 99% of 1023 MiB", "1.2 GiB/s", "1 h 59 min left"};
    const detail::ProgressLabel label{"/exports/\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb\u540d.tsv", 12, 300};
    for (std::size_t columns = 1; columns <= 200; ++columns) {
        const std::string line = detail::progressLine(parts, label, columns);
        if (columns < detail::kNarrowestTerminal) {
            EXPECT_EQ(line, "") << columns;
        } else {
            EXPECT_LE(detail::displayColumns(line), columns - 1) << columns << ": " << line;
            EXPECT_NE(line.find("table 99% of 1023"), std::string::npos) << columns << ": " << line;
        }
    }
}

TEST(TerminalText, ColumnsOfWideAndCombiningCharacters) {
    EXPECT_EQ(detail::displayColumns("abc"), 3U);
    EXPECT_EQ(detail::displayColumns("\u65e5\u672c"), 4U);          // East Asian wide
    EXPECT_EQ(detail::displayColumns("e\u0301"), 1U);               // e and a combining acute
    EXPECT_EQ(detail::displayColumns("\u2400\u2409"), 2U);          // controls as the table shows them
    EXPECT_EQ(detail::lastColumns("ab\u65e5\u672c", 3), "\u672c");  // no half of a wide one
    EXPECT_EQ(detail::firstColumns("\u65e5\u672cab", 3), "\u65e5");
}

TEST(Pager, CommandFromTheEnvironment) {
    using Command = std::optional<std::vector<std::string>>;
    EXPECT_EQ(detail::pagerCommand(nullptr, "xterm"), Command({"less", "-FRSX"}));
    EXPECT_EQ(detail::pagerCommand(nullptr, nullptr), Command({"less", "-FRSX"}));
    EXPECT_EQ(detail::pagerCommand(nullptr, "dumb"), std::nullopt);
    EXPECT_EQ(detail::pagerCommand("", "xterm"), std::nullopt);
    EXPECT_EQ(detail::pagerCommand("most -s", "dumb"), Command({"/bin/sh", "-c", "most -s"}));
}

// ---------------------------------------------------------------------------
// The screen a run leaves
// ---------------------------------------------------------------------------

struct ScreenEvent {
    std::string bytes;                 // what the terminal got, or
    std::optional<winsize> resizedTo;  // its new size
};

struct ScreenRun {
    std::vector<ScreenEvent> events;
    winsize size{};   // at the start
    int status = -1;  // -1: ended by a signal
    int signal = 0;
};

struct ScreenOptions {
    std::vector<std::string> environment;  // for env(1): "NAME=value", "-u", "NAME"
    std::vector<std::string> args;
    unsigned short rows = 100;
    unsigned short columns = 80;
    bool interruptIgnored = false;  // SIGINT ignored from the start, as under nohup
    std::string fifo;               // fed `pieces`, `gap` apart, where given
    std::vector<std::string> pieces;
    std::chrono::milliseconds gap{100};
    // Sizes the terminal takes in turn, each after two updates of the
    // progress line at the one before.
    std::vector<std::pair<unsigned short, unsigned short>> resizes;
    // Called as soon as the program has ended.
    std::function<void()> whenEnded;
};

// Before the first line break, the progress line's time: a carriage return
// starts an update.
bool containsProgressUpdate(const std::string& chunk) {
    return chunk.substr(0, chunk.find('\n')).find('\r') != std::string::npos;
}

// Runs the program on a pseudo-terminal that is its controlling terminal
// (so that a resize sends it SIGWINCH), with standard output and error there.
ScreenRun runOnScreen(const ScreenOptions& options) {
    ScreenRun run;
    Terminal terminal;
    if (!terminal.open()) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return run;
    }
    run.size = winsize{options.rows, options.columns, 0, 0};
    ::ioctl(terminal.master(), TIOCSWINSZ, &run.size);
    std::vector<std::string> args{"/usr/bin/env"};
    args.insert(args.end(), options.environment.begin(), options.environment.end());
    args.emplace_back(ZEMB_CLI_PATH);
    args.insert(args.end(), options.args.begin(), options.args.end());
    testing::ChildProcess child = testing::startProgram(args, terminal.terminalSide(), terminal.terminalSide(),
                                                        [ignore = options.interruptIgnored] {
                                                            ::setsid();
                                                            ::ioctl(STDOUT_FILENO, TIOCSCTTY, 0);
                                                            if (ignore) {
                                                                ::signal(SIGINT, SIG_IGN);
                                                            }
                                                        });
    terminal.closeTerminalSide();
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + 30s;
    std::thread feeder([&] {
        if (options.fifo.empty()) {
            return;
        }
        int fd = -1;
        while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
            fd = ::open(options.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(10ms);  // no reader yet
            }
        }
        if (fd < 0) {
            return;
        }
        ::fcntl(fd, F_SETFL, 0);
        for (const std::string& piece : options.pieces) {
            std::this_thread::sleep_for(options.gap);
            if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
                break;  // the program is gone
            }
        }
        ::close(fd);
    });
    std::size_t nextResize = 0;
    std::size_t updates = 0;
    bool ended = false;
    bool tableStarted = false;
    int status = 0;
    bool reaped = false;
    char buffer[4096];
    pollfd master{terminal.master(), POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline) {
        if (!reaped && child.wait(status, WNOHANG) > 0) {
            reaped = true;
            if (options.whenEnded) {
                options.whenEnded();
            }
        }
        if (::poll(&master, 1, 10) <= 0) {
            continue;
        }
        const ssize_t n = ::read(terminal.master(), buffer, sizeof buffer);
        if (n <= 0) {  // EIO: the terminal side is closed everywhere
            ended = true;
            break;
        }
        std::string chunk(buffer, static_cast<std::size_t>(n));
        const bool update = !tableStarted && containsProgressUpdate(chunk);
        tableStarted = tableStarted || chunk.find('\n') != std::string::npos;
        run.events.push_back({std::move(chunk), std::nullopt});
        // Right after an update, with the program held still: what it wrote
        // for the old width is read before the size changes (a busy machine
        // may let it draw the next one before this thread resizes), and what
        // it draws next, it draws after its SIGWINCH.
        if (update && ++updates >= 2 && nextResize < options.resizes.size()) {
            const pid_t pid = reaped ? -1 : child.pid();
            if (pid > 0) {
                ::kill(pid, SIGSTOP);
            }
            int stopped = 0;
            if (pid > 0 && child.wait(stopped, WUNTRACED) > 0 && !WIFSTOPPED(stopped)) {
                reaped = true;  // it had ended already
                status = stopped;
                if (options.whenEnded) {
                    options.whenEnded();
                }
            }
            while (::poll(&master, 1, 50) > 0) {
                const ssize_t more = ::read(terminal.master(), buffer, sizeof buffer);
                if (more <= 0) {
                    break;
                }
                std::string rest(buffer, static_cast<std::size_t>(more));
                tableStarted = tableStarted || rest.find('\n') != std::string::npos;
                run.events.push_back({std::move(rest), std::nullopt});
            }
            const winsize size{options.resizes[nextResize].first, options.resizes[nextResize].second, 0, 0};
            ::ioctl(terminal.master(), TIOCSWINSZ, &size);
            run.events.push_back({{}, size});
            if (pid > 0 && !reaped) {
                ::kill(pid, SIGCONT);
            }
            ++nextResize;
            updates = 0;
        }
    }
    if (!ended) {
        child.kill(SIGKILL);
        ADD_FAILURE() << "the program did not end";
    }
    if (!reaped) {
        child.wait(status);
        if (options.whenEnded) {
            options.whenEnded();
        }
    }
    feeder.join();
    EXPECT_EQ(nextResize, options.resizes.size()) << "too few updates to resize the terminal at";
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

// pyte, the terminal emulator of Debian's python3-pyte, from the system's
// Python.
constexpr const char* kPython = "/usr/bin/python3";

bool havePyte() {
    return testing::runProgram({kPython, "-c", "import pyte"}).exitedWith(0);
}

// Replays the run into the emulator and reports, after each piece that
// came before the first line break (the progress line's time), where the
// cursor is and what the rows hold; then the screen at the end, and the
// screen that `expected` (text as a pipe gets it) leaves at the final size.
constexpr const char* kReplay = R"(
import sys, pyte
events, expected_path, rows, columns = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
screen = pyte.Screen(columns, rows)
stream = pyte.ByteStream(screen)
data = open(events, 'rb').read()
at = 0
before_break = True
def check():
    lines = screen.display
    shown = [i for i, line in enumerate(lines) if line.strip()]
    print('check', screen.cursor.y, screen.cursor.x, screen.columns, len(shown),
          1 if lines[0][screen.columns - 1] != ' ' else 0, '|' + lines[0].rstrip())
while at < len(data):
    end = data.index(b'\n', at)
    head = data[at:end].split()
    at = end + 1
    if head[0] == b'R':
        screen.resize(int(head[1]), int(head[2]))
        continue
    chunk = data[at:at + int(head[1])]
    at += int(head[1])
    if before_break:
        cut = chunk.find(b'\n')
        stream.feed(chunk if cut < 0 else chunk[:cut])
        check()
        if cut < 0:
            continue
        before_break = False
        chunk = chunk[cut:]
    stream.feed(chunk)
print('final')
for line in screen.display:
    print(line.rstrip())
other = pyte.Screen(screen.columns, screen.lines)
pyte.ByteStream(other).feed(open(expected_path, 'rb').read().replace(b'\n', b'\r\n'))
print('expected')
for line in other.display:
    print(line.rstrip())
)";

struct Check {
    int y = 0;
    int x = 0;
    int columns = 0;
    int shownRows = 0;
    bool lastColumnUsed = false;
    std::string row;
};

struct Replay {
    std::vector<Check> checks;
    std::vector<std::string> final;
    std::vector<std::string> expected;
};

Replay replay(const ScreenRun& run, const std::string& expectedText) {
    TempDir dir;
    std::string events;
    for (const ScreenEvent& e : run.events) {
        if (e.resizedTo) {
            events += "R " + std::to_string(e.resizedTo->ws_row) + " " + std::to_string(e.resizedTo->ws_col) + "\n";
        } else {
            events += "D " + std::to_string(e.bytes.size()) + "\n" + e.bytes;
        }
    }
    writeFile(dir / "events", events);
    writeFile(dir / "expected", expectedText);
    writeFile(dir / "replay.py", kReplay);
    const testing::ProcessResult r =
        testing::runProgram({kPython, dir / "replay.py", dir / "events", dir / "expected",
                             std::to_string(run.size.ws_row), std::to_string(run.size.ws_col)});
    EXPECT_EQ(r.status, 0) << r.err;
    Replay result;
    std::istringstream lines(r.out);
    std::vector<std::string>* screen = nullptr;
    for (std::string line; std::getline(lines, line);) {
        if (line == "final") {
            screen = &result.final;
        } else if (line == "expected") {
            screen = &result.expected;
        } else if (screen != nullptr) {
            screen->push_back(line);
        } else if (line.rfind("check ", 0) == 0) {
            Check c;
            std::istringstream fields(line.substr(0, line.find('|')));
            std::string word;
            int last = 0;
            fields >> word >> c.y >> c.x >> c.columns >> c.shownRows >> last;
            c.lastColumnUsed = last != 0;
            c.row = line.substr(line.find('|') + 1);
            result.checks.push_back(c);
        }
    }
    return result;
}

class OnAScreen : public OnATerminal {
protected:
    void SetUp() override {
        OnATerminal::SetUp();
        if (!havePyte()) {
            GTEST_SKIP() << "no pyte for " << kPython << " (Debian's python3-pyte)";
        }
    }
};

// At 25, 40, 80 and 200 columns, below 20, and resized while it runs: the
// progress line is one row that never reaches the last column (so never
// wraps), and is gone before the table, which is what a pipe gets.
struct Widths {
    unsigned short columns;
    std::vector<std::pair<unsigned short, unsigned short>> resizes;
};

class ProgressOnAScreen : public OnAScreen, public ::testing::WithParamInterface<Widths> {};

TEST_P(ProgressOnAScreen, IsOneRowWithinTheWidthAndGoneBeforeTheTable) {
    const Widths& c = GetParam();
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "in.tsv").c_str(), 0600), 0);
    ScreenOptions options;
    options.args = {"--no-pager", dir / "in.tsv"};
    options.columns = c.columns;
    options.fifo = dir / "in.tsv";
    const int pieces = c.resizes.empty() ? 10 : 20;
    options.pieces = slowly(pieces);
    options.resizes = c.resizes;
    const ScreenRun run = runOnScreen(options);
    ASSERT_EQ(run.status, 0);
    const Replay screen = replay(run, tableOnAPipe(wholeExport(pieces)));
    std::size_t shown = 0;
    for (const Check& check : screen.checks) {
        EXPECT_EQ(check.y, 0) << "the line wrapped: " << check.row;
        EXPECT_LE(check.x, check.columns - 1) << check.row;
        EXPECT_LE(check.shownRows, 1) << check.row;
        EXPECT_FALSE(check.lastColumnUsed) << check.row;
        if (!check.row.empty()) {
            ++shown;
            const bool stage = check.row.find("read ") != std::string::npos ||
                               check.row.find("table ") != std::string::npos ||
                               check.row.find("saving ") != std::string::npos;
            EXPECT_TRUE(stage) << check.row;
            EXPECT_GE(check.columns, 20) << check.row;
        }
    }
    if (c.columns >= 20) {
        EXPECT_GE(shown, 2U);
    } else {
        EXPECT_EQ(shown, 0U);
    }
    EXPECT_EQ(screen.final, screen.expected);
    EXPECT_EQ(readFile(dir / "in-covid-scherm-converted.tsv"), convertedOnAPipe(wholeExport(pieces)));
}

INSTANTIATE_TEST_SUITE_P(Widths, ProgressOnAScreen,
                         ::testing::Values(Widths{25, {}}, Widths{40, {}}, Widths{80, {}}, Widths{200, {}},
                                           Widths{19, {}}, Widths{80, {{100, 30}, {100, 200}, {100, 45}, {100, 19}}}),
                         [](const ::testing::TestParamInfo<Widths>& run) {
                             return std::to_string(run.param.columns) + "Columns" +
                                    (run.param.resizes.empty() ? "" : "Resized");
                         });

// ---------------------------------------------------------------------------
// The pager
// ---------------------------------------------------------------------------

// A pager that records what it got, where its standard output is, LESS,
// and the output file as it found it; `quitEarly`: it reads 100 bytes and
// closes its input, as `q` in less does, and ends a moment later, leaving
// the file "ended".
std::string fakePager(const TempDir& dir, const std::string& output, bool quitEarly = false) {
    const std::string script = dir / "pager.sh";
    writeFile(script,
              "#!/bin/sh\n"
              "if [ -t 1 ]; then out=terminal; else out='no terminal'; fi\n"
              "printf 'stdout: %s\\nLESS=%s\\nargs: %s\\n' \"$out\" \"${LESS-unset}\" \"$*\" > '" +
                  (dir / "record") +
                  "'\n"
                  "cp '" +
                  output + "' '" + (dir / "output-seen") + "' 2>/dev/null\n" +
                  (quitEarly ? "head -c 100 > '" + (dir / "got") + "'\nexec 0<&-\nsleep 0.3\ntouch '" +
                                   (dir / "ended") + "'\n"
                             : "cat > '" + (dir / "got") + "'\n"));
    // exec: no shell of `sh -c` between, holding the pipe open.
    return "exec sh " + script + " --from-pager-variable";
}

std::string exportOfRows(int rows) {
    std::string text = kHeader;
    for (int i = 0; i < rows; ++i) {
        text += "Oss\tOss\t\t\tNidrac\t\n";
    }
    return text;
}

// The rule: a table taller (as many lines as the terminal has rows) or
// wider (in columns, wide characters counting two) than the terminal goes
// through $PAGER, once the output is in place; one that fits, --no-pager
// and an empty PAGER print it on the terminal.
TEST_F(OnATerminal, TableTooBigForTheTerminalGoesThroughThePager) {
    const std::string wide = "\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e";
    const std::string wideExport = kHeader + "Oss\t" + wide + "\t\t\tNidrac\t\n";
    // The widest line of that table, in columns.
    std::size_t wideColumns = 0;
    {
        const std::string table = tableOnAPipe(wideExport);
        for (std::size_t at = 0; at < table.size();) {
            const std::size_t end = std::min(table.find('\n', at), table.size());
            wideColumns = std::max(wideColumns, detail::displayColumns(std::string_view(table).substr(at, end - at)));
            at = end + 1;
        }
        ASSERT_LT(wideColumns, 200U);
    }
    // The 3-row table: an empty line, the header, its rule and 3 rows, then
    // the line break after them: 6 line breaks.
    struct Case {
        const char* what;
        std::string exportText;
        unsigned short rows;
        std::size_t columns;
        std::vector<std::string> environment;  // besides PAGER
        std::vector<std::string> options;
        bool paged;
    };
    const std::vector<Case> cases = {
        {"fits", exportOfRows(3), 7, 200, {}, {}, false},
        {"as tall as the terminal", exportOfRows(3), 6, 200, {}, {}, true},
        {"much taller", exportOfRows(300), 24, 200, {}, {}, true},
        {"wide characters that fit", wideExport, 50, wideColumns, {}, {}, false},
        {"wide characters one column too wide", wideExport, 50, wideColumns - 1, {}, {}, true},
        {"--no-pager", exportOfRows(300), 24, 200, {}, {"--no-pager"}, false},
        {"LESS given", exportOfRows(300), 24, 200, {"LESS=-i"}, {}, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "in.tsv", c.exportText);
        const std::string output = dir / "in-covid-scherm-converted.tsv";
        ScreenOptions options;
        options.environment = {"-u", "LESS", "PAGER=" + fakePager(dir, output)};
        options.environment.insert(options.environment.end(), c.environment.begin(), c.environment.end());
        // No progress line on a loaded machine's slow run either.
        options.args = c.options;
        options.args.emplace_back("--no-progress");
        options.args.push_back(dir / "in.tsv");
        options.rows = c.rows;
        options.columns = static_cast<unsigned short>(c.columns);
        const ScreenRun run = runOnScreen(options);
        EXPECT_EQ(run.status, 0) << c.what;
        std::string terminal;
        for (const ScreenEvent& e : run.events) {
            terminal += e.bytes;
        }
        const std::string table = tableOnAPipe(c.exportText);
        const std::string converted = convertedOnAPipe(c.exportText);
        EXPECT_EQ(readFile(output), converted) << c.what;
        if (c.paged) {
            ASSERT_TRUE(std::filesystem::exists(dir / "record")) << c.what << ": not paged";
            const std::string less = c.environment.empty() ? "LESS=FRSX" : "LESS=-i";
            EXPECT_EQ(readFile(dir / "record"), "stdout: terminal\n" + less + "\nargs: --from-pager-variable\n")
                << c.what;
            EXPECT_TRUE(readFile(dir / "got") == table) << c.what;
            EXPECT_TRUE(readFile(dir / "output-seen") == converted) << c.what << ": the output was not in place";
            EXPECT_EQ(terminal, "") << c.what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / "record")) << c.what << ": paged";
            EXPECT_EQ(screenOf(terminal), screenOf(table)) << c.what;
        }
    }
}

// An empty PAGER, standard output a pipe or a file: never a pager.
TEST_F(OnATerminal, NoPagerWhenOffOrNotATerminal) {
    TempDir dir;
    writeFile(dir / "in.tsv", exportOfRows(300));
    const std::string output = dir / "in-covid-scherm-converted.tsv";
    const std::string table = tableOnAPipe(exportOfRows(300));
    const std::string pager = fakePager(dir, output);

    ScreenOptions off;
    off.environment = {"PAGER="};
    off.args = {"--no-progress", dir / "in.tsv"};
    off.rows = 24;
    const ScreenRun run = runOnScreen(off);
    EXPECT_EQ(run.status, 0);
    std::string terminal;
    for (const ScreenEvent& e : run.events) {
        terminal += e.bytes;
    }
    EXPECT_EQ(screenOf(terminal), screenOf(table));

    const testing::ProcessResult piped =
        testing::runProgram({"/usr/bin/env", "PAGER=" + pager, ZEMB_CLI_PATH, dir / "in.tsv"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == table);

    testing::ProcessOptions toFile;
    toFile.stdoutPath = dir / "table.txt";
    writeFile(toFile.stdoutPath, "");
    const testing::ProcessResult inFile =
        testing::runProgram({"/usr/bin/env", "PAGER=" + pager, ZEMB_CLI_PATH, dir / "in.tsv"}, toFile);
    EXPECT_EQ(inFile.status, 0) << inFile.err;
    EXPECT_TRUE(readFile(dir / "table.txt") == table);
    EXPECT_FALSE(std::filesystem::exists(dir / "record")) << "paged";
}

// A pager quit before the table's end: the run ends as it does when the
// reader of a pipe leaves (as git does then): quietly, by SIGPIPE, with the
// output in place, and only once the pager has ended, so that the shell
// never takes the terminal back from a pager still on it.
TEST_F(OnATerminal, PagerQuitEarlyEndsQuietly) {
    TempDir dir;
    writeFile(dir / "in.tsv", exportOfRows(3000));
    const std::string output = dir / "in-covid-scherm-converted.tsv";
    ScreenOptions options;
    options.environment = {"PAGER=" + fakePager(dir, output, true)};
    options.args = {"--no-progress", dir / "in.tsv"};
    options.rows = 24;
    bool pagerEndedFirst = false;
    options.whenEnded = [&] { pagerEndedFirst = std::filesystem::exists(dir / "ended"); };
    const ScreenRun run = runOnScreen(options);
    EXPECT_TRUE(pagerEndedFirst);
    EXPECT_EQ(run.signal, SIGPIPE) << "status " << run.status;
    std::string terminal;
    for (const ScreenEvent& e : run.events) {
        terminal += e.bytes;
    }
    EXPECT_EQ(terminal, "");
    EXPECT_EQ(readFile(dir / "got"), tableOnAPipe(exportOfRows(3000)).substr(0, 100));
    EXPECT_TRUE(readFile(output) == convertedOnAPipe(exportOfRows(3000)));
}

// While the pager runs, SIGINT and SIGQUIT (which the terminal sends to both)
// are the pager's alone: the program ignores them and ends as usual once the
// pager has, and the pager gets them with their default action, SIGINT
// ignored only where it was ignored at the start.
TEST_F(OnATerminal, InterruptAndQuitWhileThePagerRunsAreThePagers) {
    for (const bool ignoredBefore : {false, true}) {
        TempDir dir;
        writeFile(dir / "in.tsv", exportOfRows(300));
        const std::string output = dir / "in-covid-scherm-converted.tsv";
        const std::string script = dir / "pager.sh";
        writeFile(script, "#!/bin/sh\nsed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > '" + (dir / "ignored") +
                              "'\nkill -INT $PPID\nkill -QUIT $PPID\ncat > '" + (dir / "got") + "'\n");
        ScreenOptions options;
        options.environment = {"PAGER=exec sh " + script};
        options.args = {"--no-progress", dir / "in.tsv"};
        options.rows = 24;
        options.interruptIgnored = ignoredBefore;
        const ScreenRun run = runOnScreen(options);
        const char* what = ignoredBefore ? "SIGINT ignored before" : "default actions before";
        EXPECT_EQ(run.signal, 0) << what;
        EXPECT_EQ(run.status, 0) << what;
        EXPECT_TRUE(readFile(dir / "got") == tableOnAPipe(exportOfRows(300))) << what;
        const unsigned long long ignored = std::stoull(readFile(dir / "ignored"), nullptr, 16);
        EXPECT_EQ((ignored >> (SIGINT - 1)) & 1U, ignoredBefore ? 1U : 0U) << what;
        EXPECT_EQ((ignored >> (SIGQUIT - 1)) & 1U, 0U) << what;
    }
}

// ---------------------------------------------------------------------------
// Standard error that goes away or that is the output
// ---------------------------------------------------------------------------

// A reader of standard error that leaves (`2> >(head -c 20)`): the
// progress line stops, the run goes on to its end.
TEST_F(OnATerminal, ProgressStopsWhenItsReaderLeaves) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "in.tsv").c_str(), 0600), 0);
    int errPipe[2];
    ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    // SIGPIPE as a shell gives it, not ignored as this test has it.
    testing::ChildProcess child = testing::startProgram({ZEMB_CLI_PATH, "--progress", "--no-table", dir / "in.tsv"}, -1,
                                                        errPipe[1], [] { ::signal(SIGPIPE, SIG_DFL); });
    ::close(errPipe[1]);
    std::thread feeder([&] {
        const int fd = ::open((dir / "in.tsv").c_str(), O_WRONLY | O_CLOEXEC);
        for (const std::string& piece : slowly(25)) {
            std::this_thread::sleep_for(100ms);
            if (::write(fd, piece.data(), piece.size()) < 0) {
                break;
            }
        }
        ::close(fd);
    });
    // One progress line, then the reader goes.
    std::string err;
    char buffer[256];
    while (err.find('\n') == std::string::npos) {
        const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(errPipe[0]);
    EXPECT_EQ(err.rfind(kProgress, 0), 0U) << err;
    int status = 0;
    child.wait(status);
    feeder.join();
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(readFile(dir / "in-covid-scherm-converted.tsv"), convertedOnAPipe(wholeExport(25)));
}

// OUTPUT is the file standard error is, by any name: the export there holds
// no progress text, and what comes before it is whole lines of it. Standard
// error is a pipe read only after a pause, so that the export, larger than
// the pipe holds, takes a while to go out, and a line a second would land
// inside it.
TEST_F(OnATerminal, NoProgressInsideAnExportOnStandardError) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "in.tsv").c_str(), 0600), 0);
    std::vector<std::string> pieces{kHeader};
    for (int i = 0; i < 10; ++i) {
        pieces.push_back(exportOfRows(400).substr(kHeader.size()));
    }
    std::string whole;
    for (const std::string& piece : pieces) {
        whole += piece;
    }
    const std::string converted = convertedOnAPipe(whole);
    ASSERT_GT(converted.size(), std::size_t{1} << 17);
    for (const char* output : {"/dev/stderr"}) {
        int errPipe[2];
        ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
        testing::ChildProcess child = testing::startProgram(
            {ZEMB_CLI_PATH, "--progress", "--no-table", dir / "in.tsv", "-o", output}, -1, errPipe[1]);
        ::close(errPipe[1]);
        std::string err;
        std::thread reader([&] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                err.append(buffer, static_cast<std::size_t>(n));
                if (err.size() > converted.size() / 4 &&
                    err.size() - static_cast<std::size_t>(n) <= converted.size() / 4) {
                    std::this_thread::sleep_for(1500ms);  // the export is under way: hold it up
                }
            }
        });
        const int fd = ::open((dir / "in.tsv").c_str(), O_WRONLY | O_CLOEXEC);
        for (const std::string& piece : pieces) {
            std::this_thread::sleep_for(100ms);
            ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        }
        ::close(fd);
        int status = 0;
        child.wait(status);
        reader.join();
        ::close(errPipe[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << ": " << err;
        ASSERT_GE(err.size(), converted.size()) << output;
        EXPECT_TRUE(err.ends_with(converted)) << output << ": " << err.size() << " bytes";
        const std::string before = err.substr(0, err.size() - converted.size());
        EXPECT_NE(before, "") << output;
        ASSERT_TRUE(before.empty() || before.back() == '\n') << before;
        for (std::size_t at = 0; at < before.size(); at = before.find('\n', at) + 1) {
            EXPECT_EQ(before.compare(at, kProgress.size(), kProgress), 0) << output << ":\n" << before;
        }
    }
}

}  // namespace
}  // namespace zemb::cli
