// The throttled print: bytes as given, bursts, order, failures, and its end;
// and the process's console that writes through it.
#include <gtest/gtest.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "named_case.hpp"
#include "pipes.hpp"
#include "zemb/console/console.hpp"
#include "zemb/patch.hpp"
#include "zemb/platform/signals.hpp"

namespace zemb::console {
namespace {

using Channel = ThrottledPrint::Channel;

std::chrono::steady_clock::time_point in(int milliseconds) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

// Waits until everything handed to `print` so far is written or dropped.
void flush(ThrottledPrint& print) {
    while (!print.drain(in(3600 * 1000))) {
    }
}

// Whether nothing handed to `print` waits or is being written.
[[nodiscard]] bool idle(ThrottledPrint& print) {
    return print.drain(std::chrono::steady_clock::now());
}

// Whether `condition` comes true within five seconds.
template <class Condition>
[[nodiscard]] bool comesTrue(Condition condition) {
    const auto deadline = in(5000);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Remembers every write, so bursts can be told apart; can fail or hold up
// its writes like a console that is gone or that nobody reads. Writes of
// several sinks can go to one journal, to see their order: a write that
// follows one of the same sink adds to its entry.
class RecordingSink final : public ConsoleSink {
public:
    explicit RecordingSink(std::vector<std::string>* journal = nullptr, char tag = ' ')
        : journal_(journal), tag_(tag) {}
    void write(std::string_view bytes) override {
        std::unique_lock lock(mutex_);
        held_.wait(lock, [&] { return !hold_; });
        if (cancelled_) {
            throw patch::Error("cancelled");
        }
        if (failAfter_ == 0) {
            throw patch::Error("cannot write to standard output: Broken pipe");
        }
        --failAfter_;
        text_.append(bytes);
        writes_.push_back(bytes.size());
        if (journal_ != nullptr) {
            if (journal_->empty() || journal_->back().front() != tag_) {
                journal_->emplace_back(1, tag_);
            }
            journal_->back().append(bytes);
        }
    }
    void cancel() noexcept override {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        hold_ = false;
        held_.notify_all();
    }
    std::string text() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }
    std::vector<std::size_t> writes() const {
        const std::lock_guard lock(mutex_);
        return writes_;
    }
    void failAfter(long writes) {
        const std::lock_guard lock(mutex_);
        failAfter_ = writes;
    }
    void hold(bool on) {
        const std::lock_guard lock(mutex_);
        hold_ = on;
        held_.notify_all();
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        text_.clear();
        writes_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable held_;
    std::vector<std::string>* journal_;
    char tag_;
    std::string text_;
    std::vector<std::size_t> writes_;
    long failAfter_ = -1;  // writes left before writing fails; -1: never
    bool hold_ = false;
    bool cancelled_ = false;
};

// A print on two recording sinks.
struct Print {
    explicit Print(std::size_t burst = ThrottledPrint::kBurstBytes, std::size_t stream = ThrottledPrint::kStreamBytes,
                   std::vector<std::string>* journal = nullptr)
        : output(journal, 'O'), errors(journal, 'E'), print(output, errors, "zemb-patch", burst, stream) {}
    RecordingSink output;
    RecordingSink errors;
    ThrottledPrint print;
};

std::string numberedLines(int count, const std::string& tag) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += tag + " row " + std::to_string(i) + " | Filiaal " + std::to_string(i * 7) + " | n.v.t.";
        if (i + 1 < count) {
            text += '\n';
        }
    }
    return text;
}

// The failure report of a run's table that writes `out.tsv`.
std::string tableNotPrinted(const std::exception_ptr& cause) {
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception& e) {
        return std::string("out.tsv: written, but the table was not printed: ") + e.what();
    }
}

struct TextCase : testing::NamedCase<TextCase> {
    std::string text;
};

