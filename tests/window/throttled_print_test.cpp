// The throttled print: bytes as given, bursts, order, failures, and its end.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.hpp"
#include "pipes.hpp"
#include "test_groups.hpp"
#include "zemb/patch.hpp"
#include "zemb/platform/console.hpp"
#include "zemb/platform/unhandled_error.hpp"

namespace zemb::test {

namespace {

using platform::ThrottledPrint;
using Channel = ThrottledPrint::Channel;

std::chrono::steady_clock::time_point in(int milliseconds) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

// Remembers every write, so bursts can be told apart; can fail or hold up
// its writes like a console that is gone or that nobody reads. Writes of
// several sinks can go to one journal, to see their order: a write that
// follows one of the same sink adds to its entry.
class RecordingSink final : public platform::ConsoleSink {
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

}  // namespace

class ThrottledPrintTest : public QObject {
    Q_OBJECT

private slots:
    void writesBytesAsGiven_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty text prints nothing") << QByteArray("");
        QTest::newRow("no line break is added") << QByteArray("a");
        QTest::newRow("a table between line breaks") << QByteArray("\nA | B\n--|--\nC | D\n");
        QTest::newRow("adjacent line breaks") << QByteArray("a\n\nb\n\n");
        QTest::newRow("carriage returns stay") << QByteArray("a\r\nb\r");
        QTest::newRow("long line is not wrapped") << QByteArray(5000, 'x');
    }

    void writesBytesAsGiven() {
        QFETCH(QByteArray, text);
        Print p;
        p.print.print(text.toStdString());
        flush(p.print);
        QCOMPARE(QByteArray::fromStdString(p.output.text()), text);
        QVERIFY(p.output.writes().size() == (text.isEmpty() ? 0U : 1U));
        QVERIFY(idle(p.print));
    }

    void longOutputLeavesInBoundedBursts() {
        constexpr std::size_t kBurst = 4096;
        Print p(kBurst);
        const std::string text = numberedLines(20000, "A");
        p.print.print(text);
        flush(p.print);
        const std::vector<std::size_t> writes = p.output.writes();
        QVERIFY(writes.size() >= text.size() / kBurst);
        for (const std::size_t n : writes) {
            QVERIFY2(n <= kBurst, qPrintable(QString::number(n)));
        }
        QVERIFY(p.output.text() == text);
    }

    void burstsEndAtLineBreaksWhereTheyCan() {
        Print p(100);
        p.print.print(
            "0123456789012345678901234567890123456789\n0123456789012345678901234567890123456789\n"
            "0123456789012345678901234567890123456789");
        flush(p.print);
        QVERIFY(!p.output.writes().empty());
        QCOMPARE(p.output.writes().front(), std::size_t{82});
        QCOMPARE(p.output.text().size(), std::size_t{41} * 3 - 1);
    }

    void textsDoNotInterleave() {
        Print p(1000);
        const std::string first = "\n" + numberedLines(3000, "first") + "\n";
        const std::string second = "\n" + numberedLines(2000, "second") + "\n";
        const std::string third = "\n" + numberedLines(10, "third") + "\n";
        // Two streams fed a line at a time from two threads at once, and a
        // text printed while they are under way.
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
        QVERIFY(p.output.text() == first + second + third);
    }

    // Standard output and standard error keep the order in which their texts
    // were handed over, as they do on one terminal.
    void bothConsolesInTheOrderHandedOver() {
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
        QCOMPARE(journal, (std::vector<std::string>{"O\nA | B\n--|--\n", "Ezemb-patch: a failed run\n", "O\nC\n"}));
        QCOMPARE(QString::fromStdString(p.errors.text()), QStringLiteral("zemb-patch: a failed run\n"));
    }

    void streamClosedWithoutTextPrintsNothing() {
        Print p;
        p.print.open()->close();
        { const auto unused = p.print.open(); }
        p.print.print("after");
        flush(p.print);
        QCOMPARE(QString::fromStdString(p.output.text()), QStringLiteral("after"));
    }

    void aConsoleThatTakesNothingHoldsUpNoCaller() {
        constexpr std::size_t kStreamBytes = 1000;
        Print p(100, kStreamBytes);
        p.output.hold(true);
        // Printing a text never waits, however much is queued.
        for (int i = 0; i < 100; ++i) {
            p.print.print(numberedLines(100, "A"));
        }
        // A stream's writer is held up once its own limit is reached, and
        // let go when the print stops.
        const auto stream = p.print.open();
        std::atomic<std::size_t> handed{0};
        std::thread writer([&] {
            for (int i = 0; i < 100; ++i) {
                stream->write(std::string(100, 'x'));
                handed += 100;
            }
        });
        QTRY_VERIFY(handed.load() >= kStreamBytes);
        QTest::qWait(50);
        QVERIFY(handed.load() < std::size_t{100} * 100);
        QVERIFY(!p.print.drain(in(50)));
        QVERIFY(!p.print.stop(in(0)));
        writer.join();
        QCOMPARE(handed.load(), std::size_t{100} * 100);
        // Text handed over after the end is dropped.
        p.print.print("late");
        QVERIFY(p.output.text().find("late") == std::string::npos);
    }

