#include "zemb/app/run_notices.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <utility>

namespace zemb::app {

namespace {

constexpr QLatin1StringView kService("org.freedesktop.Notifications");
constexpr QLatin1StringView kPath("/org/freedesktop/Notifications");
constexpr QLatin1StringView kInterface("org.freedesktop.Notifications");

// Whether the environment names a session bus. Without one the connection
// is not tried: the bus library would start a bus of its own for the
// display (autolaunch), which outlives the program.
bool sessionBusNamed() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The freedesktop urgency levels.
constexpr uchar kNormal = 1;
constexpr uchar kCritical = 2;

}  // namespace

bool consoleSeen() {
    return ::isatty(STDERR_FILENO) == 1;
}

RunNotices::RunNotices(QObject* parent) : QObject(parent) {}

RunNotices::~RunNotices() {
    if (connector_.joinable()) {
        connector_.join();
    }
}

void RunNotices::send(RunNotice notice) {
    if (state_ == Bus::none) {
        return;
    }
    waiting_ = std::move(notice);
    if (state_ == Bus::unknown) {
        connectToBus();
        return;
    }
    sendNext();
}

bool RunNotices::idle() const {
    return state_ == Bus::none || (!calling_ && !waiting_ && state_ != Bus::connecting);
}

void RunNotices::connectToBus() {
    if (!sessionBusNamed()) {
        state_ = Bus::none;
        waiting_.reset();
        return;
    }
    state_ = Bus::connecting;
    // Connecting waits for the bus to answer: never on the window's thread.
    connector_ = std::thread([this] {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        QMetaObject::invokeMethod(
            this, [this, bus] { connected(bus); }, Qt::QueuedConnection);
    });
}

void RunNotices::connected(const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        state_ = Bus::none;
        waiting_.reset();
        emit drained();
        return;
    }
    bus_ = bus;
    state_ = Bus::ready;
    // First what the service does with markup in a body.
    calling_ = true;
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(ask, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QStringList> reply = *call;
        markup_ = reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
        call->deleteLater();
        answered();
    });
}

void RunNotices::sendNext() {
    if (state_ != Bus::ready || calling_ || !waiting_) {
        return;
    }
    const RunNotice notice = std::move(*waiting_);
    waiting_.reset();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(notice.failed ? kCritical : kNormal)},
        {QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()},
    };
    // The program's name and icon (the menu entry's), the window's title
    // over the lines, and the service's own time on the screen.
    call << QCoreApplication::applicationName() << shown_ << QStringLiteral("zemb-patch")
         << QGuiApplication::applicationDisplayName() << (markup_ ? notice.text.toHtmlEscaped() : notice.text)
         << QStringList() << hints << qint32(-1);
    calling_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answer) {
        const QDBusPendingReply<uint> reply = *answer;
        if (reply.isValid()) {
            shown_ = reply.value();
        }
        answer->deleteLater();
        answered();
    });
}

void RunNotices::answered() {
    calling_ = false;
    sendNext();
    if (idle()) {
        emit drained();
    }
}

void RunNotices::flush(std::chrono::steady_clock::time_point deadline) {
    // The notices of runs that ended while nobody ran the event loop.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (idle()) {
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), kCallTimeoutMs)), &loop,
                       &QEventLoop::quit);
    connect(this, &RunNotices::drained, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace zemb::app
