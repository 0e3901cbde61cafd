// The extra threads of the console table's formatters: one budget for every
// run under way in the process, and the owner of each thread.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <stop_token>
#include <utility>

#include "zemb/shared_threads.hpp"

namespace zemb::patch::detail {

class ThreadBudget;

// The right to one extra thread, handed back to its budget when it goes.
class ThreadLease {
public:
    ThreadLease() noexcept = default;
    ThreadLease(ThreadLease&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)) {}
    ThreadLease& operator=(ThreadLease&& other) noexcept;
    ThreadLease(const ThreadLease&) = delete;
    ThreadLease& operator=(const ThreadLease&) = delete;
    ~ThreadLease();

    // Whether it holds a thread.
    explicit operator bool() const noexcept { return budget_ != nullptr; }

private:
    friend class ThreadBudget;
    explicit ThreadLease(ThreadBudget* budget) noexcept : budget_(budget) {}
    ThreadBudget* budget_ = nullptr;
};

// Extra threads that runs may take for their formatters. Runs under way at
// the same time share it: a run that finds none left does the work on its
// own thread, so several runs never start more threads than the budget
// holds, however many are under way.
class ThreadBudget {
public:
    explicit ThreadBudget(unsigned threads) noexcept : left_(threads) {}
    // A budget of one thread fewer than the cores, counted when a thread is
    // first asked for: a run that wants none never asks the system.
    struct SpareCores {};
    explicit ThreadBudget(SpareCores /*unused*/) noexcept : left_(kUncounted) {}
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;
    ~ThreadBudget() = default;

    // The process's budget: one thread fewer than the cores, as every run
    // formats on its own thread as well.
    static ThreadBudget& process() noexcept;

    // One extra thread if any is left, else an empty lease.
    [[nodiscard]] ThreadLease tryTake() noexcept;
    [[nodiscard]] unsigned left() noexcept { return counted(); }

private:
    friend class ThreadLease;
    static constexpr unsigned kUncounted = ~0U;
    void giveBack() noexcept { left_.fetch_add(1); }
    // What is left, the cores counted first if they were not yet.
    unsigned counted() noexcept;

    std::atomic<unsigned> left_;
};

// The owner of one extra thread. It starts the thread with a job (on one of
// the command's SharedThreads when it has them), and it is the one that
// stops and joins it: join() waits for the job's end, and the
// destructor, on every path out of the scope that made it, asks the job to
// stop and then joins. The job gets the stop request as a stop token and
// checks it between lines, so it ends within a line's work once asked.
// There is no other way for a thread of the core to end.
class HelperThread {
public:
    using Job = std::function<void(const std::stop_token&)>;

    // Starts `job` on a thread paid for by `lease`, which must hold one.
    HelperThread(ThreadLease lease, Job job);
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;
    // Asks the job to stop and waits for it.
    ~HelperThread();

    // Waits for the job's end, and throws what it threw.
    void join();

private:
    ThreadLease lease_;
    std::exception_ptr error_;
    std::stop_source stop_;
    Worker thread_;  // last: it ends before the lease, the stop and the error go
};

}  // namespace zemb::patch::detail
