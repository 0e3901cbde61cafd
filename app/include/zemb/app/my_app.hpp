// The window's application shell: the root description `MyApp`, the home
// screen description `MyHomePage` and the entry routine `main`.
#pragma once

#include <QLocale>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <chrono>
#include <memory>
#include <string_view>

#include "zemb/patch.hpp"

namespace zemb::app {

class MyHomePageState;

inline constexpr std::string_view kTitle = "ZEMB - patch QOR export covidscherm";

// The files a run reads and writes.
struct RunPaths {
    std::string_view input;
    std::string_view output;
};

// The shipped program's: constants, with no way to change them.
inline constexpr RunPaths kFixedRunPaths{patch::kInputPath, patch::kOutputPath};

// The home and only screen: a title bar, an empty body and the Run button.
class MyHomePage {
public:
    constexpr explicit MyHomePage(std::string_view titleText, RunPaths runPaths = kFixedRunPaths) noexcept
        : title(titleText), paths(runPaths) {}

    // A new state object for this screen; the window makes it when it first
    // shows the screen.
    [[nodiscard]] std::unique_ptr<MyHomePageState> createState() const;

    std::string_view title;
    RunPaths paths;  // what the Run button's runs read and write
};

// What the application object carries. The look that goes with it, the
// Material light theme with blue primary and accent colours, is drawn by
// qml/Main.qml; it stays light when the system asks for dark.
struct ApplicationSettings {
    std::string_view title;
    const MyHomePage* home = nullptr;
    // The one supported locale. Nothing else is offered, so the toolkit's
    // texts stay English and the layout left to right under any system
    // language.
    QLocale locale;
};

inline constexpr MyHomePage kMyHomePage{kTitle};

// The root description of the interface.
class MyApp {
public:
    constexpr explicit MyApp(const MyHomePage& home = kMyHomePage) noexcept : home_(&home) {}
    [[nodiscard]] ApplicationSettings build() const;

private:
    const MyHomePage* home_;
};

inline constexpr MyApp kMyApp{};

// A window that shows what an application's `build` returns.
class AppWindow final : public QObject {
public:
    explicit AppWindow(const MyApp& app, QObject* parent = nullptr);
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;
    ~AppWindow() override;

    [[nodiscard]] QQuickWindow* window() const;
    [[nodiscard]] MyHomePageState& homeState() const { return *state_; }

private:
    // The state outlives the engine, whose objects refer to it.
    std::unique_ptr<MyHomePageState> state_;
    QQmlApplicationEngine engine_;
};

// The entry routine the host calls once: makes `kMyApp` the root of a window
// that lives as long as the application object.
void main();  // NOLINT(bugprone-exception-escape): its errors go to the host's report

// Ends the window that main() made, once the event loop has ended: waits
// until `deadline` for the runs under way, then lets the window go. Returns
// false when a run is still going then (one waiting on a file that never
// answers, such as an input FIFO whose writer writes nothing): the window
// stays, and the program ends without waiting for it; the run's output is
// untouched or whole, as with any run that is killed.
[[nodiscard]] bool finish(std::chrono::steady_clock::time_point deadline);

}  // namespace zemb::app