class PrintedText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PrintedText, IsWrittenAsGivenInOneWrite) {
    const std::string& text = GetParam().text;
    Print p;
    p.print.print(text);
    flush(p.print);
    EXPECT_EQ(p.output.text(), text);
    EXPECT_EQ(p.output.writes().size(), text.empty() ? 0U : 1U);
    EXPECT_TRUE(idle(p.print));
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintedText,
                         ::testing::Values(TextCase{"EmptyTextPrintsNothing", ""}, TextCase{"NoLineBreakIsAdded", "a"},
                                           TextCase{"ATableBetweenLineBreaks", "\nA | B\n--|--\nC | D\n"},
                                           TextCase{"AdjacentLineBreaks", "a\n\nb\n\n"},
                                           TextCase{"CarriageReturnsStay", "a\r\nb\r"},
                                           TextCase{"LongLineIsNotWrapped", std::string(5000, 'x')}),
                         testing::caseName);

TEST(ThrottledPrint, LongOutputLeavesInBoundedBursts) {
    constexpr std::size_t kBurst = 4096;
    Print p(kBurst);
    const std::string text = numberedLines(20000, "A");
    p.print.print(text);
    flush(p.print);
    const std::vector<std::size_t> writes = p.output.writes();
    EXPECT_GE(writes.size(), text.size() / kBurst);
    for (const std::size_t n : writes) {
        EXPECT_LE(n, kBurst);
    }
    EXPECT_TRUE(p.output.text() == text);
}

TEST(ThrottledPrint, BurstsEndAtLineBreaksWhereTheyCan) {
    Print p(100);
    p.print.print(
        "0123456789012345678901234567890123456789\n0123456789012345678901234567890123456789\n"
        "0123456789012345678901234567890123456789");
    flush(p.print);
    ASSERT_FALSE(p.output.writes().empty());
    EXPECT_EQ(p.output.writes().front(), std::size_t{82});
    EXPECT_EQ(p.output.text().size(), std::size_t{41} * 3 - 1);
}

TEST(ThrottledPrint, TextsDoNotInterleave) {
    Print p(1000);
    const std::string first = "\n" + numberedLines(3000, "first") + "\n";
    const std::string second = "\n" + numberedLines(2000, "second") + "\n";
    const std::string third = "\n" + numberedLines(10, "third") + "\n";
    // Two streams fed a line at a time from two threads at once, and a text
    // printed while they are under way.
    const auto firstStream = p.print.open();
    firstStream->write(first.substr(0, 1));
    auto feed = [](ThrottledPrint::Stream& stream, const std::string& text) {
        for (std::size_t at = 0; at < text.size(); at += 37) {
            stream.write(std::string_view(text).substr(at, 37));
        }
        stream.close();
    };
    const auto secondStream = p.print.open();
    secondStream->write(second.substr(0, 1));
    std::thread a([&] { feed(*firstStream, first.substr(1)); });
    std::thread b([&] { feed(*secondStream, second.substr(1)); });
    p.print.print(third);
    a.join();
    b.join();
    flush(p.print);
    EXPECT_TRUE(p.output.text() == first + second + third);
}

// Standard output and standard error keep the order in which their texts
// were handed over, as they do on one terminal.
TEST(ThrottledPrint, BothConsolesInTheOrderHandedOver) {
    std::vector<std::string> journal;
    Print p(ThrottledPrint::kBurstBytes, ThrottledPrint::kStreamBytes, &journal);
    p.output.hold(true);
    const auto table = p.print.open();
    table->write("\nA | B\n");
    p.print.print("zemb-patch: a failed run\n", Channel::errors);
    table->write("--|--\n");
    table->close();
    p.print.print("\nC\n");
    p.output.hold(false);
    flush(p.print);
    EXPECT_EQ(journal, (std::vector<std::string>{"O\nA | B\n--|--\n", "Ezemb-patch: a failed run\n", "O\nC\n"}));
    EXPECT_EQ(p.errors.text(), "zemb-patch: a failed run\n");
}

TEST(ThrottledPrint, StreamClosedWithoutTextPrintsNothing) {
    Print p;
    p.print.open()->close();
    { const auto unused = p.print.open(); }
    p.print.print("after");
    flush(p.print);
    EXPECT_EQ(p.output.text(), "after");
}

