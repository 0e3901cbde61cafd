// The report of errors that nothing else handles: one line on standard error,
// through the process's console.
#pragma once

#include <QFuture>
#include <exception>
#include <string>

namespace zemb::platform {

// The message of an error (errorMessage()); an error that a worker thread
// raised (QUnhandledException) is described as the error it carries.
[[nodiscard]] std::string describeError(const std::exception_ptr& error);

// Reports the error on the process's console (reportOnConsole()): one line,
// "<program>: <message>", that never waits for the console.
void reportUnhandledError(const std::exception_ptr& error) noexcept;

// Lets a pending result go: nothing waits for it, and when it fails, its
// error goes to the report above, from the thread that ended it.
void dropResult(QFuture<void> pending);

}  // namespace zemb::platform
