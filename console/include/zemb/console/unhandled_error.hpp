// The report of errors that nothing else handles: one line on standard error,
// through the process's console.
#pragma once

#include <QFuture>
#include <QtGlobal>
#include <exception>
#include <string>

namespace zemb::console {

// The error itself: one that a worker thread raised travels wrapped
// (QUnhandledException), and is unwrapped here; any other is as it is.
[[nodiscard]] std::exception_ptr unwrapped(const std::exception_ptr& error);

// Reports the error (unwrapped) on the process's console (reportOnConsole()):
// one line, "<program>: <message>", that never waits for the console.
void reportUnhandledError(const std::exception_ptr& error) noexcept;

// Lets a pending result go: nothing waits for it, and when it fails, its
// error goes to the report above, from the thread that ended it.
void dropResult(QFuture<void> pending);

// Sends Qt's own messages (warnings of the toolkit and of the QML engine) to
// standard error through the process's console, as Qt formats them, instead
// of writing them on the thread that raised them, which is often the
// window's. A fatal message is written at once, as the program ends right
// after it. Returns the handler it replaces.
QtMessageHandler sendQtMessagesToConsole();

}  // namespace zemb::console
