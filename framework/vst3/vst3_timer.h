#pragma once
// The wrapper's timer: parked until the host initializes the plug-in, then on a thread of its own
// (each call under the wrapper's UI lock) until the host offers its run loop, then on the run loop;
// parked again when the host terminates the plug-in.
#include <memory>

#include "framework/timer.h"
#include "framework/vst3/vst3_abi.h"

namespace iplug {

class IPlugVST3;

class Vst3Timer final : public Timer, public vst3::ITimerHandler {
public:
    Vst3Timer(IPlugVST3& owner, Callback fn, int periodMs);
    ~Vst3Timer() override;
    Vst3Timer(const Vst3Timer&) = delete;
    Vst3Timer& operator=(const Vst3Timer&) = delete;

    int PeriodMs() const override { return period; }
    bool OnRunLoop() const { return loop != nullptr; }

    // Both under the owner's UI lock.
    void UseRunLoop(vst3::IRunLoop* runLoop);
    void UseThread();
    void Park();

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    // Owned by the wrapper; the host's references only keep count.
    vst3::uint32 addRef() override { return 1; }
    vst3::uint32 release() override { return 1; }
    void onTimer() override;

private:
    IPlugVST3& owner;
    Callback fn;
    int period;
    vst3::IRunLoop* loop = nullptr;
    std::unique_ptr<ThreadTimer> thread;
};

} // namespace iplug
