// The console of the window: the process's standard output and standard
// error, written through a throttled print so that the window never waits for
// a console.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zemb/console/throttled_print.hpp"
#include "zemb/patch.hpp"
#include "zemb/platform/stdout_sink.hpp"

namespace zemb::console {

// A console descriptor (standard output, standard error), written in full:
// the one sink of the console, for the print's thread and for the writes made
// at once when no console lives. A write that the descriptor holds up (a pipe
// nobody reads, a terminal on hold) ends when the print's thread is
// interrupted after cancel(). Failures throw patch::Error("cannot write to
// <name>: <reason>").
class DescriptorConsole final : public ConsoleSink {
public:
    DescriptorConsole(int fd, std::string name) : sink_(fd, std::move(name), cancelled_, "the console was stopped") {}
    void write(std::string_view bytes) override { sink_.write(bytes); }
    void cancel() noexcept override { cancelled_ = true; }

private:
    std::atomic<bool> cancelled_{false};  // declared first: the sink looks at it
    platform::DescriptorSink sink_;
};

// The process's console: standard output and standard error written through
// a ThrottledPrint. A program makes one at start, from main, with its own
// name, and keeps it to its end; while it lives, the functions below go
// through it. One at a time.
class Console {
public:
    explicit Console(std::string program);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    // stop() with ThrottledPrint::kFinalWait, unless it was stopped before.
    ~Console();

    [[nodiscard]] ThrottledPrint& print() const;
    // Ends the console (ThrottledPrint::stop): what the functions below hand
    // over later is dropped, so that nothing at the program's end waits for
    // a console.
    bool stop(std::chrono::steady_clock::time_point deadline);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Through the process's console while one lives, else at once on the
// caller's thread:
// - `line` and a line break to standard output; a failed write is dropped,
//   as a console line is never worth stopping the program for;
void plainPrint(std::string_view line);
// - a run's table: a stream to standard output, opened when the first byte
//   is written to it; a failed write is reported as `failure(cause)`;
[[nodiscard]] std::unique_ptr<patch::ByteSink> tableStream(ThrottledPrint::Describe failure = {});
// - `text` to standard error as it is; a failed write is dropped;
void errorPrint(std::string text) noexcept;
// - the report of an error on standard error: reportError() with the
//   program's name that main gave the console (the last one, once it has
//   ended); the message alone if no console was ever made.
void reportOnConsole(std::string_view message) noexcept;

}  // namespace zemb::console
