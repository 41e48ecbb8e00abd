/*
 * Connects a plug-in wrapper to a recording host. IPlugTest registers itself as the host's current
 * plug-in, and its hooks write into that host's logs or return its preset answers. In the other
 * direction the test drives the plug-in through FakePlugHost, whose calls do nothing while no
 * plug-in is registered. Timers live in the host and fire only within advance.
 */
#include "tests/support/fake_plug_host.h"

#include <limits>

namespace iplug::test {

class FakeTimer : public Timer {
public:
    FakeTimer(FakePlugHost& h, int id, int periodMs) : host(h), id(id), period(periodMs) {}
    // Destroying the handle is what stops the timer, so the host has to outlive it.
    ~FakeTimer() override { host.removeTimer(id); }
    int PeriodMs() const override { return period; }

private:
    FakePlugHost& host;
    int id;
    int period;
};

void FakePlugHost::changeParam(int index, double normalized, EParamSource source) {
    if (!current) return;
    if (source == kHost) {
        current->SetParameterFromHost(index, normalized, 0);
        return;
    }
    // Other sources do not pass through the host entry point, so the value is set first and the
    // change announced by hand, letting the plug-in read the new value.
    if (IParam* p = current->GetParam(index)) p->SetNormalized(normalized);
    current->OnParamChange(index, source, -1);
}

void FakePlugHost::identify(const std::string& productName, int version) {
    if (current) current->SetHost(productName, version);
}

void FakePlugHost::openEditor() {
    if (!current) return;
    current->LoadPage();
    current->OnEditorOpen();
}

void FakePlugHost::closeEditor() {
    if (current) current->OnEditorClose();
}

bool FakePlugHost::postFromPage(const std::string& text) {
    return current && current->OnWebMessage(text.c_str());
}

int FakePlugHost::addTimer(Timer::Callback fn, int periodMs) {
    const int id = nextTimerId++;
    const double period = periodMs < 1 ? 1 : periodMs;
    timers[id] = TimerSlot{period, clockMs + period, std::move(fn)};
    return id;
}

void FakePlugHost::advance(double ms) {
    const double end = clockMs + ms;
    for (;;) {
        // The earliest due timer, lowest id first; a callback may add or remove timers.
        int pick = 0;
        double due = std::numeric_limits<double>::infinity();
        for (const auto& [id, slot] : timers)
            if (slot.dueMs < due) {
                due = slot.dueMs;
                pick = id;
            }
        // Ids start at 1, so 0 means that no timer exists.
        if (pick == 0 || due > end) break;
        clockMs = due;
        auto& slot = timers[pick];
        // Rearmed from its due time before the callback runs, so periods do not drift: a 5 ms
        // timer armed at 0 and advanced by 17 fires at 5, 10 and 15, and the clock ends at 17.
        slot.dueMs += slot.periodMs;
        Timer::Callback fn = slot.fn; // the slot may go while fn runs
        fn();
    }
    clockMs = end;
}

IPlugTest::IPlugTest(const InstanceInfo& info, const Config& config)
    : IPlugWrapperBase(info, config), host(static_cast<FakePlugHost*>(info.hostContext)) {
    if (!host) {
        ownHost = std::make_unique<FakePlugHost>();
        host = ownHost.get();
    }
    host->current = this;
}

IPlugTest::~IPlugTest() {
    // A plug-in constructed later in the same host may have taken the place, and must keep it.
    if (host->current == this) host->current = nullptr;
}

void IPlugTest::BeginInformHostOfParamChange(int index) {
    host->paramEvents.push_back({FakePlugHost::ParamEvent::Begin, index, 0});
}

void IPlugTest::InformHostOfParamChange(int index, double normalized) {
    host->paramEvents.push_back({FakePlugHost::ParamEvent::Set, index, normalized});
}

void IPlugTest::EndInformHostOfParamChange(int index) {
    host->paramEvents.push_back({FakePlugHost::ParamEvent::End, index, 0});
}

bool IPlugTest::SendMidiMsg(const IMidiMsg& msg) {
    // A refused message is not logged.
    if (!host->midiOutAccepted) return false;
    host->recordMidi(msg);
    return true;
}

std::unique_ptr<Timer> IPlugTest::CreateTimer(Timer::Callback fn, int periodMs) {
    const int id = host->addTimer(std::move(fn), periodMs);
    return std::make_unique<FakeTimer>(*host, id, periodMs);
}

bool IPlugTest::ResizeEditorWindow(int width, int height) {
    host->resizes.emplace_back(width, height);
    return host->resizeAccepted;
}

} // namespace iplug::test
