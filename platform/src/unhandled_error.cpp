#include "zemb/platform/unhandled_error.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QException>
#include <QObject>
#include <stdexcept>

#include "zemb/platform/stdout_sink.hpp"

namespace zemb::platform {

std::string describeError(const std::exception_ptr& error) {
    std::string text;
    try {
        if (error) {
            std::rethrow_exception(error);
        }
        text = "unknown error";
    } catch (const QUnhandledException& wrapped) {
        // A worker's error travels wrapped; report what it carries.
        return wrapped.exception() ? describeError(wrapped.exception()) : "unknown error";
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown error";
    }
    if (text.empty()) {
        text = "unknown error";
    }
    // One report, one line.
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

void reportUnhandledError(const std::exception_ptr& error) {
    std::string program = "zemb-patch";
    if (QCoreApplication::instance() != nullptr && !QCoreApplication::applicationName().isEmpty()) {
        program = QCoreApplication::applicationName().toStdString();
    }
    const std::string line = program + ": " + describeError(error) + "\n";
    try {
        DescriptorSink(STDERR_FILENO, "standard error").write(line);
    } catch (const std::exception&) {
        // Nowhere left to say it.
    }
}

void dropResult(QFuture<void> pending) {
    // The continuation sees the finished future whether it succeeded or
    // failed; waiting on a finished future rethrows its error.
    pending.then(QCoreApplication::instance(), [](QFuture<void> finished) {
        try {
            finished.waitForFinished();
        } catch (...) {
            reportUnhandledError(std::current_exception());
        }
    });
}

}  // namespace zemb::platform
