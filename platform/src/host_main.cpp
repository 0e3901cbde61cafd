// The host of the window program: makes the Qt application, calls the
// application's entry routines once each and runs the event loop until the
// window is closed.
#include <QGuiApplication>

#include "zemb/app/my_app.hpp"
#include "zemb/app/plugin_registrant.hpp"

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral(ZEMB_HOST_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEMB_HOST_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(ZEMB_HOST_DESKTOP_FILE));

    zemb::app::PluginRegistrant::registerPlugins();
    zemb::app::main();
    return QGuiApplication::exec();
}
