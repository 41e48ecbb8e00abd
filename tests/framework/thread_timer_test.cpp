// The framework's own timer thread: it repeats, it stops for good in its destructor, also when that
// runs inside its callback or while the caller holds the lock the callbacks run under.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "framework/timer.h"

namespace {

using namespace std::chrono_literals;

// Counts calls and lets the test wait for a count, with a generous bound.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    // Notifies under the lock: a waiter that sees the count may destroy this at once.
    void add() {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return count >= n; });
    }
    int get() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
};

TEST(ThreadTimer, RepeatsAndNeverCallsAfterItsDestructor) {
    Calls calls;
    std::atomic<bool> inside{false};
    auto timer = std::make_unique<iplug::ThreadTimer>(
        [&] {
            inside = true;
            for (int i = 0; i < 1000; ++i) std::this_thread::yield(); // a call that takes a while
            inside = false;
            calls.add();
        },
        1);
    EXPECT_EQ(timer->PeriodMs(), 1);
    ASSERT_TRUE(calls.waitFor(3));
    timer.reset();
    EXPECT_FALSE(inside.load()); // a running call finished before the destructor returned
    const int after = calls.get();

    // While a second timer ticks a few times, the first one stays silent.
    Calls other;
    {
        iplug::ThreadTimer second([&] { other.add(); }, 1);
        ASSERT_TRUE(other.waitFor(5));
    }
    EXPECT_EQ(calls.get(), after);
}

TEST(ThreadTimer, MayBeDestroyedByItsOwnCallback) {
    Calls calls;
    std::mutex timerMutex;
    std::unique_ptr<iplug::ThreadTimer> timer;
    std::unique_lock<std::mutex> hold(timerMutex); // the first call waits until timer is set
    timer = std::make_unique<iplug::ThreadTimer>(
        [&] {
            std::unique_ptr<iplug::ThreadTimer> self;
            {
                std::lock_guard<std::mutex> lock(timerMutex);
                self = std::move(timer);
            }
            self.reset();
            calls.add();
        },
        1);
    hold.unlock();
    ASSERT_TRUE(calls.waitFor(1));
    hold.lock();
    EXPECT_EQ(timer, nullptr);
}

TEST(ThreadTimer, CallsRunUnderTheLockAndAHolderMayStopIt) {
    std::recursive_mutex uiLock;
    Calls calls;
    std::atomic<bool> heldByCall{false};
    auto timer = std::make_unique<iplug::ThreadTimer>(
        [&] {
            // The test thread cannot take the lock now; the call owns it.
            heldByCall = true;
            calls.add();
            heldByCall = false;
        },
        1, &uiLock);
    ASSERT_TRUE(calls.waitFor(2));
    {
        std::lock_guard<std::recursive_mutex> lock(uiLock);
        EXPECT_FALSE(heldByCall.load());
        const int before = calls.get();
        // Destroyed by a thread that holds the lock the timer waits for: no deadlock, no more calls.
        timer.reset();
        EXPECT_EQ(calls.get(), before);
    }
}

} // namespace
