#pragma once
// The program's plug-in class. One source serves the application and both plug-ins: the build names
// the framework wrapper to derive from (TARVEN_PLUG_WRAPPER, declared in TARVEN_PLUG_WRAPPER_HEADER).
#if !defined(TARVEN_PLUG_WRAPPER) || !defined(TARVEN_PLUG_WRAPPER_HEADER)
#error "TARVEN_PLUG_WRAPPER and TARVEN_PLUG_WRAPPER_HEADER name the framework wrapper this build uses"
#endif

#include <memory>
#include <mutex>
#include <string>

#include TARVEN_PLUG_WRAPPER_HEADER

#include "app/instance.h"
#include "device/usb.h"

namespace tarven {
class LibusbDevice;
// What the framework is built with, the same in every deliverable.
iplug::Config pluginConfig();
} // namespace tarven

class TarvenConfigurator final : public TARVEN_PLUG_WRAPPER, public tarven::Instance::Shell {
public:
    using Wrapper = TARVEN_PLUG_WRAPPER;

    explicit TarvenConfigurator(const iplug::InstanceInfo& info);
    ~TarvenConfigurator() override;

    void OnEditorOpen() override;
    void OnEditorClose() override;
    void OnParamChange(int index, iplug::EParamSource source, int sampleOffset) override;
    // The page hears only the program's own protocol.
    void SendControlValueFromDelegate(int, double) override {}
    void SendControlMsgFromDelegate(int, int, int, const void*) override {}
    void SendArbitraryMsgFromDelegate(int, int, const void*) override {}
    void SendMidiMsgFromDelegate(const iplug::IMidiMsg&) override {}
    void SendParameterValueFromDelegate(int, double, bool) override {}
    bool SaveState(iplug::IByteChunk& chunk) override;
    int RestoreState(const iplug::IByteChunk& chunk, int startPos) override;
    void OnHostKnown() override;
    bool OnWebMessage(const char* text) override;
    void ProcessAudio(double** inputs, double** outputs, int nFrames) override;
    void ProcessHostMidi(const iplug::IMidiMsg& msg) override;

    // Instance::Shell
    void evaluateScript(const std::string& script) override;
    double getParam(int index) override;
    void setParam(int index, double normalized) override;
    void fitHeight(int height) override;
    bool isStandalone() override;
    std::string hostName() override;
    std::string resourcesDir() override;
    tarven::Usb* usb() override;

private:
    friend struct TarvenConfiguratorProbe;

    void declareParams();

    std::unique_ptr<tarven::Instance> instance;
    std::unique_ptr<iplug::Timer> uiTimer;
    std::unique_ptr<tarven::LibusbDevice> usbDevice;
    std::mutex instanceMutex;
};
