#pragma once
// A host for the plug-in framework in tests: a wrapper (IPlugTest) whose hooks land in a FakePlugHost
// that writes down what the plug-in asked of its host (parameter gestures, MIDI out, editor resizes,
// scripts, loaded files), answers with a work area and a host name, changes parameters with a chosen
// source, and runs the plug-in's timers on a clock that moves only when the test says so.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/wrapper.h"

namespace iplug::test {

class IPlugTest;

class FakePlugHost {
public:
    struct ParamEvent {
        enum Kind { Begin, Set, End };
        Kind kind = Begin;
        int index = 0;
        double value = 0; // Set only

        bool operator==(const ParamEvent&) const = default;
    };

    // The InstanceInfo a plug-in in this host is constructed with.
    InstanceInfo info() { return InstanceInfo{this}; }

    // What the host answers.
    EAPI api = kAPIVST3;
    int workAreaHeight = -1; // -1: the wrapper cannot tell
    bool resizeAccepted = true;
    bool midiOutAccepted = true;

    // What the plug-in asked; the MIDI log may be written on an audio thread, hence the lock.
    std::vector<ParamEvent> paramEvents;
    std::vector<std::pair<int, int>> resizes;
    std::vector<std::string> scripts;
    std::vector<std::string> loadedFiles;
    std::vector<IMidiMsg> midiOut() const {
        std::lock_guard<std::mutex> lock(midiMutex);
        return midiLog;
    }

    // The plug-in that lives in this host, or null.
    IPlugTest* plug() const { return current; }

    // As the host: a parameter changes with the given source (kHost as the host's automation does).
    void changeParam(int index, double normalized, EParamSource source = kHost);
    // The host names itself; the plug-in hears OnHostKnown.
    void identify(const std::string& productName, int version = 0);
    // The editor's web view exists and has loaded the page; the editor goes away.
    void openEditor();
    void closeEditor();
    // A page posts a text.
    bool postFromPage(const std::string& text);

    // Virtual time: moves the clock, running each timer as often as it falls due, in due order.
    void advance(double ms);
    double now() const { return clockMs; }
    std::size_t timerCount() const { return timers.size(); }

private:
    friend class IPlugTest;
    friend class FakeTimer;
    struct TimerSlot {
        double periodMs = 5;
        double dueMs = 0;
        Timer::Callback fn;
    };

    int addTimer(Timer::Callback fn, int periodMs);
    void removeTimer(int id) { timers.erase(id); }
    void recordMidi(const IMidiMsg& msg) {
        std::lock_guard<std::mutex> lock(midiMutex);
        midiLog.push_back(msg);
    }

    IPlugTest* current = nullptr;
    double clockMs = 0;
    int nextTimerId = 1;
    std::map<int, TimerSlot> timers;
    mutable std::mutex midiMutex;
    std::vector<IMidiMsg> midiLog;
};

class IPlugTest : public IPlugWrapperBase {
public:
    // info.hostContext is the FakePlugHost; a null one gives a host that records into a host of its
    // own.
    IPlugTest(const InstanceInfo& info, const Config& config);
    ~IPlugTest() override;

    EAPI GetAPI() const override { return host->api; }
    void BeginInformHostOfParamChange(int index) override;
    void InformHostOfParamChange(int index, double normalized) override;
    void EndInformHostOfParamChange(int index) override;
    bool SendMidiMsg(const IMidiMsg& msg) override;
    std::unique_ptr<Timer> CreateTimer(Timer::Callback fn, int periodMs) override;
    int GetWorkAreaHeight() override { return host->workAreaHeight; }
    void EvaluateJavaScript(const std::string& script) override { host->scripts.push_back(script); }
    bool LoadFile(const std::string& path) override {
        host->loadedFiles.push_back(path);
        return true;
    }

protected:
    bool ResizeEditorWindow(int width, int height) override;

private:
    std::unique_ptr<FakePlugHost> ownHost;
    FakePlugHost* host;
};

} // namespace iplug::test
