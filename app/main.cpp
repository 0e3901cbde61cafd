// zemb-patch: the window program. Makes the Qt application, calls the
// application's two entry routines once each and runs the event loop until
// the window is closed.
#include <QGuiApplication>
#include <exception>

#include "zemb/app/my_app.hpp"
#include "zemb/app/my_home_page_state.hpp"
#include "zemb/app/plugin_registrant.hpp"
#include "zemb/platform/console.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/unhandled_error.hpp"

int main(int argc, char** argv) {
    zemb::platform::openClosedStandardDescriptors();
    QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral(ZEMB_APP_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEMB_APP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(ZEMB_APP_DESKTOP_FILE));

    zemb::app::PluginRegistrant::registerPlugins();
    try {
        zemb::app::main();
    } catch (...) {
        // Without a window there is nothing to wait for.
        zemb::platform::reportUnhandledError(std::current_exception());
        return 1;
    }
    const int status = QGuiApplication::exec();
    // Runs under way end (each leaves its output in place or untouched), and
    // what they printed reaches the console, unless nobody reads it.
    zemb::platform::stopDebugPrint();
    zemb::app::runThreads().waitForDone();
    zemb::platform::stopDebugPrint();
    return status;
}
