// The home screen's state object: what the screen shows, and the Run action.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <chrono>

#include "zemb/app/my_app.hpp"

namespace zemb::app {

// Reaches the window's QML as the element type MyHomePageState: the screen
// binds to its properties and calls runPressed() on a press of Run.
class MyHomePageState final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The home screen makes its own state.")
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QUrl runIcon READ runIcon CONSTANT FINAL)
    Q_PROPERTY(QString runTooltip READ runTooltip CONSTANT FINAL)

public:
    // How many runs go on at once; a press beyond them queues its run until
    // one ends. Runs side by side gain nothing past the two cores, but a run
    // can wait long on something outside it: an input FIFO whose writer
    // writes nothing, a device output, or a console that nobody reads once
    // more of its table waits than the print holds (4 MiB). The cap keeps
    // such runs from growing threads and memory without end (a run holds a
    // few MiB of buffers, and up to 4 MiB of table on its way to the console,
    // so eight stay under 100 MB), and leaves room for presses beside a few
    // that wait.
    static constexpr int kMaxRuns = 8;

    explicit MyHomePageState(const MyHomePage& widget, QObject* parent = nullptr);
    MyHomePageState(const MyHomePageState&) = delete;
    MyHomePageState& operator=(const MyHomePageState&) = delete;
    // Waits for every run: a run never outlives the state that started it.
    // Its owner waits with a bound first (waitForRuns).
    ~MyHomePageState() override;

    [[nodiscard]] const MyHomePage& widget() const noexcept { return widget_; }

    // What the screen shows: the title bar's text, the Run button's icon and
    // its tooltip, which is also the button's accessible name.
    [[nodiscard]] QString title() const;
    [[nodiscard]] QUrl runIcon() const;
    [[nodiscard]] QString runTooltip() const;

    // The Run button's press handler: starts one run and lets its result go.
    // An error that ends the run goes to the report of unhandled errors.
    Q_INVOKABLE void runPressed();

    // One run of the conversion core on a thread of this state's, from the
    // screen's input file to its output file, with "\n", the console table
    // and "\n" going to the console as they are laid out. The result
    // completes when the run has ended, or fails with the error that ended
    // it. Runs share nothing, so a run may start while others are under way.
    [[nodiscard]] QFuture<void> ON_Click();

    // Waits until the runs started so far have ended, or until `deadline`;
    // returns whether they all ended.
    bool waitForRuns(std::chrono::steady_clock::time_point deadline);

private:
    const MyHomePage& widget_;
    QThreadPool runs_;
};

}  // namespace zemb::app
