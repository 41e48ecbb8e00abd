/*
 * Keeps armed timers in a map by id and runs them against a clock that moves only on request. The
 * advancing methods all end in runOne, which picks and fires a single timer. advance stops at each
 * due time on the way, while tick jumps first and runs everything late at the new time.
 */
#include "tests/support/fake_host.h"

#include <utility>

namespace tarven::test {

int FakeHost::setTimeout(int ms, std::function<void()> fn) {
    const int id = nextTimerId++;
    // A delay below 1 is due at once but still waits for the next run.
    timers[id] = Entry{clock + (ms < 1 ? 0 : ms), std::move(fn)};
    return id;
}

void FakeHost::clearTimeout(int id) {
    timers.erase(id);
}

void FakeHost::fetch(const std::string& url, FetchCallback) {
    fetches.push_back(url);
}

double FakeHost::nextDue() const {
    double best = -1;
    for (const auto& [id, e] : timers)
        if (best < 0 || e.dueMs < best) best = e.dueMs;
    return best;
}

bool FakeHost::runOne(double t) {
    auto pick = timers.end();
    // The strict comparison leaves the lowest id in front when due times are equal.
    for (auto it = timers.begin(); it != timers.end(); ++it)
        if (it->second.dueMs <= t && (pick == timers.end() || it->second.dueMs < pick->second.dueMs))
            pick = it;
    if (pick == timers.end()) return false;
    if (pick->second.dueMs > clock) clock = pick->second.dueMs;
    // Taken out before it runs, so the function may arm or clear timers freely.
    auto fn = std::move(pick->second.fn);
    timers.erase(pick);
    if (fn) fn();
    return true;
}

void FakeHost::advanceTo(double t) {
    while (runOne(t)) {}
    if (t > clock) clock = t;
}

void FakeHost::advance(double ms) {
    advanceTo(clock + ms);
}

void FakeHost::runDue() {
    while (runOne(clock)) {}
}

void FakeHost::tick(double ms) {
    clock += ms;
    runDue();
}

bool FakeHost::runUntilIdle(double limitMs) {
    const double end = clock + limitMs;
    while (!timers.empty()) {
        const double due = nextDue();
        if (due > end) {
            clock = end;
            return false;
        }
        // Also runs timers armed for this same moment by the callbacks.
        advanceTo(due);
    }
    return true;
}

} // namespace tarven::test
