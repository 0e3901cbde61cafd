// The window as a user meets it: the home screen, and runs started with the
// Run button.
//
// The window here is the shipped program's, started as the program starts it,
// with a home screen whose runs read and write files in the test's own folder
// (window_fixture.hpp). The environment asks for Arabic and for a dark
// Material theme (CMakeLists.txt).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUnhandledException>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "pipes.hpp"
#include "test_groups.hpp"
#include "window_fixture.hpp"
#include "zemb/app/home_screen.hpp"
#include "zemb/app/window.hpp"
#include "zemb/console/unhandled_error.hpp"
#include "zemb/patch.hpp"

namespace zemb::test {

class HomeScreenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture_.open(); }

    void titleBarAndWindowTitle() {
        QQuickWindow* window = fixture_.window();
        QCOMPARE(window->title(), QStringLiteral("ZEMB - patch QOR export covidscherm"));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("ZEMB - patch QOR export covidscherm"));
        QQuickItem* title = item(window, "title");
        QVERIFY(title != nullptr);
        QCOMPARE(title->property("text").toString(), QStringLiteral("ZEMB - patch QOR export covidscherm"));
        QQuickItem* bar = item(window, "titleBar");
        QCOMPARE(sceneRect(bar), QRectF(0, 0, window->width(), bar->height()));
        QVERIFY(!title->property("truncated").toBool());
    }

    void bodyHoldsNothingButTheRunButton() {
        // The title bar hangs above the body, as a child of it.
        QQuickItem* bar = item(fixture_.window(), "titleBar");
        QList<QQuickItem*> shown = body(fixture_.window())->childItems();
        shown.removeOne(bar);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first()->objectName(), QStringLiteral("runButton"));
        QCOMPARE(shown.first()->property("text").toString(), QString());
    }

    void titleElidesOnOneLineInANarrowWindow() {
        QQuickWindow* window = fixture_.window();
        QQuickItem* title = item(window, "title");
        const qreal barHeight = item(window, "titleBar")->height();
        resizeTo(window, QSize(220, 400));
        QTRY_VERIFY(title->property("truncated").toBool());
        QCOMPARE(title->property("lineCount").toInt(), 1);
        QCOMPARE(item(window, "titleBar")->height(), barHeight);
        resizeTo(window, QSize(800, 600));
        QTRY_VERIFY(!title->property("truncated").toBool());
    }

    void runButtonStaysInTheLowerRightCorner_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << QSize(800, 600);
        QTest::newRow("small") << QSize(300, 240);
        QTest::newRow("large") << QSize(1400, 1000);
        QTest::newRow("tall and narrow") << QSize(260, 900);
    }

    void runButtonStaysInTheLowerRightCorner() {
        QFETCH(QSize, size);
        QQuickWindow* window = fixture_.window();
        resizeTo(window, size);
        const QRectF button = sceneRect(item(window, "runButton"));
        QCOMPARE(button.size(), QSizeF(56, 56));
        QCOMPARE(size.width() - button.right(), 16.0);
        QCOMPARE(size.height() - button.bottom(), 16.0);
        QCOMPARE(sceneRect(item(window, "titleBar")).width(), qreal(size.width()));
        resizeTo(window, QSize(800, 600));
    }

    void runButtonShowsThePlusIcon() {
        QQuickItem* button = item(fixture_.window(), "runButton");
        QCOMPARE(QQmlProperty::read(button, QStringLiteral("icon.source")).toUrl(),
                 QUrl(QStringLiteral("qrc:/zemb/app/icons/add.svg")));

        // The icon itself: a plus on a transparent ground.
        const QImage icon = QImage(QStringLiteral(":/zemb/app/icons/add.svg")).scaled(24, 24);
        QVERIFY(!icon.isNull());
        for (const QPoint p : {QPoint(12, 6), QPoint(12, 12), QPoint(12, 17), QPoint(6, 12), QPoint(17, 12)}) {
            QVERIFY2(qAlpha(icon.pixel(p)) > 200, qPrintable(QStringLiteral("arm at %1,%2").arg(p.x()).arg(p.y())));
        }
        for (const QPoint p : {QPoint(7, 7), QPoint(17, 7), QPoint(7, 17), QPoint(17, 17), QPoint(1, 1)}) {
            QVERIFY2(qAlpha(icon.pixel(p)) < 40, qPrintable(QStringLiteral("gap at %1,%2").arg(p.x()).arg(p.y())));
        }

        // Drawn in the window: the plus in light on the blue button.
        const QImage shot = fixture_.window()->grabWindow();
        const QPoint centre = centreOf(button);
        QVERIFY2(QColor(shot.pixel(centre)).lightness() > 200, qPrintable(QColor(shot.pixel(centre)).name()));
        const QColor ground(shot.pixel(centre + QPoint(7, 7)));
        QVERIFY2(sameColour(ground, kMaterialBlue), qPrintable(ground.name()));
    }

    void titleBarIsBlueAndBodyLightThoughDarkIsAskedFor() {
        QCOMPARE(qgetenv("QT_QUICK_CONTROLS_MATERIAL_THEME"), QByteArray("Dark"));
        const QImage shot = fixture_.window()->grabWindow();
        const QColor bar(shot.pixel(4, 4));
        QVERIFY2(sameColour(bar, kMaterialBlue), qPrintable(bar.name()));
        const QColor background(shot.pixel(shot.width() / 2, shot.height() / 2));
        QVERIFY2(background.lightness() > 240, qPrintable(background.name()));
    }

    void tooltipRunShowsOnHover() {
        QQuickWindow* window = fixture_.window();
        QQuickItem* button = item(window, "runButton");
        auto* tooltip = window->findChild<QObject*>(QStringLiteral("runTooltip"));
        QVERIFY(tooltip != nullptr);
        QTest::mouseMove(window, QPoint(window->width() / 2, window->height() / 2));
        QTRY_VERIFY(!tooltip->property("visible").toBool());

        QTest::mouseMove(window, centreOf(button));
        QTRY_VERIFY(button->property("hovered").toBool());
        QTRY_VERIFY(tooltip->property("visible").toBool());
        QCOMPARE(tooltip->property("text").toString(), QStringLiteral("Run"));

        QTest::mouseMove(window, QPoint(window->width() / 2, window->height() / 2));
        QTRY_VERIFY(!tooltip->property("visible").toBool());
    }

    // A screen reader names the button as its tooltip does; it shows no text.
    void runButtonIsNamedRunForScreenReaders() {
        QQuickItem* button = item(fixture_.window(), "runButton");
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Run"));
        QCOMPARE(button->property("text").toString(), QString());
    }

    void localeStaysUsEnglishLeftToRight() {
        QCOMPARE(QLocale::system().name(), QStringLiteral("ar_EG"));  // what the environment asks for
        QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
        QQuickWindow* window = fixture_.window();
        QCOMPARE(window->property("locale").value<QLocale>().name(), QStringLiteral("en_US"));
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        QQuickItem* title = item(window, "title");
        QCOMPARE(title->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft));
        QVERIFY(sceneRect(title).left() < 20);
        QVERIFY(!item(window, "runButton")->property("mirrored").toBool());
    }

