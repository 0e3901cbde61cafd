// The window: the application's title, theme and locale, and its one screen,
// the home screen (home_screen.hpp), drawn by qml/Main.qml.
#pragma once

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <memory>
#include <string_view>

#include "zemb/app/home_screen.hpp"

namespace zemb::app {

// The window and its home screen. The home screen outlives the engine, whose
// objects refer to it.
class AppWindow final {
public:
    // Loads qml/Main.qml for `home`; throws when it does not load.
    explicit AppWindow(RunPaths paths);
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;
    ~AppWindow();

    [[nodiscard]] QQuickWindow* window() const;
    [[nodiscard]] HomeScreen& home() { return home_; }

private:
    HomeScreen home_;
    QQmlApplicationEngine engine_;
};

// Starts the interface (the host's entry routine `main`, which makes the
// application `MyApp` the root of the window): the application's title,
// style and locale, then the window showing the home screen, whose runs read
// and write `paths`. The caller keeps the window as long as it runs its
// event loop. Errors are the caller's to report.
[[nodiscard]] std::unique_ptr<AppWindow> start(RunPaths paths = kFixedRunPaths);

}  // namespace zemb::app
