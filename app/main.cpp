// zemb-patch: the window program. Answers --help and --version, makes the Qt
// application and the console, registers the plug-ins, starts the window,
// runs the event loop until the window is closed, and then ends what is
// still under way within one bounded wait.
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "zemb/app/command_line.hpp"
#include "zemb/app/plugin_registrant.hpp"
#include "zemb/app/window.hpp"
#include "zemb/console/console.hpp"
#include "zemb/console/unhandled_error.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/signals.hpp"
#include "zemb/platform/standard_streams.hpp"

int main(int argc, char** argv) {
    zemb::platform::openClosedStandardDescriptors();
    zemb::platform::installProcessSignals();
    QCoreApplication::setApplicationName(QStringLiteral(ZEMB_APP_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEMB_APP_VERSION));
    // Before the application, which opens the display.
    if (const std::optional<int> answered = zemb::app::answerCommandLine(argc, argv)) {
        return *answered;
    }
    // Standard output and standard error, written by a thread of its own so
    // that the window never waits for them; Qt's own messages go there too,
    // from the start of the application on.
    zemb::console::Console console(ZEMB_APP_NAME);
    zemb::console::sendQtMessagesToConsole();

    QGuiApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(ZEMB_APP_DESKTOP_FILE));

    zemb::app::PluginRegistrant::registerPlugins();
    std::unique_ptr<zemb::app::AppWindow> window;
    try {
        window = zemb::app::start();
    } catch (...) {
        // Without a window there is nothing to wait for but the report.
        zemb::console::reportUnhandledError(std::current_exception());
        return 1;
    }
    const int status = QGuiApplication::exec();

    // One wait, bounded, for what is still under way: the runs, then what
    // they and the window printed and told the desktop. A run left under way
    // is said in one line, which has a little longer.
    using zemb::console::ThrottledPrint;
    const auto deadline = std::chrono::steady_clock::now() + ThrottledPrint::kFinalWait;
    const int abandoned = window->endRuns(deadline, ThrottledPrint::kCutReportWait);
    if (abandoned == 0) {
        window.reset();
        console.stop(deadline);
        return status;
    }
    console.stop(std::max(deadline, std::chrono::steady_clock::now() + ThrottledPrint::kCutReportWait));
    // A run still waits on a file that never answers, and it cannot be
    // stopped from here. Its output is untouched or whole, as with any run
    // that is killed, so the program ends without it, and fails: what was
    // asked was not done.
    std::_Exit(1);
}
