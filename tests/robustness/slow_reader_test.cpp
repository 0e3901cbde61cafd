// Outputs whose reader is slow: a standard output left non-blocking by the
// parent (as several runtimes leave it) and a FIFO. The writer waits for room
// instead of failing with "Resource temporarily unavailable", and everything
// arrives. Through the command line's real binary; and a write interrupted by
// a signal whose handler is installed without SA_RESTART, in process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "command_line.hpp"
#include "file_state.hpp"
#include "generated_export.hpp"
#include "named_case.hpp"
#include "pipes.hpp"
#include "zemb/platform/stdout_sink.hpp"

namespace zemb::robustness {
namespace {

using namespace std::chrono_literals;

// Many times what a pipe holds, as table and as export.
const GeneratedExport& largeExport() {
    static const GeneratedExport e = generateExport(20000, "N");
    return e;
}

constexpr auto kPatience = 120s;

// Reads `fd` to its end a little at a time, with a pause after each read, so
// the writer finds the pipe full again and again. Gives up at the deadline.
std::string readSlowly(int fd, std::chrono::steady_clock::time_point deadline, bool& ended) {
    std::string text;
    char buffer[8192];
    ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            ended = true;
            break;
        }
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(1ms);
        }
    }
    return text;
}

struct Finished {
    int status = -1;  // -1: still running at the deadline, then killed
    std::string err;
};

Finished waitFor(testing::ChildProcess& child, bool ended, const std::string& errPath) {
    if (!ended) {
        child.kill(SIGKILL);
    }
    int status = 0;
    child.wait(status);
    Finished f;
    f.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.err = readFile(errPath);
    return f;
}

// Where the program's standard output goes.
enum class Stdout { pipe, namedFifo };

struct SlowCase : testing::NamedCase<SlowCase> {
    Stdout stdoutKind;
    const char* output;  // OUTPUT; nullptr: out.tsv in the folder, with the table on standard output
};

const SlowCase kSlowCases[] = {
    {"TableOnAPipe", Stdout::pipe, nullptr},
    {"DashOnAPipe", Stdout::pipe, "-"},
    {"DevStdoutOnANamedFifo", Stdout::namedFifo, "/dev/stdout"},
    {"TableOnANamedFifo", Stdout::namedFifo, nullptr},
};

class NonBlockingStandardOutput : public ::testing::TestWithParam<SlowCase> {};

TEST_P(NonBlockingStandardOutput, GetsEverythingFromASlowReader) {
    const SlowCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "in.tsv", largeExport().input);
    int readEnd = -1;
    int writeEnd = -1;
    if (c.stdoutKind == Stdout::pipe) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        readEnd = fds[0];
        writeEnd = fds[1];
    } else {
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
        readEnd = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(readEnd, 0);
        writeEnd = ::open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writeEnd, 0);
    }
    // The flag belongs to the open pipe, which the program shares.
    ASSERT_EQ(::fcntl(writeEnd, F_SETFL, ::fcntl(writeEnd, F_GETFL) | O_NONBLOCK), 0);
    const int errFd = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    const std::string output = c.output != nullptr ? c.output : dir / "out.tsv";
    testing::ChildProcess child = testing::startProgram(cli({dir / "in.tsv", "-o", output}), writeEnd, errFd);
    ::close(writeEnd);
    ::close(errFd);
    bool ended = false;
    const std::string received = readSlowly(readEnd, std::chrono::steady_clock::now() + kPatience, ended);
    ::close(readEnd);
    const Finished f = waitFor(child, ended, dir / "err");

    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "");
    if (c.output == nullptr) {
        EXPECT_TRUE(received == "\n" + consoleTableOf(largeExport().converted) + "\n")
            << received.size() << " bytes of table";
        EXPECT_TRUE(readFile(dir / "out.tsv") == largeExport().converted);
    } else {
        EXPECT_TRUE(received == largeExport().converted) << received.size() << " bytes of export";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NonBlockingStandardOutput, ::testing::ValuesIn(kSlowCases), testing::caseName);

