// The window on a desktop, as every user meets it: on an X screen of
// 1280x800 with a window manager, at the scale the environment asks for
// (QT_SCALE_FACTOR), reached by the mouse, the keyboard and assistive
// technology through AT-SPI, and drawn as its reference screenshots show.
//
// Runs under on_display.sh, which makes the screen, the window manager and
// the session bus; CMakeLists.txt gives the scales and the style settings
// that the window must not follow.
#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "console_capture.hpp"
#include "test_groups.hpp"
#include "window_fixture.hpp"

namespace zemb::test {

namespace {

constexpr int kToolTimeoutMs = 90000;
// The Run button's margin from the window's right and bottom edges, and its
// size, in the window's own (device-independent) pixels.
constexpr int kButtonMargin = 16;
constexpr int kButtonSize = 56;

// Runs a helper program while the window goes on answering (the helper may
// ask the window things and wait for its answers). Returns its status, or -1
// when it did not end in time, and what it printed.
std::pair<int, QString> runHelper(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(kToolTimeoutMs)) {
        return {-1, program + QStringLiteral(" did not start: ") + process.errorString()};
    }
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < kToolTimeoutMs) {
        QTest::qWait(20);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return {-1, program + QStringLiteral(" did not end in time: ") + QString::fromLocal8Bit(process.readAll())};
    }
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {status, QString::fromLocal8Bit(process.readAll())};
}

// WCAG's relative luminance and contrast ratio.
double luminance(QColor colour) {
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Pixels of `shot` that differ from `reference` beyond glyph-edge noise: a
// pixel matches when the reference has a pixel within one of its place whose
// channels are each within `tolerance` of it.
qsizetype differingPixels(const QImage& shot, const QImage& reference, int tolerance = 40) {
    const QImage a = shot.convertToFormat(QImage::Format_RGB32);
    const QImage b = reference.convertToFormat(QImage::Format_RGB32);
    qsizetype differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            bool matched = false;
            for (int dy = -1; dy <= 1 && !matched; ++dy) {
                for (int dx = -1; dx <= 1 && !matched; ++dx) {
                    const int rx = x + dx;
                    const int ry = y + dy;
                    if (rx < 0 || ry < 0 || rx >= b.width() || ry >= b.height()) {
                        continue;
                    }
                    const QRgb q = b.pixel(rx, ry);
                    matched = std::abs(qRed(p) - qRed(q)) <= tolerance &&
                              std::abs(qGreen(p) - qGreen(q)) <= tolerance &&
                              std::abs(qBlue(p) - qBlue(q)) <= tolerance;
                }
            }
            differing += matched ? 0 : 1;
        }
    }
    return differing;
}

QString scaleName(qreal ratio) {
    return QString::number(ratio).replace(QLatin1Char('.'), QLatin1Char('_'));
}

// The point on the button's middle line `dx` window pixels from its left
// edge, in the pixels of a shot of the window.
QPoint leftOfTheButton(QQuickWindow* window, qreal dx) {
    const QPointF middleLeft = sceneRect(item(window, "runButton")).topLeft() + QPointF(0, kButtonSize / 2.0);
    return ((middleLeft + QPointF(dx, 0)) * window->devicePixelRatio()).toPoint();
}

