#include "zemb/app/window.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickStyle>
#include <QScreen>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <string>

#include "zemb/console/console.hpp"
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
    // Each run's notice goes to the desktop where nobody sees the console.
    connect(&home_, &HomeScreen::runEnded, &notices_, [this](const QString& notice, bool failed) {
        if (!consoleSeen()) {
            notices_.send({notice, failed});
        }
    });
    QQuickWindow* shown = window();
    shown->installEventFilter(this);
    connect(shown, &QWindow::screenChanged, this, [this] {
        fittedFrame_ = QMargins(-1, -1, -1, -1);
        fitOnScreen();
    });
}

bool AppWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Expose || event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        watched == window()) {
        fitOnScreen();
    }
    return QObject::eventFilter(watched, event);
}

void AppWindow::fitOnScreen() {
    QQuickWindow* shown = window();
    if (shown == nullptr || !shown->isVisible() || shown->screen() == nullptr) {
        return;
    }
    // Only when the frame is new: a window the user has moved or sized
    // since is theirs.
    const QMargins frame = shown->frameMargins();
    if (frame == fittedFrame_) {
        return;
    }
    fittedFrame_ = frame;
    const QRect free = shown->screen()->availableGeometry();
    // At a scale other than 1 the frame and the area are rounded to whole
    // window pixels, each by up to half of one: two more keep the frame
    // within the area in the screen's own pixels.
    const int rounding = qFuzzyCompare(shown->devicePixelRatio(), 1.0) ? 0 : 2;
    const QSize room(free.width() - frame.left() - frame.right() - rounding,
                     free.height() - frame.top() - frame.bottom() - rounding);
    const QSize size = shown->size().boundedTo(room).expandedTo(shown->minimumSize());
    if (size != shown->size()) {
        shown->resize(size);
    }
    const QSize outer = size.grownBy(frame);
    const QPoint at = shown->framePosition();
    const QPoint fitted(std::max(free.left(), std::min(at.x(), free.left() + free.width() - outer.width())),
                        std::max(free.top(), std::min(at.y(), free.top() + free.height() - outer.height())));
    if (fitted != at) {
        shown->setFramePosition(fitted);
    }
}

int AppWindow::endRuns(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds reportWait) {
    const int left = home_.waitForRuns(deadline) ? 0 : home_.runsUnderWay();
    if (left == 0) {
        notices_.flush(deadline);
        return 0;
    }
    const std::string line = home_.abandonedNotice();
    QString notice;
    for (int i = 0; i < left; ++i) {
        console::errorPrint(line + "\n");
        notice += (i == 0 ? QString() : QStringLiteral("\n")) + QString::fromStdString(line);
    }
    if (!consoleSeen()) {
        QCoreApplication::sendPostedEvents(&notices_, QEvent::MetaCall);
        notices_.send({notice, true});
    }
    notices_.flush(std::max(deadline, std::chrono::steady_clock::now() + reportWait));
    return left;
}

AppWindow::~AppWindow() {
    // The engine's window goes before this object: nothing of its end
    // (its last events and signals) is to reach the fitting.
    if (QQuickWindow* shown = window()) {
        shown->removeEventFilter(this);
        disconnect(shown, nullptr, this, nullptr);
    }
}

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
