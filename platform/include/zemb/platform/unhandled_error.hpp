// The report of errors that nothing else handles: one line on standard error.
#pragma once

#include <QFuture>
#include <exception>
#include <string>

namespace zemb::platform {

// The text of an error as reported: its own message on one line. An error
// that a worker thread raised (QUnhandledException) is reported as the error
// it carries.
[[nodiscard]] std::string describeError(const std::exception_ptr& error);

// Prints "<application name>: <error>" on standard error.
void reportUnhandledError(const std::exception_ptr& error);

// Lets a pending result go: nothing waits for it, and when it fails, its
// error goes to the report above.
void dropResult(QFuture<void> pending);

}  // namespace zemb::platform