// The desktop's notification service, dunst, on the session bus, as the
// tests configure it (dunstrc), and what it shows and keeps.
class NoticeService {
public:
    // Empty when it runs; else why not.
    QString start() {
        const QString dunst = QStandardPaths::findExecutable(QStringLiteral("dunst"));
        if (dunst.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("dunstctl")).isEmpty()) {
            return QStringLiteral("dunst is not installed (scripts/install-deps)");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("busctl")).isEmpty()) {
            return QStringLiteral("busctl, which dunstctl reads the history with, is not installed (systemd)");
        }
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (bus == nullptr) {
            return QStringLiteral("no session bus");
        }
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(dunst, {QStringLiteral("-config"), noticeServiceConfig()});
        QElapsedTimer timer;
        timer.start();
        while (!bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")) && timer.elapsed() < 10000) {
            if (process_.state() == QProcess::NotRunning) {
                return QStringLiteral("dunst did not start: ") + QString::fromLocal8Bit(process_.readAll());
            }
            QTest::qWait(20);
        }
        return bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                   ? QString()
                   : QStringLiteral("dunst took no name on the session bus");
    }
    void stop() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    [[nodiscard]] bool running() const { return process_.state() == QProcess::Running; }

    // How many notifications are on the screen.
    [[nodiscard]] static int shown() {
        const auto [status, said] =
            runHelper(QStringLiteral("dunstctl"), {QStringLiteral("count"), QStringLiteral("displayed")});
        return status == 0 ? said.trimmed().toInt() : -1;
    }
    // Closes those on the screen, which the history keeps.
    static void closeAll() { runHelper(QStringLiteral("dunstctl"), {QStringLiteral("close-all")}); }
    // The messages of the history, the newest first: "urgency|icon|summary|body".
    [[nodiscard]] static QStringList history() {
        const auto [status, said] = runHelper(QStringLiteral("dunstctl"), {QStringLiteral("history")});
        QStringList messages;
        const QJsonArray all = QJsonDocument::fromJson(said.toUtf8()).object()[QStringLiteral("data")].toArray();
        for (const QJsonValue notice : all.at(0).toArray()) {
            messages << notice.toObject()[QStringLiteral("appname")].toObject()[QStringLiteral("data")].toString() +
                            QLatin1Char('|') +
                            notice.toObject()[QStringLiteral("message")].toObject()[QStringLiteral("data")].toString();
        }
        return messages;
    }

private:
    QProcess process_;
};

