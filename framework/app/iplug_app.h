#pragma once
// The standalone wrapper: a plug-in compiled against it runs in the standalone host's window, with
// the host's MIDI devices, audio output and GLib main loop.
#include <memory>
#include <string>

#include "framework/wrapper.h"

namespace iplug {

// What the wrapper asks of the standalone host (InstanceInfo::hostContext points to it).
class AppHostContext {
public:
    virtual ~AppHostContext() = default;
    virtual bool SendMidi(const IMidiMsg& msg) = 0;
    virtual void EvaluateScript(const std::string& script) = 0;
    virtual bool LoadPageFile(const std::string& path) = 0;
    virtual bool ResizeEditor(int width, int height) = 0;
    virtual int WorkAreaHeight() = 0;
};

class IPlugAPP : public IPlugWrapperBase {
public:
    IPlugAPP(const InstanceInfo& info, const Config& config);

    EAPI GetAPI() const override { return kAPIAPP; }
    // There is no host to tell.
    void BeginInformHostOfParamChange(int) override {}
    void InformHostOfParamChange(int, double) override {}
    void EndInformHostOfParamChange(int) override {}
    bool SendMidiMsg(const IMidiMsg& msg) override;
    std::unique_ptr<Timer> CreateTimer(Timer::Callback fn, int periodMs) override;
    int GetWorkAreaHeight() override;

    void EvaluateJavaScript(const std::string& script) override;
    bool LoadFile(const std::string& path) override;

protected:
    bool ResizeEditorWindow(int width, int height) override;

private:
    AppHostContext* host;
};

} // namespace iplug
