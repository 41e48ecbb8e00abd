#pragma once
// A Host on a virtual clock: time moves only when the test says so, and timers fire in due-time,
// then id order, never inside setTimeout. fetch and usb are inert.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/host.h"

namespace tarven::test {

class FakeHost : public Host {
public:
    int setTimeout(int ms, std::function<void()> fn) override;
    void clearTimeout(int id) override;
    void log(const std::string& message) override { logs.push_back(message); }
    double now() override { return clock; }
    // Records the address and never answers.
    void fetch(const std::string& url, FetchCallback cb) override;
    Usb* usb() override { return nullptr; }

    // Moves the clock forward by ms, running every timer that falls due on the way at its own due time
    // (timers armed meanwhile included); the clock ends exactly ms later.
    void advance(double ms);
    void advanceTo(double t);
    // Runs the timers due at the present time, as one tick of the core does.
    void runDue();
    // One tick of the core: the clock jumps by ms, then the due timers run at that time.
    void tick(double ms = 5);
    // Advances until no timer is armed or until limitMs have passed; returns whether none is left.
    bool runUntilIdle(double limitMs = 600000);

    std::size_t pendingTimers() const { return timers.size(); }
    // Due time of the earliest armed timer, or -1 when none is armed.
    double nextDue() const;

    std::vector<std::string> logs;
    std::vector<std::string> fetches;

private:
    struct Entry {
        double dueMs = 0;
        std::function<void()> fn;
    };
    // Runs the earliest timer due no later than t; false when there is none.
    bool runOne(double t);

    double clock = 0;
    int nextTimerId = 1;
    std::map<int, Entry> timers;
};

} // namespace tarven::test
