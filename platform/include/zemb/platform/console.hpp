// Console output of the window: a plain print for single lines and a
// throttled debug print for long text such as the console table.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "zemb/patch.hpp"

namespace zemb::platform {

// Writes `line` and a line break to standard output at once. A failed write
// is dropped: a console line is never worth stopping the program for.
void plainPrint(std::string_view line);

// Cuts each text at every "\n" and prints the pieces as lines, in order and
// unwrapped. The writing is done by a thread of its own, so no caller ever
// waits for the console, however slowly it drains or if it does not drain at
// all. Long output leaves in bursts of at most `burstBytes` bytes, ending at
// a line break where one is in reach. Texts never interleave: a text is
// queued whole behind the texts before it. A failed write is reported once
// through the report of unhandled errors and drops what is queued.
class ThrottledPrint {
public:
    static constexpr std::size_t kBurstBytes = std::size_t{64} << 10;
    // How much of one stream may wait before its writer is held up.
    static constexpr std::size_t kStreamBytes = std::size_t{4} << 20;
    // How long the print waits at its end for a console that takes nothing.
    static constexpr int kFinalWaitMilliseconds = 3000;

    // One text handed over in pieces, e.g. a table as it is laid out. Its
    // pieces queue behind the texts printed or opened before it; write()
    // holds the calling thread while more than `streamBytes` of it wait.
    // close() ends it as print() ends a text; a stream closed or destroyed
    // before anything was written to it prints nothing.
    class Stream final : public patch::ByteSink {
    public:
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        ~Stream() override;
        void write(std::string_view bytes) override;
        void close();

    private:
        friend class ThrottledPrint;
        struct Job;
        Stream(ThrottledPrint& print, std::shared_ptr<Job> job) : print_(print), job_(std::move(job)) {}
        ThrottledPrint& print_;
        std::shared_ptr<Job> job_;
    };

    explicit ThrottledPrint(patch::ByteSink& sink, std::size_t burstBytes = kBurstBytes,
                            std::size_t streamBytes = kStreamBytes);
    ThrottledPrint(const ThrottledPrint&) = delete;
    ThrottledPrint& operator=(const ThrottledPrint&) = delete;
    // Waits until what is queued is written, unless the console takes
    // nothing for kFinalWaitMilliseconds; then drops the rest.
    ~ThrottledPrint();

    // Queues `text`; never waits.
    void print(std::string text);
    // A stream for one long text (see Stream).
    [[nodiscard]] std::unique_ptr<Stream> open();
    // Waits until everything queued so far is written or dropped.
    void flush();
    // As flush(), but gives up when the console has taken nothing for
    // `patience`; returns whether everything was written.
    bool drain(std::chrono::milliseconds patience);
    [[nodiscard]] bool idle() const;
    // Drops what is queued and everything printed from now on, and lets
    // every stream's writer go; for a console that takes nothing at the end.
    void abandon();

private:
    void run();
    void enqueue(std::shared_ptr<Stream::Job> job);
    // Writes one burst of the front job with the lock released; false when
    // there was nothing to write.
    bool burst(std::unique_lock<std::mutex>& lock);
    void dropAll();

    patch::ByteSink& sink_;
    std::size_t burstBytes_;
    std::size_t streamBytes_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Stream::Job>> queue_;
    bool writing_ = false;
    std::uint64_t written_ = 0;
    bool stopping_ = false;
    bool abandoned_ = false;
    std::thread writer_;
};

// The process's throttled debug print to standard output.
void debugPrint(std::string text);
// A stream on it, opened when the first byte is written to the result.
[[nodiscard]] std::unique_ptr<patch::ByteSink> debugPrintStream();
// Ends the process's debug print: writes what is queued, waiting at most
// ThrottledPrint::kFinalWaitMilliseconds for a console that takes nothing.
void stopDebugPrint();

}  // namespace zemb::platform
