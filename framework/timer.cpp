#include "framework/timer.h"

#include <chrono>

namespace iplug {

ThreadTimer::ThreadTimer(Callback fn, int periodMs, std::recursive_mutex* lock)
    : period(periodMs < 1 ? 1 : periodMs), state(std::make_shared<State>()) {
    state->fn = std::move(fn);
    state->lock = lock;
    thread = std::thread(&ThreadTimer::Run, state, period);
}

ThreadTimer::~ThreadTimer() {
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->stop = true;
    }
    state->wake.notify_all();
    if (thread.get_id() == std::this_thread::get_id()) {
        // Called by the callback itself: the thread holds its own share of the state and ends when
        // the callback returns.
        thread.detach();
    } else if (thread.joinable()) {
        thread.join();
    }
}

void ThreadTimer::Run(std::shared_ptr<State> state, int periodMs) {
    const auto period = std::chrono::milliseconds(periodMs);
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock<std::mutex> guard(state->mutex);
    while (!state->stop) {
        if (state->wake.wait_until(guard, next, [&] { return state->stop; })) break;
        if (state->lock) {
            // The destructor may be called by a thread that holds the outer lock: wait for it
            // without blocking, so that a stop is seen instead of a deadlock.
            while (!state->stop && !state->lock->try_lock())
                state->wake.wait_for(guard, std::chrono::milliseconds(1));
            if (state->stop) break;
        }
        guard.unlock();
        try {
            if (state->fn) state->fn();
        } catch (...) {
            // A callback's failure is its own; the timer keeps going.
        }
        if (state->lock) state->lock->unlock();
        guard.lock();
        // A late call does not bunch up the following ones.
        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now + period;
    }
}

} // namespace iplug
