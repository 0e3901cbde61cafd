// The window: the application's title, theme and locale, and its one screen,
// the home screen (home_screen.hpp), drawn by qml/Main.qml.
#pragma once

#include <QMargins>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <chrono>
#include <memory>
#include <string_view>

#include "zemb/app/home_screen.hpp"
#include "zemb/app/run_notices.hpp"

namespace zemb::app {

// The window and its home screen. The home screen outlives the engine, whose
// objects refer to it, and the notices outlive the home screen's runs.
//
// The window with the frame that the window manager puts around it stays
// within the screen's free area: each time the frame the window manager
// reports changes (once it has decorated the window) or the window moves to
// another screen, the window is made smaller where it does not fit, and
// moved where its frame reaches past the area.
class AppWindow final : public QObject {
    Q_OBJECT

public:
    // Loads qml/Main.qml for `home`; throws when it does not load.
    explicit AppWindow(RunPaths paths);
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;
    ~AppWindow() override;

    [[nodiscard]] QQuickWindow* window() const;
    [[nodiscard]] HomeScreen& home() { return home_; }
    [[nodiscard]] RunNotices& notices() { return notices_; }

    // For the program's end, once the window is closed: waits for the runs
    // until `deadline`; each run still under way then is reported in one
    // line on standard error, and, where nobody sees the console, in one
    // notice. Every notice not yet sent goes out within `deadline` too, or
    // within `reportWait` past it for the runs left under way. Returns how
    // many runs were left under way.
    int endRuns(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds reportWait);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitOnScreen();

    RunNotices notices_;
    HomeScreen home_;
    QQmlApplicationEngine engine_;
    // The frame the window manager reported when the window was last fitted.
    QMargins fittedFrame_{-1, -1, -1, -1};
};

// Starts the interface (the host's entry routine `main`, which makes the
// application `MyApp` the root of the window): the application's title,
// style and locale, then the window showing the home screen, whose runs read
// and write `paths`. The caller keeps the window as long as it runs its
// event loop. Errors are the caller's to report.
[[nodiscard]] std::unique_ptr<AppWindow> start(RunPaths paths = kFixedRunPaths);

}  // namespace zemb::app
