// The home screen, the window's one screen: a title bar, an empty body and
// the Run button, which starts a conversion on each press.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "zemb/patch.hpp"

namespace zemb::app {

// The window's title, and its application's description for the desktop.
inline constexpr std::string_view kTitle = "ZEMB - patch QOR export covidscherm";

// The files a run reads and writes.
struct RunPaths {
    std::string_view input;
    std::string_view output;
};

// The shipped program's: constants, with no way to change them.
inline constexpr RunPaths kFixedRunPaths{patch::kInputPath, patch::kOutputPath};

// The element HomeScreen of the QML module zemb.app (the home page
// `MyHomePage` with its state `_MyHomePageState`): what the screen shows, and
// the Run action. It holds no state of a run: each run keeps its own data.
class HomeScreen final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window makes its home screen.")
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QUrl icon READ icon CONSTANT FINAL)
    Q_PROPERTY(QString tooltip READ tooltip CONSTANT FINAL)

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

    explicit HomeScreen(RunPaths paths, QObject* parent = nullptr);
    HomeScreen(const HomeScreen&) = delete;
    HomeScreen& operator=(const HomeScreen&) = delete;
    // Waits for every run: a run never outlives the screen that started it.
    // Its owner waits with a bound first (waitForRuns).
    ~HomeScreen() override;

    // The title bar's text.
    [[nodiscard]] static QString title();
    // The Run button's icon, a plus.
    [[nodiscard]] static QUrl icon();
    // The Run button's tooltip, which is also its accessible name.
    [[nodiscard]] static QString tooltip();

    // The Run button's press handler: starts one run and lets its result go.
    // An error that ends the run goes to the report of unhandled errors.
    // Either way the run's notice follows (runEnded).
    Q_INVOKABLE void run();

    // One run (`_ON_Click`): the conversion core on a thread of this
    // screen's, from its input file to its output file, with "\n", the
    // console table and "\n" going to the console as they are laid out. The
    // result completes when the run has ended, or fails with the error that
    // ended it. Runs share nothing, so a run may start while others are
    // under way.
    [[nodiscard]] QFuture<patch::RowCounts> startRun();

    // Waits until the runs started so far have ended, or until `deadline`;
    // returns whether they all ended.
    bool waitForRuns(std::chrono::steady_clock::time_point deadline);

    // The runs started and not yet ended, those that wait for a thread
    // included.
    [[nodiscard]] int runsUnderWay() const { return underWay_.load(); }

    // What the console and the desktop are told of a run:
    // - after a conversion, "<program>: 'in' -> 'out': 4 data rows, ...",
    //   the command line's --verbose line;
    // - after a failure, the console's line; when the input is missing, a
    //   second line names the file the window converts and the command
    //   line, which converts any other;
    // - for a run under way when the window was closed and the program's
    //   wait ran out, "<program>: <output>: not written: the window was
    //   closed during the run".
    // <program> is the application's name. None ends with a line break.
    [[nodiscard]] std::string convertedNotice(const patch::RowCounts& rows) const;
    [[nodiscard]] std::string failedNotice(const std::exception_ptr& error) const;
    [[nodiscard]] std::string abandonedNotice() const;

signals:
    // A run has ended: what its notice says (see above). Sent from the
    // run's thread.
    void runEnded(const QString& notice, bool failed);

private:
    RunPaths paths_;
    QThreadPool runs_;
    std::atomic<int> underWay_{0};
};

}  // namespace zemb::app
