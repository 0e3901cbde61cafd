// The thread that writes an output while the run goes on converting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptor.hpp"
#include "zemb/shared_threads.hpp"

namespace zemb::platform::detail {

// What a writer's errors say: "cannot <step> '<path>': <reason>".
struct WriteTarget {
    std::string step = "write";
    std::string path;
};

// Writes an output's bytes. The first kDirectBytes go straight to the file;
// beyond them, a thread of its own writes, so the converting thread never
// waits for the disk (a small output is not worth the thread and its
// buffers). With `durable`, the thread asks the system to start writing back
// to the disk as the file grows, and makes the file durable as soon as
// finish() says the content is complete, so the wait in waitDurable() is
// only for the tail.
//
// The writer owns its thread (one of the command's SharedThreads when it has
// them): the thread starts with the first write beyond
// kDirectBytes, or, for a durable output of more than kInlineFlushBytes that
// has none yet, with the first readBack() after finish(), to make the file
// durable while the caller reads; without either, waitDurable() makes the
// file durable on the caller's thread. The destructor stops the thread and
// waits for it. The thread ends at once when asked to stop:
// it is in no system call then that can take long, but the one write or
// fsync under way.
class OutputWriter {
public:
    // The size of the writer's chunks: large enough that a write costs
    // little per byte, small enough that eight in flight stay a few MiB.
    static constexpr std::size_t kChunk = std::size_t{256} << 10;
    static constexpr std::uint64_t kDirectBytes = std::uint64_t{4} << 20;
    // A durable output of at most this many bytes is made durable on the
    // caller's thread: a thread costs more than the overlap buys.
    static constexpr std::uint64_t kInlineFlushBytes = kChunk;

    OutputWriter(Descriptor fd, WriteTarget target, bool durable);
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;
    // Stops the thread without making anything durable that was not asked
    // for, closes what closeLater() was given, and waits for the thread.
    ~OutputWriter();

    // Takes a copy of `bytes`; waits only while several chunks are queued.
    // Throws the error of an earlier failed write.
    void write(std::string_view bytes);
    // Every byte has come: waits until all are in the file (not yet on the
    // disk). Then `beforeDurable` runs (e.g. to give the file its final
    // mode, which the flush then makes durable too), and the file is made
    // durable: on the writer's thread, or when it has none, as the class
    // comment says. Throws a write error.
    void finish(const std::function<void(int fd)>& beforeDurable = {});
    // Waits until the content is on the disk. Throws a write or fsync error.
    void waitDurable();
    // Reads back what was written; after finish(). Safe on several threads
    // at once.
    std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size);
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }
    // Closes `fd` on the writer's thread, started for it when there is none
    // yet, so the caller need not wait for the system to let go of a large
    // file; closes it here when no thread can start.
    void closeLater(Descriptor fd);

private:
    void run(std::uint64_t written);
    void startThread();
    void hand();  // queues the current chunk
    void rethrow();
    // Starts the thread to make the file durable, once, if finish() left
    // that for the first read back.
    void flushWhileReadingBack();
    // Makes the file durable, unless a write failed; with `lock` held.
    void flush(std::unique_lock<std::mutex>& lock);
    // The error of a failed write or flush, with the system's error number.
    [[nodiscard]] std::exception_ptr failure(int error) const;

    Descriptor fd_;
    WriteTarget target_;
    bool durable_;
    std::unique_ptr<char[]> current_;
    std::size_t used_ = 0;
    std::uint64_t size_ = 0;
    bool finished_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::unique_ptr<char[]>, std::size_t>> queue_;
    std::vector<std::unique_ptr<char[]>> spare_;
    std::vector<Descriptor> toClose_;
    bool writing_ = false;
    bool syncWanted_ = false;
    bool synced_ = false;                       // the flush asked for is done (or failed: see error_)
    std::atomic<bool> stopping_{false};         // also ends a write under way (writeFully)
    std::atomic<bool> flushOnReadBack_{false};  // finish() left the thread to the first read back
    std::exception_ptr error_;
    patch::Worker thread_;  // joinable once started; joined by the destructor only
};

}  // namespace zemb::platform::detail