// The message of a notice of the window, as the tests' service shows it.
QString noticeMessage(const char* urgency, const QString& body) {
    return QStringLiteral("zemb-patch|%1|zemb-patch|ZEMB - patch QOR export covidscherm|%2")
        .arg(QString::fromLatin1(urgency), body);
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Before the window's first notice.
        whyNoNotices_ = notices_.start();
        fixture_.open();
        QQuickWindow* window = fixture_.window();
        // The window manager has placed and activated it.
        QTRY_VERIFY_WITH_TIMEOUT(window->isActive(), kRunTimeoutMs);
        qInfo("scale %g, screen %dx%d, available %dx%d, window %dx%d", window->devicePixelRatio(),
              window->screen()->geometry().width(), window->screen()->geometry().height(),
              window->screen()->availableGeometry().width(), window->screen()->availableGeometry().height(),
              window->width(), window->height());
    }

    void init() {
        fixture_.settle();
        QFile::remove(kInput);
        QFile::remove(kOutput);
        newOutput();
        newErrors();
    }

    void cleanup() { fixture_.settle(); }

    void cleanupTestCase() { notices_.stop(); }

    // First: the window as it opens, before the keyboard or the pointer
    // has been used. The button has the focus, and no ring shows.
    void looksAsItsReference() {
        QQuickWindow* window = fixture_.window();
        QTRY_VERIFY(item(window, "runButton")->hasActiveFocus());
        const qreal ratio = window->devicePixelRatio();
        const QImage shot = window->grabWindow();
        const QString name = QStringLiteral("window-%1x.png").arg(scaleName(ratio));
        QVERIFY(shot.save(shotFolder() + "/" + qgetenv("ZEMB_TEST_SHOT_PREFIX") + name));
        QCOMPARE(shot.size(), window->size() * ratio);
        QVERIFY(!item(window, "focusRing")->isVisible());
        const QColor noRing(shot.pixel(leftOfTheButton(window, -3.5)));
        QVERIFY2(noRing.lightness() > 200, qPrintable(noRing.name()));

        // The title bar in Material blue, the body light, the button blue
        // with its plus in white.
        const QColor bar(shot.pixel(QPoint(4, 4) * ratio));
        QVERIFY2(sameColour(bar, kMaterialBlue), qPrintable(bar.name()));
        const QColor background(shot.pixel(shot.width() / 2, shot.height() / 2));
        QVERIFY2(sameColour(background, QColor(0xFA, 0xFA, 0xFA)), qPrintable(background.name()));
        const QPoint centre = centreOf(item(window, "runButton")) * ratio;
        QVERIFY2(QColor(shot.pixel(centre)).lightness() > 240, qPrintable(QColor(shot.pixel(centre)).name()));
        const QColor button(shot.pixel(centre + QPoint(7, 7) * ratio));
        QVERIFY2(sameColour(button, kMaterialBlue), qPrintable(button.name()));
        // The title's text in white: the brightest pixels of the bar's
        // middle line are white, and none is dark.
        const int line = static_cast<int>(item(window, "titleBar")->height() * ratio / 2);
        int white = 0;
        for (int x = 0; x < shot.width() / 2; ++x) {
            const QColor c(shot.pixel(x, line));
            white += c.lightness() > 245 ? 1 : 0;
            QVERIFY2(c.lightness() > 60, qPrintable(QStringLiteral("%1 at %2").arg(c.name()).arg(x)));
        }
        QVERIFY2(white > 5, qPrintable(QString::number(white)));

        // The button's margins, in the shot's pixels, are its margins in the
        // window's at every scale: the last blue pixels on its middle lines,
        // past the grey of its shadow, are that far from the edges.
        const auto isButton = [&](int x, int y) {
            const QColor c(shot.pixel(x, y));
            return c.blue() - c.red() > 100;
        };
        int right = shot.width() - 1;
        while (right > 0 && !isButton(right, centre.y())) {
            --right;
        }
        int bottom = shot.height() - 1;
        while (bottom > 0 && !isButton(centre.x(), bottom)) {
            --bottom;
        }
        const double margin = kButtonMargin * ratio;
        QVERIFY2(std::abs((shot.width() - 1 - right) - margin) <= 1,
                 qPrintable(QStringLiteral("right margin %1").arg(shot.width() - 1 - right)));
        QVERIFY2(std::abs((shot.height() - 1 - bottom) - margin) <= 1,
                 qPrintable(QStringLiteral("bottom margin %1").arg(shot.height() - 1 - bottom)));

        const QString referencePath = referenceFolder() + "/" + name;
        if (qEnvironmentVariableIsSet("ZEMB_UPDATE_REFERENCES")) {
            QVERIFY(shot.save(referencePath));
            qInfo("wrote %s", qPrintable(referencePath));
            return;
        }
        const QImage reference(referencePath);
        if (reference.isNull()) {
            // Screenshots are kept for the scales people use most.
            qInfo("no reference screenshot at scale %g", ratio);
            return;
        }
        QCOMPARE(shot.size(), reference.size());
        const qsizetype differing = differingPixels(shot, reference);
        QVERIFY2(differing * 2000 <= qsizetype(shot.width()) * shot.height(),
                 qPrintable(QStringLiteral("%1 pixels differ from %2").arg(differing).arg(referencePath)));
    }

    // 800x600 where that fits, else as large as the free area holds with
    // the window manager's frame around it.
    void startsWholeOnTheScreen() {
        QQuickWindow* window = fixture_.window();
        const QRect available = window->screen()->availableGeometry();
        const QMargins frame = window->frameMargins();
        qInfo("frame %d %d %d %d", frame.left(), frame.top(), frame.right(), frame.bottom());
        // The room, less what rounding to whole window pixels may take at
        // a scale other than 1.
        const int rounding = qFuzzyCompare(window->devicePixelRatio(), 1.0) ? 0 : 2;
        const QSize room(available.width() - frame.left() - frame.right(),
                         available.height() - frame.top() - frame.bottom());
        if (room.width() >= 800 + rounding && room.height() >= 600 + rounding) {
            QCOMPARE(window->size(), QSize(800, 600));
        }
        QTRY_VERIFY(window->width() <= room.width() && window->height() <= room.height());
        QVERIFY(window->width() >= std::min(800, room.width() - rounding));
        QVERIFY(window->height() >= std::min(600, room.height() - rounding));
        QTRY_VERIFY2(available.contains(window->frameGeometry()),
                     qPrintable(QStringLiteral("frame at %1,%2 %3x%4")
                                    .arg(window->frameGeometry().x())
                                    .arg(window->frameGeometry().y())
                                    .arg(window->frameGeometry().width())
                                    .arg(window->frameGeometry().height())));
        const QRectF button = sceneRect(item(window, "runButton"));
        const QRect onScreen(window->mapToGlobal(button.topLeft().toPoint()), button.size().toSize());
        QVERIFY2(window->screen()->geometry().contains(onScreen), qPrintable(QStringLiteral("button at %1,%2 %3x%4")
                                                                                 .arg(onScreen.x())
                                                                                 .arg(onScreen.y())
                                                                                 .arg(onScreen.width())
                                                                                 .arg(onScreen.height())));
    }

    // Space, the first key pressed after start, through the X server,
    // presses Run: no Tab first. The ring shows from then on.
    void spaceAtStartPressesRun() {
        writeFile(kInput, kExport);
        QQuickWindow* window = fixture_.window();
        QVERIFY(!item(window, "focusRing")->isVisible());
        const auto [status, said] =
            runHelper(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("space")});
        QVERIFY2(status == 0, qPrintable(said));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        fixture_.settle();
        QCOMPARE(newOutput(), printedTable());
        QCOMPARE(newErrors(), std::string());
        QTRY_VERIFY(item(window, "focusRing")->isVisible());
    }

    // Tab keeps the focus on the button, with a ring that can be seen.
    void keyboardFocusShowsARing() {
        QQuickWindow* window = fixture_.window();
        QQuickItem* button = item(window, "runButton");
        QQuickItem* ring = item(window, "focusRing");
        QTest::keyClick(window, Qt::Key_Tab);
        QTRY_VERIFY(button->hasActiveFocus());
        QTRY_VERIFY(ring->isVisible());

        // The ring against the ground beside it and the gap inside it: 3:1
        // at least. Taken on the left of the button, on its middle line.
        const auto at = [&](qreal dx) { return leftOfTheButton(window, dx); };
        QImage shot;
        QTRY_VERIFY([&] {
            shot = window->grabWindow();
            return QColor(shot.pixel(at(-3.5))).lightness() < 128;
        }());
        const QColor onRing(shot.pixel(at(-3.5)));
        const QColor outside(shot.pixel(at(-8.5)));
        const QColor gap(shot.pixel(at(-1)));
        const QString colours = onRing.name() + QLatin1Char(' ') + outside.name() + QLatin1Char(' ') + gap.name();
        QVERIFY2(contrast(onRing, outside) >= 3.0, qPrintable(colours));
        QVERIFY2(contrast(onRing, gap) >= 3.0, qPrintable(colours));
    }

    void returnAndEnterPressTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void returnAndEnterPressTheFocusedButton() {
        QFETCH(int, key);
        writeFile(kInput, kExport);
        QQuickWindow* window = fixture_.window();
        QTRY_VERIFY(item(window, "runButton")->hasActiveFocus());
        QTest::keyClick(window, static_cast<Qt::Key>(key));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        fixture_.settle();
        QCOMPARE(newOutput(), printedTable());
        QCOMPARE(newErrors(), std::string());
    }

    // A real click, through the X server, on the middle of the button as the
    // screen shows it.
    void clickOnTheButtonsCentreConverts() {
        writeFile(kInput, kExport);
        QQuickWindow* window = fixture_.window();
        QQuickItem* button = item(window, "runButton");
        const QPoint centre = window->mapToGlobal(centreOf(button)) * window->devicePixelRatio();
        const auto [status, said] =
            runHelper(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
                       QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY2(status == 0, qPrintable(said));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        fixture_.settle();
        QCOMPARE(newOutput(), printedTable());
        QCOMPARE(newErrors(), std::string());
        // Focus that comes by the mouse shows no ring, though the keyboard
        // brought it before.
        QVERIFY(button->hasActiveFocus());
        QVERIFY(!item(window, "focusRing")->isVisible());
        // Away from the button again, so that no tooltip shows.
        const auto moved = runHelper(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                                                 QStringLiteral("0"), QStringLiteral("0")});
        QVERIFY2(moved.first == 0, qPrintable(moved.second));
    }

    // As a screen reader, voice control or switch access does it: each
    // action named Press starts one run.
    void pressActionOfAssistiveTechnologyRuns() {
        writeFile(kInput, kExport);
        const auto [status, said] =
            runHelper(accessibilityHelper(), {fixture_.window()->title(), QStringLiteral("press")});
        QVERIFY2(status == 0, qPrintable(said));
        qInfo("%s", qPrintable(said.trimmed()));
        const QRegularExpressionMatch pressed =
            QRegularExpression(QStringLiteral("pressed 'Run' (\\d+) times")).match(said);
        QVERIFY2(pressed.hasMatch(), qPrintable(said));
        const int presses = pressed.captured(1).toInt();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        std::string printed;
        QTRY_VERIFY_WITH_TIMEOUT(occurrences(printed += newOutput(), printedTable()) >= presses, kRunTimeoutMs);
        fixture_.settle();
        printed += newOutput();
        std::string expected;
        for (int i = 0; i < presses; ++i) {
            expected += printedTable();
        }
        QCOMPARE(printed, expected);
        QCOMPARE(newErrors(), std::string());
    }

    void titleIsTextToAssistiveTechnology() {
        const auto [status, said] =
            runHelper(accessibilityHelper(), {fixture_.window()->title(), QStringLiteral("tree")});
        QVERIFY2(status == 0, qPrintable(said));
        qInfo("%s", qPrintable(said.trimmed()));
    }

    // However small the user makes it, the button stays clear of the title
    // bar.
    void minimumSizeKeepsTheButtonClearOfTheTitleBar() {
        QQuickWindow* window = fixture_.window();
        const QSize minimum = window->minimumSize();
        const qreal barHeight = item(window, "titleBar")->height();
        QCOMPARE(minimum.height(), qRound(barHeight) + kButtonSize + 2 * kButtonMargin);
        QCOMPARE(minimum.width(), kButtonSize + 2 * kButtonMargin);
        window->resize(40, 40);
        QTRY_COMPARE_WITH_TIMEOUT(window->size(), minimum, kRunTimeoutMs);
        QTRY_COMPARE(body(window)->height(), minimum.height() - barHeight);
        const QRectF button = sceneRect(item(window, "runButton"));
        QCOMPARE(button.top() - sceneRect(item(window, "titleBar")).bottom(), qreal(kButtonMargin));
        QCOMPARE(button.right(), qreal(minimum.width() - kButtonMargin));
    }

    // Where nobody sees the console (standard error is a file here), each
    // run is told on the desktop too: the --verbose line after a
    // conversion, the console's line after a failure.
    void conversionIsToldOnTheDesktop() {
        needNotices();
        writeFile(kInput, kExport);
        const QStringList before = noticesAfterClosingAll();
        fixture_.clickRun();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        fixture_.settle();
        QTRY_VERIFY_WITH_TIMEOUT(fixture_.notices().idle(), kRunTimeoutMs);
        QCOMPARE(NoticeService::shown(), 1);
        QCOMPARE(newNotices(before),
                 QStringList{noticeMessage("normal", "zemb-patch: '" + kInput + "' -> '" + kOutput +
                                                         "': 4 data rows, 2 filled, 2 removed as already filled, 0 "
                                                         "removed as short")});
        QCOMPARE(newOutput(), printedTable());
        QCOMPARE(newErrors(), std::string());
    }

    void failureIsToldOnTheDesktop_data() {
        QTest::addColumn<QByteArray>("input");  // empty: no input file
        QTest::addColumn<QString>("told");
        QTest::newRow("missing input") << QByteArray()
                                       << "\nThe window converts '" + kInput +
                                              "' only; `zemb-patch-cli FILE` converts any other file.";
        QTest::newRow("no header row") << QByteArray("Alpha\t\t\tNidrac\t\n") << QString();
    }

    void failureIsToldOnTheDesktop() {
        QFETCH(QByteArray, input);
        QFETCH(QString, told);
        needNotices();
        if (!input.isEmpty()) {
            writeFile(kInput, input.toStdString());
        }
        const QStringList before = noticesAfterClosingAll();
        fixture_.clickRun();
        std::string errors;
        QTRY_VERIFY_WITH_TIMEOUT(!(errors += newErrors()).empty(), kRunTimeoutMs);
        fixture_.settle();
        errors += newErrors();
        // The console's one line, then what the window converts.
        QCOMPARE(std::count(errors.begin(), errors.end(), '\n'), 1);
        QTRY_VERIFY_WITH_TIMEOUT(fixture_.notices().idle(), kRunTimeoutMs);
        QCOMPARE(NoticeService::shown(), 1);
        QCOMPARE(newNotices(before),
                 QStringList{noticeMessage("critical", QString::fromStdString(errors).chopped(1) + told)});
    }

    // Presses in a row leave one notice on the screen: each replaces the
    // one before. (Their input is missing, so that no two runs replace the
    // output at once.)
    void pressesInARowLeaveOneNotice() {
        needNotices();
        const QStringList before = noticesAfterClosingAll();
        constexpr int kPresses = 5;
        for (int i = 0; i < kPresses; ++i) {
            fixture_.clickRun();
        }
        std::string errors;
        QTRY_VERIFY_WITH_TIMEOUT(occurrences(errors += newErrors(), "zemb-patch: cannot read") >= kPresses,
                                 kRunTimeoutMs);
        fixture_.settle();
        QTRY_VERIFY_WITH_TIMEOUT(fixture_.notices().idle(), kRunTimeoutMs);
        QCOMPARE(NoticeService::shown(), 1);
        const QStringList told = newNotices(before);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith(noticeMessage("critical", "zemb-patch: cannot read '" + kInput + "'")),
                 qPrintable(told.first()));
    }

    // Where standard error is a terminal, the console tells it all: no
    // notice, for a conversion or a failure.
    void noNoticeWhereTheConsoleIsATerminal() {
        needNotices();
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(terminal >= 0);
        QVERIFY(::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
        const int console = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(console >= 0);
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(console, STDERR_FILENO);
        ::close(console);
        const QStringList before = noticesAfterClosingAll();
        fixture_.clickRun();  // no input: fails
        fixture_.settle();
        writeFile(kInput, kExport);
        fixture_.clickRun();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(kOutput), convertedText(), kRunTimeoutMs);
        fixture_.settle();
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        QTRY_VERIFY_WITH_TIMEOUT(fixture_.notices().idle(), kRunTimeoutMs);
        QCOMPARE(NoticeService::shown(), 0);
        QCOMPARE(newNotices(before), QStringList());
        // The failure went to the terminal.
        char said[512] = {};
        QVERIFY(::read(terminal, said, sizeof said - 1) > 0);
        QVERIFY2(std::string(said).find("zemb-patch: cannot read '") == 0, said);
        ::close(terminal);
    }

private:
    void needNotices() {
        if (!whyNoNotices_.isEmpty()) {
            QSKIP(qPrintable(whyNoNotices_));
        }
        QVERIFY(notices_.running());
    }
    // The history once the notices on the screen have joined it.
    [[nodiscard]] static QStringList noticesAfterClosingAll() {
        NoticeService::closeAll();
        QElapsedTimer timer;
        timer.start();
        while (NoticeService::shown() != 0 && timer.elapsed() < kRunTimeoutMs) {
            QTest::qWait(20);
        }
        return NoticeService::history();
    }
    // The notices that joined the history since `before`, the newest first.
    [[nodiscard]] static QStringList newNotices(const QStringList& before) {
        QStringList now = noticesAfterClosingAll();
        return now.mid(0, now.size() - before.size());
    }

    NoticeService notices_;
    QString whyNoNotices_;
    WindowFixture fixture_;
};

std::unique_ptr<QObject> makeDesktopTest() {
    return std::make_unique<DesktopTest>();
}

}  // namespace zemb::test

#include "desktop_test.moc"
