// The home screen's state object: what the screen shows, and the Run action.
#pragma once

#include <QFuture>
#include <QObject>
#include <QThreadPool>
#include <QVariantMap>
#include "zemb/app/my_app.hpp"

namespace zemb::app {

// The threads runs go on, shared by every window of the process.
[[nodiscard]] QThreadPool& runThreads();

class MyHomePageState final : public QObject {
    Q_OBJECT

public:
    explicit MyHomePageState(const MyHomePage& widget, QObject* parent = nullptr);

    [[nodiscard]] const MyHomePage& widget() const noexcept { return widget_; }

    // What the screen shows, made afresh on each call: the title bar text
    // ("title"), the Run button's icon ("runIcon") and its tooltip
    // ("runTooltip").
    Q_INVOKABLE [[nodiscard]] QVariantMap build() const;

    // The Run button's press handler: starts one run and lets its result go.
    // An error that ends the run goes to the report of unhandled errors.
    Q_INVOKABLE void runPressed();

    // One run of the conversion core on a worker thread, from the screen's
    // input file to its output file, with "\n" and the console table going
    // to the throttled debug print as they are laid out. The result
    // completes when the run has ended, or fails with the error that ended
    // it. Runs share nothing, so a run may start while others are under way.
    [[nodiscard]] QFuture<void> ON_Click();

private:
    const MyHomePage& widget_;
};

}  // namespace zemb::app
