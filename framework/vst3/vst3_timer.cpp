/*
 * Runs one callback periodically from either the host's run loop or a private thread, switching
 * between them on request. Construction starts neither; a later Use call does, and Park stops
 * both.
 */
#include "framework/vst3/vst3_timer.h"

#include "framework/vst3/plug_vst3.h"

namespace iplug {

using namespace vst3;

// A period below 1 ms is raised to 1, so 0 or -5 becomes 1.
Vst3Timer::Vst3Timer(IPlugVST3& o, Callback f, int periodMs)
    : owner(o), fn(std::move(f)), period(periodMs < 1 ? 1 : periodMs) {}

Vst3Timer::~Vst3Timer() {
    {
        std::lock_guard<std::recursive_mutex> lock(owner.UiLock());
        if (loop) loop->unregisterTimer(this);
        loop = nullptr;
    }
    thread.reset(); // joins, unless called from the timer's own tick
    owner.TimerGone(this);
}

void Vst3Timer::UseRunLoop(IRunLoop* runLoop) {
    if (!runLoop || loop == runLoop) return;
    // Registering before the old source is dropped means a refusal leaves the current one running.
    if (runLoop->registerTimer(this, static_cast<TimerInterval>(period)) != kResultOk) return;
    if (loop) loop->unregisterTimer(this);
    loop = runLoop;
    thread.reset();
}

void Vst3Timer::UseThread() {
    if (loop) loop->unregisterTimer(this);
    loop = nullptr;
    if (!thread) thread = std::make_unique<ThreadTimer>(fn, period, &owner.UiLock());
}

void Vst3Timer::Park() {
    if (loop) loop->unregisterTimer(this);
    loop = nullptr;
    thread.reset();
}

tresult Vst3Timer::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    // No reference is added, because the wrapper alone decides this object's lifetime.
    if (uidEqual(iid, FUnknown::iid) || uidEqual(iid, ITimerHandler::iid)) {
        *obj = static_cast<ITimerHandler*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

void Vst3Timer::onTimer() {
    std::lock_guard<std::recursive_mutex> lock(owner.UiLock());
    // A tick that arrives after the loop was dropped does nothing.
    if (!loop || !fn) return;
    try {
        fn();
    } catch (...) {
        // A failing tick is the plug-in's; the host's loop goes on.
    }
}

} // namespace iplug