private:
    WindowFixture fixture_;
};

class RunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture_.open(); }

    void init() {
        fixture_.settle();
        QFile::remove(kInput);
        QFile::remove(kOutput);
        newOutput();
        newErrors();
    }

    void cleanup() { fixture_.settle(); }

    void clickRunsOneRun() {
        writeFile(kInput, kExport);
        fixture_.clickRun();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        std::string printed;
        QTRY_VERIFY_WITH_TIMEOUT((printed += newOutput()).size() >= printedTable().size(), kRunTimeoutMs);
        fixture_.settle();
        printed += newOutput();
        QCOMPARE(printed, printedTable());
        QCOMPARE(readFile(kInput), kExport);
        // No session bus here (CMakeLists.txt): its notice is let go, and
        // nothing is said of it.
        QTRY_VERIFY_WITH_TIMEOUT(fixture_.notices().idle(), kRunTimeoutMs);
        fixture_.settle();
        QCOMPARE(newErrors(), std::string());
    }

    void twoQuickClicksGiveTwoRuns() {
        writeFile(kInput, kExport);
        writeFile(kOutput, "an earlier output");
        fixture_.clickRun();
        fixture_.clickRun();
        std::string printed;
        QTRY_VERIFY_WITH_TIMEOUT(occurrences(printed += newOutput(), printedTable()) >= 2, kRunTimeoutMs);
        fixture_.settle();
        printed += newOutput();
        QCOMPARE(printed, printedTable() + printedTable());
        QCOMPARE(readFile(kOutput), convertedText());
        QCOMPARE(newErrors(), std::string());
        // Nothing half-written is left beside the output.
        const QStringList left =
            QDir(QFileInfo(kOutput).path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        QCOMPARE(left, (QStringList{QFileInfo(kOutput).fileName(), QFileInfo(kInput).fileName()}));
    }

    void failedRunLeavesOneReportAndTheNextClickWorks_data() {
        QTest::addColumn<QByteArray>("input");  // empty: no input file
        QTest::addColumn<QString>("report");
        QTest::newRow("missing input") << QByteArray()
                                       << "zemb-patch: cannot read '" + kInput + "': No such file or directory\n";
        QTest::newRow("no header row") << QByteArray("Alpha\t\t\tNidrac\t\n")
                                       << "zemb-patch: " + kInput +
                                              ": no header row: no line begins with the field \"Filiaalnaam\"\n";
    }

    void failedRunLeavesOneReportAndTheNextClickWorks() {
        QFETCH(QByteArray, input);
        QFETCH(QString, report);
        if (!input.isEmpty()) {
            writeFile(kInput, input.toStdString());
        }
        writeFile(kOutput, "an earlier output");
        fixture_.clickRun();
        std::string errors;
        QTRY_VERIFY_WITH_TIMEOUT(!(errors += newErrors()).empty(), kRunTimeoutMs);
        fixture_.settle();
        errors += newErrors();
        QCOMPARE(QString::fromStdString(errors), report);
        QCOMPARE(newOutput(), std::string());
        QCOMPARE(readFile(kOutput), std::string("an earlier output"));

        // The window is unchanged and Run works again.
        QQuickItem* button = item(fixture_.window(), "runButton");
        QVERIFY(button->isEnabled());
        QVERIFY(button->isVisible());
        writeFile(kInput, kExport);
        fixture_.clickRun();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        std::string printed;
        QTRY_VERIFY_WITH_TIMEOUT((printed += newOutput()).size() >= printedTable().size(), kRunTimeoutMs);
        QCOMPARE(printed, printedTable());
        fixture_.settle();
        QCOMPARE(newErrors(), std::string());
    }

    void runResultFailsWithTheErrorThatEndedIt() {
        // The result of a run itself: a failed run fails its result and
        // reports nothing; reporting is the press handler's business.
        QFuture<patch::RowCounts> run = fixture_.home().startRun();
        QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), kRunTimeoutMs);
        std::exception_ptr error;
        try {
            run.waitForFinished();
        } catch (...) {
            error = std::current_exception();
        }
        QVERIFY(error != nullptr);
        QCOMPARE(QString::fromStdString(patch::errorMessage(console::unwrapped(error))),
                 "cannot read '" + kInput + "': No such file or directory");
        fixture_.settle();
        QCOMPARE(newErrors(), std::string());
        QCOMPARE(newOutput(), std::string());

        // The input is a FIFO whose writer has not written yet: the run waits
        // for it on its worker, and startRun() has returned long before.
        QVERIFY(::mkfifo(kInput.toLocal8Bit().constData(), 0600) == 0);
        const int writer = ::open(kInput.toLocal8Bit().constData(), O_RDWR);
        QVERIFY(writer >= 0);
        QFuture<patch::RowCounts> good = fixture_.home().startRun();
        QTest::qWait(100);
        QVERIFY(!good.isFinished());
        // Waiting for it is bounded, as at the program's end.
        QVERIFY(!fixture_.home().waitForRuns(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
        QVERIFY(!good.isFinished());
        QCOMPARE(::write(writer, kExport.data(), kExport.size()), static_cast<ssize_t>(kExport.size()));
        ::close(writer);
        QTRY_VERIFY_WITH_TIMEOUT(good.isFinished(), kRunTimeoutMs);
        good.waitForFinished();  // throws if the run failed
        // Two rows filled; one removed with a screen field filled, one with
        // the customer's.
        QVERIFY(good.result() == (patch::RowCounts{4, 2, 2, 0}));
        QCOMPARE(readFile(kOutput), convertedText());
        std::string printed;
        QTRY_COMPARE_WITH_TIMEOUT(printed += newOutput(), printedTable(), kRunTimeoutMs);
    }

    // A press while a run waits (its input a FIFO whose writer has not
    // come) starts a second run beside it at once: both are seen waiting
    // together, each for a writer of its own, and both convert once their
    // writers come.
    void pressWhileARunWaitsStartsAnotherBesideIt() {
        const QByteArray input = kInput.toLocal8Bit();
        const QByteArray first = (kInput + QStringLiteral(".first")).toLocal8Bit();
        ::unlink(first.constData());
        // However the test ends, no run is left waiting for a writer.
        std::vector<int> writers;
        const std::shared_ptr<void> release(nullptr, [&](void*) {
            ::unlink(input.constData());
            ::unlink(first.constData());
            for (const int writer : writers) {
                if (writer >= 0) {
                    ::close(writer);
                }
            }
        });
        QVERIFY(::mkfifo(input.constData(), 0600) == 0);
        fixture_.clickRun();
        // A writer that does not wait finds a reader once a run waits.
        const auto writerOnceARunWaits = [&input] {
            int writer = -1;
            for (int i = 0; i < kRunTimeoutMs / 10 && writer < 0; ++i) {
                QTest::qWait(10);
                writer = ::open(input.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            }
            return writer;
        };
        const int firstWriter = writerOnceARunWaits();
        QVERIFY(firstWriter >= 0);
        writers.push_back(firstWriter);
        // The first run holds its FIFO; the next press finds another.
        QVERIFY(::rename(input.constData(), first.constData()) == 0);
        QVERIFY(::mkfifo(input.constData(), 0600) == 0);
        fixture_.clickRun();
        const int secondWriter = writerOnceARunWaits();
        QVERIFY(secondWriter >= 0);
        writers.push_back(secondWriter);
        QCOMPARE(fixture_.home().runsUnderWay(), 2);
        QCOMPARE(readFile(kOutput), std::string("<missing>"));
        // One after the other, so that neither replaces the output while
        // the other writes it.
        std::string printed;
        for (std::size_t i = 0; i < writers.size(); ++i) {
            QCOMPARE(::write(writers[i], kExport.data(), kExport.size()), static_cast<ssize_t>(kExport.size()));
            ::close(writers[i]);
            writers[i] = -1;
            QTRY_VERIFY_WITH_TIMEOUT(fixture_.home().runsUnderWay() == static_cast<int>(writers.size() - i - 1),
                                     kRunTimeoutMs);
        }
        fixture_.settle();
        printed += newOutput();
        QCOMPARE(printed, printedTable() + printedTable());
        QCOMPARE(readFile(kOutput), convertedText());
        QCOMPARE(newErrors(), std::string());
    }

    // Tab moves the focus to the Run button, and Space presses it.
    void keyboardPressesRun() {
        writeFile(kInput, kExport);
        QQuickWindow* window = fixture_.window();
        QQuickItem* button = item(window, "runButton");
        window->requestActivate();
        QTRY_VERIFY(window->isActive());
        QTest::keyClick(window, Qt::Key_Tab);
        QTRY_VERIFY(button->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        fixture_.settle();
        QCOMPARE(newOutput(), printedTable());
    }

    // The table a console cannot take is the same error as on the command
    // line, after the output is in place; a closed pipe does not end the
    // window either.
    void tableThatCannotBePrintedIsReported_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full") << "/dev/full"
                              << "No space left on device";
        QTest::newRow("closed pipe") << QString() << "Broken pipe";
    }

    void tableThatCannotBePrintedIsReported() {
        QFETCH(QString, console);
        QFETCH(QString, reason);
        writeFile(kInput, kExport);
        int broken = -1;
        if (console.isEmpty()) {
            int pipeFds[2];
            QVERIFY(::pipe2(pipeFds, O_CLOEXEC) == 0);
            ::close(pipeFds[0]);
            broken = pipeFds[1];
        } else {
            broken = ::open(console.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
        }
        QVERIFY(broken >= 0);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(broken, STDOUT_FILENO);
        ::close(broken);
        fixture_.clickRun();
        std::string errors;
        QTRY_VERIFY_WITH_TIMEOUT(!(errors += newErrors()).empty(), kRunTimeoutMs);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        fixture_.settle();
        errors += newErrors();
        QCOMPARE(QString::fromStdString(errors), "zemb-patch: " + kOutput +
                                                     ": written, but the table was not printed: cannot write to " +
                                                     "standard output: " + reason + "\n");
        QCOMPARE(readFile(kOutput), convertedText());
        QCOMPARE(newOutput(), std::string());
    }

    // An output FIFO whose reader goes away part way fails the run; the
    // window goes on, and the next press converts.
    void outputWhoseReaderGoesAwayFailsTheRun() {
        std::string input = kExport;
        for (int i = 0; input.size() < (std::size_t{1} << 20); ++i) {
            input += "Alpha " + std::to_string(i) + "\t\t\tNidrac\tOss\t\n";
        }
        writeFile(kInput, input);
        QVERIFY(::mkfifo(kOutput.toLocal8Bit().constData(), 0600) == 0);
        fixture_.clickRun();
        // The run fills the FIFO and waits; its reader takes a little and goes.
        const int reader = ::open(kOutput.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(reader >= 0);
        char some[512];
        QVERIFY(::read(reader, some, sizeof some) > 0);
        ::close(reader);
        std::string errors;
        QTRY_VERIFY_WITH_TIMEOUT(!(errors += newErrors()).empty(), kRunTimeoutMs);
        fixture_.settle();
        errors += newErrors();
        const std::string expected = "zemb-patch: cannot write '" + kOutput.toStdString() + "': Broken pipe";
        QVERIFY2(errors.rfind(expected, 0) == 0, errors.c_str());
        QCOMPARE(std::count(errors.begin(), errors.end(), '\n'), 1);
        QCOMPARE(newOutput(), std::string());

        QFile::remove(kOutput);
        writeFile(kInput, kExport);
        fixture_.clickRun();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
    }

    // Standard error is a pipe that nobody reads, full before the first run:
    // runs that fail still leave the window answering, and further presses
    // still convert; once someone reads, each report comes whole, in order.
    void reportsThatNobodyReadsHoldUpNoRun() {
        testing::FullPipe pipe;
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(pipe.writeEnd(), STDERR_FILENO);
        pipe.closeWriteEnd();

        // Three runs whose input is missing, then one with a good input.
        constexpr int kFailed = 3;
        for (int i = 0; i < kFailed; ++i) {
            fixture_.clickRun();
            QVERIFY(fixture_.home().waitForRuns(std::chrono::steady_clock::now() +
                                                std::chrono::milliseconds(kRunTimeoutMs)));
        }
        writeFile(kInput, kExport);
        fixture_.clickRun();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        QVERIFY(!QTest::currentTestFailed());

        // Someone reads now: the pipe, then standard error as it was.
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        const std::string fromPipe = pipe.readAll();
        std::string report;
        for (int i = 0; i < kFailed; ++i) {
            report += "zemb-patch: cannot read '" + kInput.toStdString() + "': No such file or directory\n";
        }
        std::string reported = fromPipe;
        QTRY_COMPARE_WITH_TIMEOUT(reported += newErrors(), pipe.filler() + report, kRunTimeoutMs);
        std::string printed;
        QTRY_COMPARE_WITH_TIMEOUT(printed += newOutput(), printedTable(), kRunTimeoutMs);
    }

    // Standard output is a pipe that nobody reads, full before the first run:
    // runs still start, convert and write their output, the window answers,
    // and once someone reads, each run's table comes whole and in order.
    void consoleThatNobodyReadsHoldsUpNoRun() {
        testing::FullPipe pipe;
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(pipe.writeEnd(), STDOUT_FILENO);
        pipe.closeWriteEnd();

        writeFile(kInput, kExport);
        fixture_.clickRun();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        QFile::remove(kOutput);
        fixture_.clickRun();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        QVERIFY(!QTest::currentTestFailed());

        // Someone reads now: the pipe, then the console as it was.
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        const std::string fromPipe = pipe.readAll();
        std::string printed = fromPipe;
        QTRY_COMPARE_WITH_TIMEOUT(printed += newOutput(), pipe.filler() + printedTable() + printedTable(),
                                  kRunTimeoutMs);
        QCOMPARE(newErrors(), std::string());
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

        const QtMessageHandler previous = console::sendQtMessagesToConsole();
        qWarning("a warning of the toolkit");
        qInstallMessageHandler(previous);

        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        std::string reported = pipe.readAll();
        flush(console().print());
        reported += newErrors();
        QVERIFY(reported == pipe.filler() + "a warning of the toolkit\n");
    }

    // Last, as it ends the process's console: the program's end cuts a table
    // that standard output does not take (a pipe that nobody reads), and one
    // line on standard error says so; the converted file is whole.
    void tableCutAtTheEndSaysSo() {
        testing::FullPipe pipe;
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(pipe.writeEnd(), STDOUT_FILENO);
        pipe.closeWriteEnd();

        writeFile(kInput, kExport);
        fixture_.clickRun();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        QVERIFY(
            fixture_.home().waitForRuns(std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunTimeoutMs)));
        QVERIFY(!console().stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));

        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        QCOMPARE(QString::fromStdString(newErrors()),
                 "zemb-patch: " + kOutput +
                     ": written, but the table was not printed: the program ended before standard output took all "
                     "of it\n");
        QCOMPARE(readFile(kOutput), convertedText());
    }

private:
    WindowFixture fixture_;
};

std::unique_ptr<QObject> makeHomeScreenTest() {
    return std::make_unique<HomeScreenTest>();
}
std::unique_ptr<QObject> makeRunTest() {
    return std::make_unique<RunTest>();
}

}  // namespace zemb::test

#include "home_screen_test.moc"
