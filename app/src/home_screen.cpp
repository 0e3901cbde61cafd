#include "zemb/app/home_screen.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <string>

#include "zemb/console/console.hpp"
#include "zemb/console/unhandled_error.hpp"
#include "zemb/platform/error_report.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/signals.hpp"
#include "zemb/run_summary.hpp"

namespace zemb::app {

HomeScreen::HomeScreen(RunPaths paths, QObject* parent) : QObject(parent), paths_(paths) {
    runs_.setMaxThreadCount(kMaxRuns);
}

HomeScreen::~HomeScreen() {
    runs_.waitForDone();
}

QString HomeScreen::title() {
    return QString::fromUtf8(kTitle.data(), static_cast<qsizetype>(kTitle.size()));
}

QUrl HomeScreen::icon() {
    return {QStringLiteral("qrc:/zemb/app/icons/add.svg")};
}

QString HomeScreen::tooltip() {
    return QStringLiteral("Run");
}

namespace {

std::string programName() {
    return QCoreApplication::applicationName().toStdString();
}

// The console's line without its line break.
std::string withoutLineBreak(std::string line) {
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return line;
}

}  // namespace

void HomeScreen::run() {
    // The continuation sees the finished run whether it converted or failed;
    // it runs where the run ends, on the run's thread.
    startRun().then(QtFuture::Launch::Sync, [this](QFuture<patch::RowCounts> finished) {
        try {
            try {
                finished.waitForFinished();
                emit runEnded(QString::fromStdString(convertedNotice(finished.result())), false);
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                console::reportUnhandledError(error);
                emit runEnded(QString::fromStdString(failedNotice(error)), true);
            }
        } catch (...) {
            // A notice that cannot be made is not told; the console has it.
        }
    });
}

std::string HomeScreen::convertedNotice(const patch::RowCounts& rows) const {
    return programName() + ": " + patch::runSummary(paths_.input, paths_.output, rows);
}

std::string HomeScreen::failedNotice(const std::exception_ptr& error) const {
    std::string notice =
        withoutLineBreak(platform::errorLine(programName(), patch::errorMessage(console::unwrapped(error))));
    const std::string input(paths_.input);
    struct stat info {};
    if (::lstat(input.c_str(), &info) != 0 && errno == ENOENT) {
        notice += "\nThe window converts " + patch::quotedPath(input) +
                  " only; `zemb-patch-cli FILE` converts any other file.";
    }
    return notice;
}

std::string HomeScreen::abandonedNotice() const {
    return withoutLineBreak(platform::errorLine(
        programName(), patch::shownPath(paths_.output) + ": not written: the window was closed during the run"));
}

QFuture<patch::RowCounts> HomeScreen::startRun() {
    std::string input(paths_.input);
    std::string output(paths_.output);
    underWay_.fetch_add(1);
    return QtConcurrent::run(&runs_, [this, input = std::move(input), output = std::move(output)] {
        // Counted under way until the run ends, however it ends.
        class Ended {
        public:
            explicit Ended(std::atomic<int>& count) : count_(count) {}
            Ended(const Ended&) = delete;
            Ended& operator=(const Ended&) = delete;
            ~Ended() { count_.fetch_sub(1); }

        private:
            std::atomic<int>& count_;
        } const ended(underWay_);
        // An output whose reader goes away (a FIFO) fails the run with EPIPE
        // instead of ending the window by SIGPIPE; the pool's thread gets its
        // mask back when the run ends.
        const platform::PipeErrorsAsErrors pipeErrors;
        // A table the console cannot take is the run's error, reported as
        // the command line reports it.
        const std::unique_ptr<patch::ByteSink> console =
            console::tableStream([output](const std::exception_ptr& cause) {
                return std::string(patch::TablePrintError(output, cause).what());
            });
        // A table for a terminal shows the cells' control characters as visible ones.
        return patch::runConversion(platform::files(), {input, output, console.get(), ::isatty(STDOUT_FILENO) == 1});
    });
}

bool HomeScreen::waitForRuns(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return runs_.waitForDone(
        static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max())));
}

}  // namespace zemb::app
