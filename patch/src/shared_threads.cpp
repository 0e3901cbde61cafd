// Threads kept across the runs of one command, and the Worker that runs a
// job on one of them or on a thread of its own.
#include "zemb/shared_threads.hpp"

#include <condition_variable>
#include <utility>

namespace zemb::patch {

namespace detail {

// One kept thread: it waits for a job, runs it, says it ended, and waits
// again until its SharedThreads let it go.
struct SharedThread {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    bool busy = false;  // a job was given and has not ended
    bool quitting = false;
    std::thread thread;
};

}  // namespace detail

namespace {

// The SharedThreads of this thread, if any.
thread_local SharedThreads* installed = nullptr;

void serve(detail::SharedThread& self, SharedThreads& threads) {
    // A Worker that a job starts goes to the same threads.
    installed = &threads;
    std::unique_lock lock(self.mutex);
    for (;;) {
        self.changed.wait(lock, [&] { return self.job || self.quitting; });
        if (!self.job) {
            return;
        }
        std::function<void()> job = std::exchange(self.job, nullptr);
        lock.unlock();
        job();
        // What the job holds goes before its owner hears that it ended.
        job = nullptr;
        lock.lock();
        self.busy = false;
        self.changed.notify_all();
    }
}

}  // namespace

SharedThreads::SharedThreads() noexcept : outer_(std::exchange(installed, this)) {}

SharedThreads::~SharedThreads() {
    installed = outer_;
    for (const std::unique_ptr<detail::SharedThread>& thread : threads_) {
        {
            const std::lock_guard lock(thread->mutex);
            thread->quitting = true;
        }
        thread->changed.notify_all();
        thread->thread.join();
    }
}

std::size_t SharedThreads::started() const {
    const std::lock_guard lock(mutex_);
    return threads_.size();
}

detail::SharedThread& SharedThreads::take() {
    const std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
        detail::SharedThread* const thread = idle_.back();
        idle_.pop_back();
        return *thread;
    }
    // Room first, so that nothing can fail once the thread runs.
    threads_.reserve(threads_.size() + 1);
    idle_.reserve(threads_.size() + 1);
    auto thread = std::make_unique<detail::SharedThread>();
    thread->thread = std::thread(serve, std::ref(*thread), std::ref(*this));
    threads_.push_back(std::move(thread));
    return *threads_.back();
}

void SharedThreads::giveBack(detail::SharedThread& thread) {
    const std::lock_guard lock(mutex_);
    idle_.push_back(&thread);
}

Worker::~Worker() {
    if (joinable()) {
        join();
    }
}

void Worker::start(std::function<void()> job) {
    SharedThreads* const threads = installed;
    if (threads == nullptr) {
        own_ = std::thread(std::move(job));
        return;
    }
    detail::SharedThread& thread = threads->take();
    {
        const std::lock_guard lock(thread.mutex);
        thread.job = std::move(job);
        thread.busy = true;
    }
    thread.changed.notify_all();
    pool_ = threads;
    shared_ = &thread;
}

void Worker::join() {
    if (shared_ != nullptr) {
        {
            std::unique_lock lock(shared_->mutex);
            shared_->changed.wait(lock, [&] { return !shared_->busy; });
        }
        pool_->giveBack(*std::exchange(shared_, nullptr));
        pool_ = nullptr;
        return;
    }
    own_.join();
}

}  // namespace zemb::patch
