// The console table's extra threads: the budget runs share, the owner that
// starts, stops and joins each thread, and the threads a command keeps for
// its next input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "formatter_threads.hpp"

namespace zemb::patch::detail {
namespace {

TEST(ThreadBudget, HandsOutWhatItHoldsAndTakesItBack) {
    ThreadBudget budget(2);
    ThreadLease a = budget.tryTake();
    ThreadLease b = budget.tryTake();
    ThreadLease none = budget.tryTake();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_FALSE(none);
    EXPECT_EQ(budget.left(), 0U);
    {
        const ThreadLease moved = std::move(a);
        EXPECT_TRUE(moved);
        EXPECT_EQ(budget.left(), 0U);  // a moved lease is still one thread
    }
    EXPECT_EQ(budget.left(), 1U);
    b = budget.tryTake();  // the thread b held goes back as b takes the one left
    EXPECT_TRUE(b);
    EXPECT_EQ(budget.left(), 1U);
    b = ThreadLease{};
    EXPECT_EQ(budget.left(), 2U);
}

// The process's kind of budget: one thread fewer than the cores, counted
// once, by the first of several takers at the same time.
TEST(ThreadBudget, SpareCoresAreCountedOnceByTheFirstTaker) {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned spare = cores >= 2 ? cores - 1 : 0U;
    ThreadBudget budget(ThreadBudget::SpareCores{});
    std::atomic<unsigned> taken{0};
    {
        std::vector<std::jthread> takers;
        std::vector<ThreadLease> leases(8);
        takers.reserve(leases.size());
        for (ThreadLease& lease : leases) {
            takers.emplace_back([&] {
                lease = budget.tryTake();
                if (lease) {
                    taken.fetch_add(1);
                }
            });
        }
        takers.clear();
        EXPECT_EQ(taken.load(), std::min(spare, 8U));
        EXPECT_EQ(budget.left(), spare - taken.load());
    }
    EXPECT_EQ(budget.left(), spare);
}

TEST(ThreadBudget, ManyTakersNeverGetMoreThanItHolds) {
    ThreadBudget budget(3);
    std::atomic<int> held{0};
    std::atomic<int> most{0};
    {
        std::vector<std::jthread> takers;
        takers.reserve(8);
        for (int t = 0; t < 8; ++t) {
            takers.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    if (const ThreadLease lease = budget.tryTake()) {
                        const int now = ++held;
                        int seen = most.load();
                        while (now > seen && !most.compare_exchange_weak(seen, now)) {
                        }
                        --held;
                    }
                }
            });
        }
    }
    EXPECT_LE(most.load(), 3);
    EXPECT_EQ(budget.left(), 3U);
}

// The owner's rules hold on a thread of its own and on a kept one alike.
class HelperThreadOn : public ::testing::TestWithParam<bool> {
protected:
    std::optional<SharedThreads> kept_{GetParam() ? std::optional<SharedThreads>(std::in_place) : std::nullopt};
};

INSTANTIATE_TEST_SUITE_P(OwnOrKept, HelperThreadOn, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Kept" : "Own"; });

TEST_P(HelperThreadOn, JoinWaitsForTheJobAndThrowsWhatItThrew) {
    ThreadBudget budget(1);
    std::atomic<bool> ran{false};
    {
        HelperThread helper(budget.tryTake(), [&](const std::stop_token&) { ran = true; });
        EXPECT_EQ(budget.left(), 0U);
        helper.join();
        EXPECT_TRUE(ran);
    }
    EXPECT_EQ(budget.left(), 1U);
    HelperThread failing(budget.tryTake(), [](const std::stop_token&) { throw std::runtime_error("kapot"); });
    EXPECT_THROW(failing.join(), std::runtime_error);
}

// A job that would run forever ends once its owner goes: the owner asks it
// to stop and joins it, also when the scope is left by an exception.
TEST_P(HelperThreadOn, OwnerStopsAndJoinsTheJobOnEveryWayOut) {
    ThreadBudget budget(1);
    std::atomic<bool> stopped{false};
    const auto untilStopped = [&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopped = true;
    };
    { const HelperThread helper(budget.tryTake(), untilStopped); }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(budget.left(), 1U);

    stopped = false;
    try {
        const HelperThread helper(budget.tryTake(), untilStopped);
        throw std::runtime_error("the run failed");
    } catch (const std::runtime_error&) {
        EXPECT_TRUE(stopped);
    }
    EXPECT_EQ(budget.left(), 1U);
}

// Jobs one after the other run on one kept thread; jobs at the same time,
// one waiting for the other, each on a thread of its own (none waits for a
// thread); a job's own Worker goes to the same threads.
TEST(SharedThreads, KeepsAThreadForTheNextJobAndStartsOneForEachJobAtOnce) {
    const SharedThreads kept;
    {
        std::thread::id first;
        std::thread::id ranOn;
        for (int i = 0; i < 3; ++i) {
            Worker worker;
            worker.start([&] { ranOn = std::this_thread::get_id(); });
            worker.join();
            EXPECT_NE(ranOn, std::this_thread::get_id());
            if (i == 0) {
                first = ranOn;
            }
            EXPECT_EQ(ranOn, first);
        }

        std::mutex mutex;
        std::condition_variable changed;
        bool answered = false;
        bool nestedRan = false;
        std::thread::id waiterOn;
        std::thread::id answerOn;
        Worker waiter;
        waiter.start([&] {
            waiterOn = std::this_thread::get_id();
            std::unique_lock lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return answered; }));
        });
        Worker answer;
        answer.start([&] {
            answerOn = std::this_thread::get_id();
            Worker nested;
            nested.start([&] { nestedRan = true; });
            nested.join();
            const std::lock_guard lock(mutex);
            answered = true;
            changed.notify_all();
        });
        answer.join();
        waiter.join();
        EXPECT_TRUE(nestedRan);
        EXPECT_NE(waiterOn, answerOn);
        EXPECT_EQ(kept.started(), 3U);  // the waiter's, the answer's and the nested job's
    }
}

}  // namespace
}  // namespace zemb::patch::detail
