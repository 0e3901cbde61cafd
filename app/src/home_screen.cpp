#include "zemb/app/home_screen.hpp"

#include <pthread.h>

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

void HomeScreen::run() {
    platform::dropResult(startRun());
}

QFuture<void> HomeScreen::startRun() {
    std::string input(paths_.input);
    std::string output(paths_.output);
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
            platform::tableStream([output](const std::exception_ptr& cause) {
                return std::string(patch::TablePrintError(output, cause).what());
            });
        patch::runConversion(platform::files(), {input, output, console.get()});
    });
}

bool HomeScreen::waitForRuns(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return runs_.waitForDone(
        static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max())));
}

}  // namespace zemb::app
