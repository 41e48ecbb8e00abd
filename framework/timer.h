#pragma once
// A repeating callback. The wrapper makes it where its host wants UI work done (the standalone's
// main loop, a host's run loop or timer extension, or a thread of its own). Destroying a Timer stops
// it: once the destructor has returned, its callback never runs again.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace iplug {

class Timer {
public:
    using Callback = std::function<void()>;
    // Implementations stop in their own destructor, before their callback's owner can go.
    virtual ~Timer() = default;
    virtual int PeriodMs() const = 0;
};

// A Timer on a thread of its own, for wrappers whose host offers no timer. Each call runs under
// `lock` when one is given, so the callback and the host's calls into the plug-in take turns.
// Destroying it from inside its own callback is allowed: the thread then ends after that call.
class ThreadTimer : public Timer {
public:
    ThreadTimer(Callback fn, int periodMs, std::recursive_mutex* lock = nullptr);
    ~ThreadTimer() override;
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    int PeriodMs() const override { return period; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
        Callback fn;
        std::recursive_mutex* lock = nullptr;
    };
    static void Run(std::shared_ptr<State> state, int periodMs);

    int period;
    std::shared_ptr<State> state;
    std::thread thread;
};

} // namespace iplug
