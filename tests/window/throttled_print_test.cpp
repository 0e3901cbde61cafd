// The throttled debug print: lines, bursts, order, and output at exit.
#include <QCoreApplication>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "test_groups.hpp"
#include "zemb/patch.hpp"
#include "zemb/platform/console.hpp"

namespace zemb::test {

namespace {

using platform::ThrottledPrint;

// Remembers every write, so bursts can be told apart.
class RecordingSink final : public patch::ByteSink {
public:
    void write(std::string_view bytes) override {
        if (failAfter == 0) {
            throw patch::Error("cannot write to standard output: Broken pipe");
        }
        --failAfter;
        text.append(bytes);
    }
    std::string text;
    long failAfter = -1;  // writes left before writing fails; -1: never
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

// Lets the event loop turn until the print is idle; returns the turns taken
// and the most bytes one turn wrote.
std::pair<int, std::size_t> drain(ThrottledPrint& print, const RecordingSink& sink) {
    int turns = 0;
    std::size_t largest = 0;
    while (!print.idle() && turns < 100000) {
        const std::size_t before = sink.text.size();
        QCoreApplication::processEvents();
        largest = std::max(largest, sink.text.size() - before);
        ++turns;
    }
    return {turns, largest};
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
        // Short output leaves at once.
        QCOMPARE(QByteArray::fromStdString(sink.text), printed);
        QVERIFY(print.idle());
    }

    void longOutputLeavesInBoundedBursts() {
        constexpr std::size_t kBurst = 4096;
        RecordingSink sink;
        ThrottledPrint print(sink, kBurst);
        const std::string text = numberedLines(20000, "A");
        print.print(text);
        QVERIFY(!sink.text.empty());
        QVERIFY(sink.text.size() <= kBurst);
        QVERIFY(!print.idle());

        const auto [turns, largest] = drain(print, sink);
        QVERIFY(print.idle());
        QVERIFY2(largest <= kBurst, qPrintable(QString::number(largest)));
        QVERIFY(static_cast<std::size_t>(turns) + 1 >= (text.size() + 1) / kBurst);
        QVERIFY(sink.text == text + "\n");
    }

    void burstsEndAtLineBreaksWhereTheyCan() {
        RecordingSink sink;
        ThrottledPrint print(sink, 100);
        print.print(
            "0123456789012345678901234567890123456789\n0123456789012345678901234567890123456789\n"
            "0123456789012345678901234567890123456789");
        QCOMPARE(sink.text.size(), std::size_t{82});
        drain(print, sink);
        QCOMPARE(sink.text.size(), std::size_t{41 * 3});
    }

    void textsDoNotInterleave() {
        RecordingSink sink;
        ThrottledPrint print(sink, 1000);
        const std::string first = "\n" + numberedLines(3000, "first");
        const std::string second = "\n" + numberedLines(2000, "second");
        const std::string third = "\n" + numberedLines(10, "third");
        print.print(first);
        print.print(second);
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
        QVERIFY(!print.idle());
        print.print(third);
        drain(print, sink);
        QVERIFY(sink.text == first + "\n" + second + "\n" + third + "\n");
    }

    void queuedOutputIsWrittenAtDestruction() {
        RecordingSink sink;
        const std::string text = numberedLines(5000, "A");
        {
            ThrottledPrint print(sink, 512);
            print.print(text);
            QVERIFY(sink.text.size() < text.size());
        }
        QVERIFY(sink.text == text + "\n");
    }

    void failedWriteIsReportedOnceAndDropsTheQueue() {
        newErrors();
        RecordingSink sink;
        sink.failAfter = 2;
        ThrottledPrint print(sink, 256);
        print.print(numberedLines(1000, "A"));
        drain(print, sink);
        QVERIFY(print.idle());
        QCOMPARE(QString::fromStdString(newErrors()),
                 QStringLiteral("zemb-patch: cannot write to standard output: Broken pipe\n"));

        // A console that works again takes new output.
        sink.failAfter = -1;
        sink.text.clear();
        print.print("after");
        QCOMPARE(QString::fromStdString(sink.text), QStringLiteral("after\n"));
    }

    void debugPrintWritesToStandardOutput() {
        newOutput();
        platform::debugPrint("\nA | B\n--|--\n1 | 2");
        QCOMPARE(QString::fromStdString(newOutput()), QStringLiteral("\nA | B\n--|--\n1 | 2\n"));
    }
};

std::unique_ptr<QObject> makeThrottledPrintTest() {
    return std::make_unique<ThrottledPrintTest>();
}

}  // namespace zemb::test

#include "throttled_print_test.moc"
