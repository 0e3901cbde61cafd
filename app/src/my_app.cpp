#include "zemb/app/my_app.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickStyle>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <stdexcept>

#include "zemb/app/my_home_page_state.hpp"

namespace zemb::app {

namespace {

QString qString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::unique_ptr<MyHomePageState> MyHomePage::createState() const {
    return std::make_unique<MyHomePageState>(*this);
}

ApplicationSettings MyApp::build() const {
    return ApplicationSettings{kTitle, home_, QLocale(QLocale::English, QLocale::UnitedStates)};
}

AppWindow::AppWindow(const MyApp& app, QObject* parent) : QObject(parent) {
    const ApplicationSettings settings = app.build();

    // The locale and the direction are the application's, not the system's.
    QLocale::setDefault(settings.locale);
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    engine_.setUiLanguage(settings.locale.name());
    // The title is the application's description for the desktop.
    QGuiApplication::setApplicationDisplayName(qString(settings.title));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    state_ = settings.home->createState();
    engine_.setInitialProperties({
        {QStringLiteral("appTitle"), qString(settings.title)},
        {QStringLiteral("localeName"), settings.locale.name()},
        {QStringLiteral("home"), QVariant::fromValue(static_cast<QObject*>(state_.get()))},
    });
    engine_.load(QUrl(QStringLiteral("qrc:/zemb/app/qml/Main.qml")));
    if (window() == nullptr) {
        // The engine has said why on standard error.
        throw std::runtime_error("cannot show the window: its user interface did not load");
    }
}

AppWindow::~AppWindow() = default;

QQuickWindow* AppWindow::window() const {
    const auto roots = engine_.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

namespace {

// The window main() made.
QPointer<AppWindow>& mainWindow() {
    static QPointer<AppWindow> window;
    return window;
}

}  // namespace

void main() {  // NOLINT(bugprone-exception-escape)
    // The window lives as long as the application object, unless finish()
    // ends it before.
    mainWindow() = new AppWindow(kMyApp, QCoreApplication::instance());
}

bool finish(std::chrono::steady_clock::time_point deadline) {
    QPointer<AppWindow>& window = mainWindow();
    if (window.isNull()) {
        return true;
    }
    if (!window->homeState().waitForRuns(deadline)) {
        return false;
    }
    delete window.data();
    return true;
}

}  // namespace zemb::app
