#include "zemb/app/window.hpp"

#include <QGuiApplication>
#include <QLocale>
#include <QQuickStyle>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include "zemb/patch.hpp"

namespace zemb::app {

namespace {

// The one supported locale. Nothing else is offered, so the toolkit's texts
// stay English and the layout left to right under any system language.
QLocale applicationLocale() {
    return {QLocale::English, QLocale::UnitedStates};
}

}  // namespace

AppWindow::AppWindow(RunPaths paths) : home_(paths) {
    // The QML module zemb.app is linked in with its static plugin, and found
    // at the root of the resources: Qt 6.4 looks for modules neither there
    // nor in qrc:/qt/qml, and cannot load a file by its module's name
    // (QQmlApplicationEngine::loadFromModule() comes with 6.5), hence the
    // import path and the URL.
    engine_.addImportPath(QStringLiteral("qrc:/"));
    engine_.setUiLanguage(applicationLocale().name());
    engine_.setInitialProperties({
        {QStringLiteral("localeName"), applicationLocale().name()},
        {QStringLiteral("home"), QVariant::fromValue(&home_)},
    });
    engine_.load(QUrl(QStringLiteral("qrc:/zemb/app/qml/Main.qml")));
    if (window() == nullptr) {
        // The engine has said why on standard error.
        throw patch::Error("cannot show the window: its user interface did not load");
    }
}

AppWindow::~AppWindow() = default;

QQuickWindow* AppWindow::window() const {
    const auto roots = engine_.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

std::unique_ptr<AppWindow> start(RunPaths paths) {
    // The application (`MyApp`): its locale and direction are its own, not
    // the system's; its title is its description for the desktop; its look
    // is the Material light theme with blue primary and accent colours,
    // pinned in qml/Main.qml.
    QLocale::setDefault(applicationLocale());
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    QGuiApplication::setApplicationDisplayName(HomeScreen::title());
    QQuickStyle::setStyle(QStringLiteral("Material"));
    return std::make_unique<AppWindow>(paths);
}

}  // namespace zemb::app
