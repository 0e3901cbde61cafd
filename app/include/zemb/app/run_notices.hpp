// The desktop's notifications of the runs, for whoever cannot see the
// console (the window started from the desktop's menu): each run that ends
// is told there too, in the words the console gets, through the freedesktop
// notification service on the session bus. A later notice replaces the one
// before, so that presses in a row leave one on the screen.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>
#include <thread>

namespace zemb::app {

// Whether whoever started the program sees its console: standard error is
// a terminal. Runs are told to the desktop only where it is not.
[[nodiscard]] bool consoleSeen();

// What a run's notice says: one line or more, without a final line break.
struct RunNotice {
    QString text;
    bool failed = false;
};

// The notices of one window. Lives on the window's thread and never waits
// there for the bus: the connection is made on a thread of its own at the
// first notice, and every call is asynchronous, one at a time, so that a
// notice replaces the one whose number the service answered last. A notice
// that comes while one is on its way waits, and a later one takes its
// place. Without a session bus or a notification service, nothing is told
// and nothing else changes.
class RunNotices final : public QObject {
    Q_OBJECT

public:
    // How long the service may take to answer one call.
    static constexpr int kCallTimeoutMs = 5000;

    explicit RunNotices(QObject* parent = nullptr);
    RunNotices(const RunNotices&) = delete;
    RunNotices& operator=(const RunNotices&) = delete;
    // Waits for the connecting thread, which the bus's own time limits end.
    ~RunNotices() override;

    // Tells `notice` to the desktop in place of the notice before; returns
    // at once.
    void send(RunNotice notice);
    // For the program's end, when no event loop runs: takes the notices that
    // are still on their way to this object, then waits until each has
    // reached the service, or until `deadline`.
    void flush(std::chrono::steady_clock::time_point deadline);
    // Nothing waits to be sent and no call is on its way.
    [[nodiscard]] bool idle() const;

signals:
    // The last call has been answered and nothing waits to be sent.
    void drained();

private:
    enum class Bus { unknown, connecting, ready, none };

    void connectToBus();
    void connected(const QDBusConnection& bus);
    void sendNext();
    void answered();

    Bus state_ = Bus::unknown;
    std::optional<QDBusConnection> bus_;
    std::thread connector_;
    std::optional<RunNotice> waiting_;
    bool calling_ = false;
    // The service's number of the notice on the screen, 0 before the first.
    uint shown_ = 0;
    // The service reads the body as markup, so that its text is escaped.
    bool markup_ = false;
};

}  // namespace zemb::app