// OUTPUT a FIFO whose reader takes its time: the whole export arrives.
TEST(FifoOutput, GetsEverythingFromASlowReader) {
    TempDir dir;
    writeFile(dir / "in.tsv", largeExport().input);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int errFd = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    testing::ChildProcess child =
        testing::startProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "fifo"}), -1, errFd);
    ::close(errFd);
    // Opened only now, so that the program has to wait for its reader too.
    const int readEnd = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    bool ended = false;
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Until the program opens the FIFO, a read finds no writer: not the end yet.
    while (received.empty() && !ended && std::chrono::steady_clock::now() < deadline) {
        received = readSlowly(readEnd, deadline, ended);
        if (received.empty()) {
            ended = false;
            std::this_thread::sleep_for(10ms);
        }
    }
    ::close(readEnd);
    const Finished f = waitFor(child, ended, dir / "err");

    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "");
    EXPECT_TRUE(received == largeExport().converted) << received.size() << " bytes of export";
}

// A signal whose handler does nothing and was installed without SA_RESTART,
// as a program that hosts the file layer may install one: a write blocked on
// a full pipe then returns EINTR (or the bytes written so far).
class NoRestartSignal {
public:
    NoRestartSignal() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        EXPECT_EQ(::sigaction(kSignal, &action, &before_), 0);
    }
    NoRestartSignal(const NoRestartSignal&) = delete;
    NoRestartSignal& operator=(const NoRestartSignal&) = delete;
    ~NoRestartSignal() { ::sigaction(kSignal, &before_, nullptr); }
    static constexpr int kSignal = SIGUSR2;

private:
    struct sigaction before_ {};
};

// Bytes written from a thread into a pipe that the test reads slowly, while
// the thread gets the signal again and again: every byte arrives in order,
// and no write is reported as failed. Through the write loop of standard
// output and the one of an output written in place (a FIFO).
TEST(InterruptedWrites, AreRetriedNotReported) {
    const NoRestartSignal signal;
    const std::string& bytes = largeExport().converted;  // many pipes full
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::function<void(int writeEnd)> write;  // from the writing thread
        bool fifo;                                // read from the FIFO, else from the pipe given
    };
    const Case cases[] = {
        {"standard output", [&](int writeEnd) { platform::DescriptorSink(writeEnd, "standard output").write(bytes); },
         false},
        {"a FIFO output",
         [&](int) {
             const std::unique_ptr<patch::OutputFile> out = platform::files().replace(dir / "fifo");
             out->write(bytes);
             out->commit();
         },
         true},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        std::atomic<bool> done{false};
        std::exception_ptr failure;
        std::thread writer([&] {
            try {
                c.write(fds[1]);
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        });
        int readEnd = fds[0];
        if (c.fifo) {
            ::close(fds[0]);
            readEnd = ::open((dir / "fifo").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(readEnd, 0);
        }
        std::string received;
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (int turn = 0; !done && std::chrono::steady_clock::now() < deadline; ++turn) {
            // Several signals while the pipe is full, then a little room.
            ::pthread_kill(writer.native_handle(), NoRestartSignal::kSignal);
            std::this_thread::sleep_for(200us);
            if (turn % 4 == 3) {
                pollfd ready{readEnd, POLLIN, 0};
                if (::poll(&ready, 1, 0) > 0) {
                    const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
                    if (n > 0) {
                        received.append(buffer, static_cast<std::size_t>(n));
                    }
                }
            }
        }
        writer.join();
        ::close(fds[1]);
        received += testing::readAll(readEnd);
        ::close(readEnd);
        EXPECT_FALSE(failure) << c.name << ": a write reported as failed: " << patch::errorMessage(failure);
        EXPECT_TRUE(received == bytes) << c.name << ": " << received.size() << " of " << bytes.size() << " bytes";
    }
}

}  // namespace
}  // namespace zemb::robustness
