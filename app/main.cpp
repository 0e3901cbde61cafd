// The host of the window program: makes the Qt application, calls the
// application's entry routines once each and runs the event loop until the
// window is closed.
#include <QGuiApplication>
#include <exception>

#include "zemb/app/my_app.hpp"
#include "zemb/app/plugin_registrant.hpp"
#include "zemb/platform/unhandled_error.hpp"

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral(ZEMB_HOST_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEMB_HOST_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(ZEMB_HOST_DESKTOP_FILE));

    zemb::app::PluginRegistrant::registerPlugins();
    try {
        zemb::app::main();
    } catch (...) {
        // Without a window there is nothing to wait for.
        zemb::platform::reportUnhandledError(std::current_exception());
        return 1;
    }
    return QGuiApplication::exec();
}
