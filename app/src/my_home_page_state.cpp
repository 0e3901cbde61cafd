#include "zemb/app/my_home_page_state.hpp"

#include <pthread.h>
#include <unistd.h>

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <csignal>
#include <limits>
#include <memory>
#include <string>

#include "zemb/platform/console.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/unhandled_error.hpp"

namespace zemb::app {

MyHomePageState::MyHomePageState(const MyHomePage& widget, QObject* parent) : QObject(parent), widget_(widget) {
    runs_.setMaxThreadCount(kMaxRuns);
}

MyHomePageState::~MyHomePageState() {
    runs_.waitForDone();
}

QString MyHomePageState::title() const {
    return QString::fromUtf8(widget_.title.data(), static_cast<qsizetype>(widget_.title.size()));
}

QUrl MyHomePageState::runIcon() const {
    return {QStringLiteral("qrc:/zemb/app/icons/add.svg")};
}

QString MyHomePageState::runTooltip() const {
    return QStringLiteral("Run");
}

void MyHomePageState::runPressed() {
    platform::dropResult(ON_Click());
}

QFuture<void> MyHomePageState::ON_Click() {
    std::string input(widget_.paths.input);
    std::string output(widget_.paths.output);
    return QtConcurrent::run(&runs_, [input = std::move(input), output = std::move(output)] {
        // An output whose reader goes away (a FIFO) fails the run with EPIPE
        // instead of ending the window by SIGPIPE.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        // A table the console cannot take is the run's error, reported as
        // the command line reports it.
        const std::unique_ptr<patch::ByteSink> console =
            platform::debugPrintStream([output](const std::exception_ptr& cause) {
                return std::string(patch::TablePrintError(output, cause).what());
            });
        // A table for a terminal shows the cells' control characters as visible ones.
        patch::runConversion(platform::files(), {input, output, console.get(), ::isatty(STDOUT_FILENO) == 1});
    });
}

bool MyHomePageState::waitForRuns(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return runs_.waitForDone(
        static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max())));
}

}  // namespace zemb::app
