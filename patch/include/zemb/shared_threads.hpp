// Threads kept across the runs of one command: a helper thread that a run
// needs (a formatter, an output's writer) is taken from them when one is
// idle, and goes back to them when its job ends, instead of being started
// and joined for each input of a batch.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zemb::patch {

namespace detail {
struct SharedThread;
}  // namespace detail

// While it lives, the Workers started on this thread (and on its shared
// threads) run their jobs on its threads: an idle one, or one started then
// and kept. No thread is started before a job needs one, and there are never
// more than the jobs under way at once. A thread keeps the signal mask of
// the thread that made this when it started, so this is for a thread whose
// mask is the same whenever it starts a Worker (the command line's).
// Destroyed on the thread that made it, after every Worker started through
// it has been joined; it stops and joins its threads.
class SharedThreads {
public:
    SharedThreads() noexcept;
    SharedThreads(const SharedThreads&) = delete;
    SharedThreads& operator=(const SharedThreads&) = delete;
    ~SharedThreads();

    // The threads started so far (for tests).
    [[nodiscard]] std::size_t started() const;

private:
    friend class Worker;
    // An idle thread, or a new one; throws std::system_error when none can
    // start.
    detail::SharedThread& take();
    void giveBack(detail::SharedThread& thread);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<detail::SharedThread>> threads_;
    std::vector<detail::SharedThread*> idle_;
    SharedThreads* outer_;  // the one installed before, back when this goes
};

// A job on a thread of its own, or on one of the calling thread's
// SharedThreads when it has them: what std::thread is, without the start
// and join of a thread each time under SharedThreads. A job must not let an
// exception out (as with std::thread, that ends the process).
class Worker {
public:
    Worker() noexcept = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Waits for the job, if one was started and not joined.
    ~Worker();

    // Starts `job`; at most once between joins. Throws std::system_error
    // when no thread can start.
    void start(std::function<void()> job);
    // Whether a job was started and not yet joined.
    [[nodiscard]] bool joinable() const noexcept { return own_.joinable() || shared_ != nullptr; }
    // Waits for the job's end.
    void join();

private:
    std::thread own_;
    SharedThreads* pool_ = nullptr;
    detail::SharedThread* shared_ = nullptr;
};

}  // namespace zemb::patch
