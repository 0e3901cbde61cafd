#include "zemb/console/unhandled_error.hpp"

#include <unistd.h>

#include <QException>
#include <QString>

#include "zemb/console/console.hpp"
#include "zemb/platform/error_report.hpp"

namespace zemb::console {

std::exception_ptr unwrapped(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const QUnhandledException& wrapped) {
        return wrapped.exception();
    } catch (...) {
    }
    return error;
}

void reportUnhandledError(const std::exception_ptr& error) noexcept {
    try {
        reportOnConsole(patch::errorMessage(unwrapped(error)));
    } catch (...) {
        // Nowhere left to say it.
    }
}

void dropResult(QFuture<void> pending) {
    // The continuation sees the finished future whether it succeeded or
    // failed; waiting on a finished future rethrows its error. It runs where
    // the run ends, on the run's thread, not on the window's.
    pending.then(QtFuture::Launch::Sync, [](QFuture<void> finished) {
        try {
            finished.waitForFinished();
        } catch (...) {
            reportUnhandledError(std::current_exception());
        }
    });
}

namespace {

void consoleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::string text = qFormatLogMessage(type, context, message).toStdString();
    text.push_back('\n');
    if (type == QtFatalMsg) {
        try {
            DescriptorConsole(STDERR_FILENO, "standard error").write(text);
        } catch (...) {
            // Nowhere left to say it.
        }
        return;
    }
    errorPrint(std::move(text));
}

}  // namespace

QtMessageHandler sendQtMessagesToConsole() {
    return qInstallMessageHandler(&consoleMessage);
}

}  // namespace zemb::console
