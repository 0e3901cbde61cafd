// Measures the window's start-up against a bare Material window with the same
// parts (bare_window.qml): starts one of them and ends at its first frame.
//
//   zemb-start-probe window        the window, as the program starts it
//   zemb-start-probe bare          the bare window
//   zemb-start-probe qml FILE      the window drawn by another QML file (an
//                                  earlier Main.qml, say), with the same
//                                  home screen
//
// Not a test: times are measured, never asserted (hyperfine runs it; see
// docs/HACKING.md). The window's runs would read and write the test's folder.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "zemb/app/window.hpp"

int main(int argc, char** argv) {
    const bool ok = (argc == 2 && (std::strcmp(argv[1], "window") == 0 || std::strcmp(argv[1], "bare") == 0)) ||
                    (argc == 3 && std::strcmp(argv[1], "qml") == 0);
    if (!ok) {
        std::fprintf(stderr, "usage: zemb-start-probe window|bare|qml FILE\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    std::unique_ptr<zemb::app::AppWindow> window;
    const zemb::app::RunPaths paths{ZEMB_TEST_RUN_DIR "/QOR-export.tsv", ZEMB_TEST_RUN_DIR "/QOR-export-converted.tsv"};
    zemb::app::HomeScreen home(paths);
    QQmlApplicationEngine other;
    QQuickWindow* shown = nullptr;
    if (std::strcmp(argv[1], "window") == 0) {
        window = zemb::app::start(paths);
        shown = window->window();
    } else {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        if (std::strcmp(argv[1], "qml") == 0) {
            other.addImportPath(QStringLiteral("qrc:/"));
            other.setInitialProperties({{QStringLiteral("localeName"), QStringLiteral("en_US")},
                                        {QStringLiteral("home"), QVariant::fromValue(&home)}});
            other.load(QString::fromLocal8Bit(argv[2]));
        } else {
            other.load(QStringLiteral(ZEMB_BARE_WINDOW));
        }
        shown = other.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(other.rootObjects().first());
    }
    if (shown == nullptr) {
        return 1;
    }
    QObject::connect(shown, &QQuickWindow::frameSwapped, &application, &QCoreApplication::quit, Qt::QueuedConnection);
    // Never hangs: a window that draws nothing ends the probe with a failure.
    QTimer::singleShot(30000, &application, [] { QCoreApplication::exit(1); });
    return QGuiApplication::exec();
}