    // A real descriptor that nobody reads, full before anything is printed:
    // stop() cuts the write short and the print's thread ends.
    void stopCutsShortAWriteThatTheConsoleHoldsUp() {
        testing::FullPipe pipe;
        {
            platform::DescriptorConsole full(pipe.writeEnd(), "standard output");
            RecordingSink errors;
            ThrottledPrint print(full, errors, "zemb-patch");
            const std::string text = numberedLines(2000, "A");
            print.print(text);
            QVERIFY(!print.drain(in(100)));
            QVERIFY(!print.stop(in(0)));
            QCOMPARE(QString::fromStdString(errors.text()), QString());

            // What reached the pipe is the filler and a part of the text.
            const std::string read = pipe.readAll();
            QVERIFY(read.size() < pipe.filler().size() + text.size());
            QVERIFY(read == pipe.filler() + text.substr(0, read.size() - pipe.filler().size()));
        }
    }

    // A table that stop() cuts (a console that nobody reads at the end)
    // says so on standard error, from the print's thread before it ends; a
    // text without a failure report, or a table written whole, says nothing.
    void stopReportsTheTablesItCuts() {
        const auto describe = [](const std::exception_ptr& cause) {
            try {
                std::rethrow_exception(cause);
            } catch (const std::exception& e) {
                return std::string("out.tsv: written, but the table was not printed: ") + e.what();
            }
        };
        Print p(256);
        {
            const auto whole = p.print.open(Channel::output, describe);
            whole->write("\nA | B\n");
        }
        flush(p.print);
        p.output.hold(true);
        p.print.print(numberedLines(100, "P"));
        {
            const auto table = p.print.open(Channel::output, describe);
            table->write(numberedLines(100, "T"));
        }
        QVERIFY(!p.print.drain(in(100)));
        QVERIFY(!p.print.stop(in(0)));
        QCOMPARE(QString::fromStdString(p.errors.text()),
                 QStringLiteral("zemb-patch: out.tsv: written, but the table was not printed: the program ended "
                                "before standard output took all of it\n"));
        QVERIFY(p.output.text().find("T row") == std::string::npos);
    }

    void queuedOutputIsWrittenAtDestruction() {
        RecordingSink output;
        RecordingSink errors;
        const std::string text = numberedLines(5000, "A");
        {
            ThrottledPrint print(output, errors, "zemb-patch", 512);
            print.print(text);
        }
        QVERIFY(output.text() == text);
    }

    // Each text that the failed console drops and that says how (a run's
    // table) is reported, after the reports queued before it; a console that
    // works again takes new output.
    void failedWriteDropsItsConsolesQueueAndIsReported() {
        Print p(256);
        p.output.failAfter(2);
        p.output.hold(true);
        p.print.print(numberedLines(1000, "A"));
        p.print.print("zemb-patch: queued before\n", Channel::errors);
        p.print.print(numberedLines(1000, "B"));
        {
            const auto table = p.print.open(Channel::output, [](const std::exception_ptr& cause) {
                try {
                    std::rethrow_exception(cause);
                } catch (const std::exception& e) {
                    return std::string("out.tsv: written, but the table was not printed: ") + e.what();
                }
            });
            table->write("\nT | U\n");
        }
        p.output.hold(false);
        flush(p.print);
        QVERIFY(idle(p.print));
        QCOMPARE(QString::fromStdString(p.errors.text()),
                 QStringLiteral("zemb-patch: queued before\n"
                                "zemb-patch: cannot write to standard output: Broken pipe\n"
                                "zemb-patch: out.tsv: written, but the table was not printed: cannot write to "
                                "standard output: Broken pipe\n"));
        QVERIFY(p.output.text().find("B row") == std::string::npos);
        QVERIFY(p.output.text().find("T | U") == std::string::npos);

        p.output.failAfter(-1);
        p.output.clear();
        p.print.print("after");
        flush(p.print);
        QCOMPARE(QString::fromStdString(p.output.text()), QStringLiteral("after"));
    }

    void failureOfStandardErrorIsDropped() {
        Print p;
        p.errors.failAfter(0);
        p.print.print("zemb-patch: lost\n", Channel::errors);
        p.print.print("table");
        flush(p.print);
        QCOMPARE(QString::fromStdString(p.output.text()), QStringLiteral("table"));
        QCOMPARE(QString::fromStdString(p.errors.text()), QString());
    }

    // Qt's own messages go through the console: with standard error full, a
    // warning raised on the window's thread does not wait for it.
    void qtMessagesGoThroughTheConsole() {
        flush(console().print());
        newErrors();
        testing::FullPipe pipe;
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(pipe.writeEnd(), STDERR_FILENO);
        pipe.closeWriteEnd();

        const QtMessageHandler previous = platform::sendQtMessagesToConsole();
        qWarning("a warning of the toolkit");
        qInstallMessageHandler(previous);

        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        std::string reported = pipe.readAll();
        flush(console().print());
        reported += newErrors();
        QVERIFY(reported == pipe.filler() + "a warning of the toolkit\n");
    }

    void processConsoleWritesStandardOutputAndError() {
        flush(console().print());
        newOutput();
        newErrors();
        platform::plainPrint("\nA | B\n--|--\n1 | 2");
        {
            const auto stream = platform::tableStream();
            stream->write("\nC | D");
            stream->write("\n--|--\n3 | 4\n");
        }
        platform::reportOnConsole("a report\nthat is one line");
        flush(console().print());
        QCOMPARE(QString::fromStdString(newOutput()), QStringLiteral("\nA | B\n--|--\n1 | 2\n\nC | D\n--|--\n3 | 4\n"));
        QCOMPARE(QString::fromStdString(newErrors()), QStringLiteral("zemb-patch: a report that is one line\n"));
    }
};

std::unique_ptr<QObject> makeThrottledPrintTest() {
    return std::make_unique<ThrottledPrintTest>();
}

}  // namespace zemb::test

#include "throttled_print_test.moc"
