// The formatters' thread budget and the owner of their threads.
#include "formatter_threads.hpp"

#include <thread>
#include <utility>

namespace zemb::patch::detail {

// Counts the extra threads the process may still start and runs a job on each one taken. tryTake()
// lowers the count and returns a lease, which raises it again when destroyed or overwritten. A
// HelperThread keeps its lease until its thread is joined, so the count never rises while the job
// still runs.
ThreadLease& ThreadLease::operator=(ThreadLease&& other) noexcept {
    if (this != &other) {
        if (budget_ != nullptr) {
            budget_->giveBack();
        }
        budget_ = std::exchange(other.budget_, nullptr);
    }
    return *this;
}

ThreadLease::~ThreadLease() {
    if (budget_ != nullptr) {
        budget_->giveBack();
    }
}

ThreadBudget& ThreadBudget::process() noexcept {
    static ThreadBudget budget(SpareCores{});
    return budget;
}

unsigned ThreadBudget::counted() noexcept {
    unsigned left = left_.load();
    if (left == kUncounted) {
        const unsigned cores = std::thread::hardware_concurrency();
        // 8 cores leave 7; an unknown count, reported as 0, leaves none.
        const unsigned spare = cores >= 2 ? cores - 1 : 0U;
        // Another taker may have counted first; its count stands then.
        if (left_.compare_exchange_strong(left, spare)) {
            left = spare;
        }
    }
    return left;
}

ThreadLease ThreadBudget::tryTake() noexcept {
    unsigned left = counted();
    while (left != 0) {
        // A failed exchange reloads `left`, so the loop ends once others have taken the last
        // thread.
        if (left_.compare_exchange_weak(left, left - 1)) {
            return ThreadLease(this);
        }
    }
    return {};
}

HelperThread::HelperThread(ThreadLease lease, Job job) : lease_(std::move(lease)) {
    thread_.start([this, job = std::move(job), stop = stop_.get_token()] {
        try {
            job(stop);
        } catch (...) {
            // Kept here because an exception leaving a thread's function would end the process;
            // read only after the join.
            error_ = std::current_exception();
        }
    });
}

HelperThread::~HelperThread() {
    stop_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void HelperThread::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
    if (error_) {
        // Cleared as it is thrown, so a second join() does not throw it again.
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
}

}  // namespace zemb::patch::detail
