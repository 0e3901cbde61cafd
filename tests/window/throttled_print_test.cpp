// The throttled debug print: lines, bursts, order, and output at exit.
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
#include "test_groups.hpp"
#include "zemb/patch.hpp"
#include "zemb/platform/console.hpp"

namespace zemb::test {

namespace {

using platform::ThrottledPrint;

// Remembers every write, so bursts can be told apart; can fail or hold up
// its writes like a console that is gone or that nobody reads.
class RecordingSink final : public patch::ByteSink {
public:
    void write(std::string_view bytes) override {
        std::unique_lock lock(mutex_);
        held_.wait(lock, [&] { return !hold_; });
        if (failAfter_ == 0) {
            throw patch::Error("cannot write to standard output: Broken pipe");
        }
        --failAfter_;
        text_.append(bytes);
        writes_.push_back(bytes.size());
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
    std::string text_;
    std::vector<std::size_t> writes_;
    long failAfter_ = -1;  // writes left before writing fails; -1: never
    bool hold_ = false;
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
    void cutsAtEveryLineBreak_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("empty text is one empty line") << QByteArray("") << QByteArray("\n");
        QTest::newRow("one piece") << QByteArray("a") << QByteArray("a\n");
        QTest::newRow("leading line break")
            << QByteArray("\nA | B\n--|--\nC | D") << QByteArray("\nA | B\n--|--\nC | D\n");
        QTest::newRow("trailing line break gives an empty last line") << QByteArray("a\n") << QByteArray("a\n\n");
        QTest::newRow("adjacent line breaks") << QByteArray("a\n\nb") << QByteArray("a\n\nb\n");
        QTest::newRow("carriage return is not a line break") << QByteArray("a\r\nb\r") << QByteArray("a\r\nb\r\n");
        QTest::newRow("long line is not wrapped") << QByteArray(5000, 'x') << QByteArray(5000, 'x') + "\n";
    }

    void cutsAtEveryLineBreak() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, printed);
        RecordingSink sink;
        ThrottledPrint print(sink);
        print.print(text.toStdString());
        print.flush();
        QCOMPARE(QByteArray::fromStdString(sink.text()), printed);
        QVERIFY(print.idle());
    }

    void longOutputLeavesInBoundedBursts() {
        constexpr std::size_t kBurst = 4096;
        RecordingSink sink;
        ThrottledPrint print(sink, kBurst);
        const std::string text = numberedLines(20000, "A");
        print.print(text);
        print.flush();
        const std::vector<std::size_t> writes = sink.writes();
        QVERIFY(writes.size() >= text.size() / kBurst);
        for (const std::size_t n : writes) {
            QVERIFY2(n <= kBurst, qPrintable(QString::number(n)));
        }
        QVERIFY(sink.text() == text + "\n");
    }

    void burstsEndAtLineBreaksWhereTheyCan() {
        RecordingSink sink;
        ThrottledPrint print(sink, 100);
        print.print(
            "0123456789012345678901234567890123456789\n0123456789012345678901234567890123456789\n"
            "0123456789012345678901234567890123456789");
        print.flush();
        QVERIFY(!sink.writes().empty());
        QCOMPARE(sink.writes().front(), std::size_t{82});
        QCOMPARE(sink.text().size(), std::size_t{41} * 3);
    }

    void textsDoNotInterleave() {
        RecordingSink sink;
        ThrottledPrint print(sink, 1000);
        const std::string first = "\n" + numberedLines(3000, "first");
        const std::string second = "\n" + numberedLines(2000, "second");
        const std::string third = "\n" + numberedLines(10, "third");
        // Two streams fed a line at a time from two threads at once, and a
        // text printed while they are under way.
        const auto firstStream = print.open();
        firstStream->write(first.substr(0, 1));
        auto feed = [](ThrottledPrint::Stream& stream, const std::string& text) {
            for (std::size_t at = 0; at < text.size(); at += 37) {
                stream.write(std::string_view(text).substr(at, 37));
            }
            stream.close();
        };
        const auto secondStream = print.open();
        secondStream->write(second.substr(0, 1));
        std::thread a([&] { feed(*firstStream, first.substr(1)); });
        std::thread b([&] { feed(*secondStream, second.substr(1)); });
        print.print(third);
        a.join();
        b.join();
        print.flush();
        QVERIFY(sink.text() == first + "\n" + second + "\n" + third + "\n");
    }

    void streamClosedWithoutTextPrintsNothing() {
        RecordingSink sink;
        ThrottledPrint print(sink);
        print.open()->close();
        { const auto unused = print.open(); }
        print.print("after");
        print.flush();
        QCOMPARE(QString::fromStdString(sink.text()), QStringLiteral("after\n"));
    }

    void aConsoleThatTakesNothingHoldsUpNoCaller() {
        RecordingSink sink;
        sink.hold(true);
        constexpr std::size_t kStreamBytes = 1000;
        auto print = std::make_unique<ThrottledPrint>(sink, 100, kStreamBytes);
        // Printing a text never waits, however much is queued.
        for (int i = 0; i < 100; ++i) {
            print->print(numberedLines(100, "A"));
        }
        // A stream's writer is held up once its own limit is reached, and
        // let go when the print gives the console up.
        const auto stream = print->open();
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
        QVERIFY(!print->drain(std::chrono::milliseconds(50)));
        print->abandon();
        writer.join();
        QCOMPARE(handed.load(), std::size_t{100} * 100);
        sink.hold(false);
    }

    void queuedOutputIsWrittenAtDestruction() {
        RecordingSink sink;
        const std::string text = numberedLines(5000, "A");
        {
            ThrottledPrint print(sink, 512);
            print.print(text);
        }
        QVERIFY(sink.text() == text + "\n");
    }

    void failedWriteIsReportedOnceAndDropsTheQueue() {
        newErrors();
        RecordingSink sink;
        sink.failAfter(2);
        ThrottledPrint print(sink, 256);
        // Both texts are queued before the console fails.
        sink.hold(true);
        print.print(numberedLines(1000, "A"));
        print.print(numberedLines(1000, "B"));
        sink.hold(false);
        print.flush();
        QVERIFY(print.idle());
        QCOMPARE(QString::fromStdString(newErrors()),
                 QStringLiteral("zemb-patch: cannot write to standard output: Broken pipe\n"));
        QVERIFY(sink.text().find("B row") == std::string::npos);

        // A console that works again takes new output.
        sink.failAfter(-1);
        sink.clear();
        print.print("after");
        print.flush();
        QCOMPARE(QString::fromStdString(sink.text()), QStringLiteral("after\n"));
    }

    void debugPrintWritesToStandardOutput() {
        newOutput();
        platform::debugPrint("\nA | B\n--|--\n1 | 2");
        {
            const auto stream = platform::debugPrintStream();
            stream->write("\nC | D");
            stream->write("\n--|--\n3 | 4");
        }
        platform::stopDebugPrint();  // waits until everything is written
        QCOMPARE(QString::fromStdString(newOutput()), QStringLiteral("\nA | B\n--|--\n1 | 2\n\nC | D\n--|--\n3 | 4\n"));
    }
};

std::unique_ptr<QObject> makeThrottledPrintTest() {
    return std::make_unique<ThrottledPrintTest>();
}

}  // namespace zemb::test

#include "throttled_print_test.moc"
