// The home screen's state object: what the screen shows, and the Run action.
#pragma once

#include <QFuture>
#include <QObject>
#include <QVariantMap>
#include <cstddef>
#include <optional>
#include <string_view>

#include "zemb/app/my_app.hpp"
#include "zemb/patch.hpp"

namespace zemb::app {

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

    // One run: reads the input file on a worker, converts it here on the
    // user interface thread, writes the output file on a worker (in one
    // step: all of it or nothing) and lays out the console table there too,
    // then prints "\n" and the table through the throttled debug print. The
    // result completes when the run has ended, or fails with the error that
    // ended it. Runs share nothing, so a run may start while others are
    // under way.
    [[nodiscard]] QFuture<void> ON_Click();

    // The lookups of a run, as the conversion core makes them.
    [[nodiscard]] static std::size_t findFirstRow(const patch::ExportTable& table);
    [[nodiscard]] static std::optional<std::size_t> findColumn(const patch::ExportTable& table, std::string_view name,
                                                               std::size_t headerRow);

private:
    const MyHomePage& widget_;
};

}  // namespace zemb::app