TEST(ThrottledPrint, AConsoleThatTakesNothingHoldsUpNoCaller) {
    constexpr std::size_t kStreamBytes = 1000;
    Print p(100, kStreamBytes);
    p.output.hold(true);
    // Printing a text never waits, however much is queued.
    for (int i = 0; i < 100; ++i) {
        p.print.print(numberedLines(100, "A"));
    }
    // A stream's writer is held up once its own limit is reached, and let go
    // when the print stops.
    const auto stream = p.print.open();
    std::atomic<std::size_t> handed{0};
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i) {
            stream->write(std::string(100, 'x'));
            handed += 100;
        }
    });
    EXPECT_TRUE(comesTrue([&] { return handed.load() >= kStreamBytes; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LT(handed.load(), std::size_t{100} * 100);
    EXPECT_FALSE(p.print.drain(in(50)));
    EXPECT_FALSE(p.print.stop(in(0)));
    writer.join();
    EXPECT_EQ(handed.load(), std::size_t{100} * 100);
    // Text handed over after the end is dropped.
    p.print.print("late");
    EXPECT_EQ(p.output.text().find("late"), std::string::npos);
}

// A real descriptor that nobody reads, full before anything is printed:
// stop() cuts the write short and the print's thread ends.
TEST(ThrottledPrint, StopCutsShortAWriteThatTheConsoleHoldsUp) {
    testing::FullPipe pipe;
    DescriptorConsole full(pipe.writeEnd(), "standard output");
    RecordingSink errors;
    ThrottledPrint print(full, errors, "zemb-patch");
    const std::string text = numberedLines(2000, "A");
    print.print(text);
    EXPECT_FALSE(print.drain(in(100)));
    EXPECT_FALSE(print.stop(in(0)));
    EXPECT_EQ(errors.text(), "");

    // What reached the pipe is the filler and a part of the text.
    const std::string read = pipe.readAll();
    EXPECT_LT(read.size(), pipe.filler().size() + text.size());
    EXPECT_TRUE(read == pipe.filler() + text.substr(0, read.size() - pipe.filler().size()));
}

std::atomic<int> pipeSignals{0};

extern "C" void countPipeSignal(int /*signal*/) {
    pipeSignals.fetch_add(1);
}

// A console whose reader has gone (a closed pipe): the print's thread gets
// EPIPE, reports it and goes on; SIGPIPE, which would end the window without
// a word, reaches no thread of the process.
TEST(ThrottledPrint, ClosedPipeIsAnErrorNotASignal) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    pipeSignals = 0;
    {
        const platform::CaughtSignal caught(SIGPIPE, &countPipeSignal);
        ASSERT_TRUE(caught.caught());
        {
            DescriptorConsole closed(ends[1], "standard output");
            RecordingSink errors;
            ThrottledPrint print(closed, errors, "zemb-patch");
            print.print("table");
            flush(print);
            EXPECT_EQ(errors.text(), "zemb-patch: cannot write to standard output: Broken pipe\n");
        }
        EXPECT_EQ(pipeSignals.load(), 0);
    }
    ::close(ends[1]);
}

// A table that stop() cuts (a console that nobody reads at the end) says so
// on standard error, from the print's thread before it ends; a text without
// a failure report, or a table written whole, says nothing.
TEST(ThrottledPrint, StopReportsTheTablesItCuts) {
    Print p(256);
    {
        const auto whole = p.print.open(Channel::output, tableNotPrinted);
        whole->write("\nA | B\n");
    }
    flush(p.print);
    p.output.hold(true);
    p.print.print(numberedLines(100, "P"));
    {
        const auto table = p.print.open(Channel::output, tableNotPrinted);
        table->write(numberedLines(100, "T"));
    }
    EXPECT_FALSE(p.print.drain(in(100)));
    EXPECT_FALSE(p.print.stop(in(0)));
    EXPECT_EQ(p.errors.text(),
              "zemb-patch: out.tsv: written, but the table was not printed: the program ended before standard "
              "output took all of it\n");
    EXPECT_EQ(p.output.text().find("T row"), std::string::npos);
}

TEST(ThrottledPrint, QueuedOutputIsWrittenAtDestruction) {
    RecordingSink output;
    RecordingSink errors;
    const std::string text = numberedLines(5000, "A");
    {
        ThrottledPrint print(output, errors, "zemb-patch", 512);
        print.print(text);
    }
    EXPECT_TRUE(output.text() == text);
}

// Each text that the failed console drops and that says how (a run's table)
// is reported, after the reports queued before it; a console that works
// again takes new output.
TEST(ThrottledPrint, FailedWriteDropsItsConsolesQueueAndIsReported) {
    Print p(256);
    p.output.failAfter(2);
    p.output.hold(true);
    p.print.print(numberedLines(1000, "A"));
    p.print.print("zemb-patch: queued before\n", Channel::errors);
    p.print.print(numberedLines(1000, "B"));
    {
        const auto table = p.print.open(Channel::output, tableNotPrinted);
        table->write("\nT | U\n");
    }
    p.output.hold(false);
    flush(p.print);
    EXPECT_TRUE(idle(p.print));
    EXPECT_EQ(p.errors.text(),
              "zemb-patch: queued before\n"
              "zemb-patch: cannot write to standard output: Broken pipe\n"
              "zemb-patch: out.tsv: written, but the table was not printed: cannot write to standard output: "
              "Broken pipe\n");
    EXPECT_EQ(p.output.text().find("B row"), std::string::npos);
    EXPECT_EQ(p.output.text().find("T | U"), std::string::npos);

    p.output.failAfter(-1);
    p.output.clear();
    p.print.print("after");
    flush(p.print);
    EXPECT_EQ(p.output.text(), "after");
}

TEST(ThrottledPrint, FailureOfStandardErrorIsDropped) {
    Print p;
    p.errors.failAfter(0);
    p.print.print("zemb-patch: lost\n", Channel::errors);
    p.print.print("table");
    flush(p.print);
    EXPECT_EQ(p.output.text(), "table");
    EXPECT_EQ(p.errors.text(), "");
}

// One of the process's descriptors sent into a pipe until taken(), which
// puts the original back and returns what arrived. What is caught must fit in
// the pipe, or its writer would wait.
class Caught {
public:
    explicit Caught(int fd) : fd_(fd), saved_(::dup(fd)) {
        int ends[2];
        if (saved_ < 0 || ::pipe(ends) != 0) {
            throw std::runtime_error("cannot catch a descriptor");
        }
        read_ = ends[0];
        std::fflush(nullptr);
        const bool redirected = ::dup2(ends[1], fd_) >= 0;
        ::close(ends[1]);
        if (!redirected) {
            throw std::runtime_error("cannot catch a descriptor");
        }
    }
    Caught(const Caught&) = delete;
    Caught& operator=(const Caught&) = delete;
    ~Caught() {
        restore();
        ::close(read_);
    }
    [[nodiscard]] std::string taken() {
        restore();
        return testing::readAll(read_);
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(nullptr);
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int fd_;
    int saved_;
    int read_ = -1;
};

// The functions of console.hpp go through the process's console while one
// lives. GoogleTest writes its failures on standard output, so the checks
// come once both are back.
TEST(ProcessConsole, WritesStandardOutputAndError) {
    std::string output;
    std::string errors;
    {
        Caught caughtOutput(STDOUT_FILENO);
        Caught caughtErrors(STDERR_FILENO);
        {
            Console console("zemb-patch");
            plainPrint("\nA | B\n--|--\n1 | 2");
            {
                const auto stream = tableStream();
                stream->write("\nC | D");
                stream->write("\n--|--\n3 | 4\n");
            }
            reportOnConsole("a report\nthat is one line");
            flush(console.print());
        }
        output = caughtOutput.taken();
        errors = caughtErrors.taken();
    }
    EXPECT_EQ(output, "\nA | B\n--|--\n1 | 2\n\nC | D\n--|--\n3 | 4\n");
    EXPECT_EQ(errors, "zemb-patch: a report that is one line\n");
}

}  // namespace
}  // namespace zemb::console
