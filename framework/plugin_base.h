#pragma once
// The plug-in's side of every wrapper: its configuration, parameters and state (IPluginBase), and
// what it asks of its host (IPlugAPIBase). Everything marked "hook" is the wrapper's to implement:
// it only translates these calls into its host's API.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/byte_chunk.h"
#include "framework/config.h"
#include "framework/midi.h"
#include "framework/param.h"
#include "framework/timer.h"

namespace iplug {

class IPluginBase {
public:
    explicit IPluginBase(const Config& config);
    virtual ~IPluginBase() = default;
    IPluginBase(const IPluginBase&) = delete;
    IPluginBase& operator=(const IPluginBase&) = delete;

    const Config& GetConfig() const { return config; }
    const std::string& GetPluginName() const { return config.pluginName; }
    const std::string& GetMfrName() const { return config.mfrName; }
    int GetPluginVersion() const { return config.vendorVersion; }
    std::string GetPluginVersionText() const { return VersionText(config.vendorVersion); }

    int NParams() const { return static_cast<int>(params.size()); }
    // Null for an index out of range.
    IParam* GetParam(int index);
    const IParam* GetParam(int index) const;

    // The plug-in's own part of the state, appended after the framework's header; false when it
    // cannot be saved.
    virtual bool SaveState(IByteChunk& chunk);
    // Reads the plug-in's part from startPos; the position after what it read, or a negative number
    // when it could not be read.
    virtual int RestoreState(const IByteChunk& chunk, int startPos);

    // What a wrapper stores for the host: the framework's header (a magic, a version, the parameter
    // values), then SaveState. False when nothing usable was written.
    bool SerializeState(IByteChunk& chunk);
    // Reads what SerializeState wrote, from startPos. A damaged header, or a part RestoreState
    // refuses, gives -1 and changes nothing; otherwise, unless the configuration leaves them to the
    // plug-in, the parameters are set (each reported as a preset recall), and RestoreState's result
    // is returned.
    int UnserializeState(const IByteChunk& chunk, int startPos);

    static constexpr std::uint32_t kStateMagic = FourCC("fwSt");
    static constexpr std::uint32_t kStateVersion = 1;

protected:
    // Called for every parameter that a state restore set.
    virtual void OnParamRestored(int index) = 0;

private:
    Config config;
    std::vector<std::unique_ptr<IParam>> params;
};

class IPlugAPIBase : public IPluginBase {
public:
    IPlugAPIBase(const InstanceInfo& info, const Config& config);

    virtual EAPI GetAPI() const = 0; // hook
    const InstanceInfo& GetInstanceInfo() const { return instanceInfo; }

    // A parameter changed; index, who changed it, samples into the block (-1: not in a block). May
    // come on any host thread.
    virtual void OnParamChange(int index, EParamSource source, int sampleOffset);
    // The framework knows which host it runs in (GetHostName and friends are valid from here on).
    virtual void OnHostKnown() {}

    // Hooks: tell the host that a gesture on a parameter begins, sets a value, ends.
    virtual void BeginInformHostOfParamChange(int index) = 0;
    virtual void InformHostOfParamChange(int index, double normalized) = 0;
    virtual void EndInformHostOfParamChange(int index) = 0;
    // Hook: MIDI out to the host, or to the standalone's MIDI output device; false when it had nowhere
    // to go. May be called on the audio thread.
    virtual bool SendMidiMsg(const IMidiMsg& msg) = 0;
    // Hook: a repeating callback on the UI thread.
    virtual std::unique_ptr<Timer> CreateTimer(Timer::Callback fn, int periodMs) = 0;
    // Hook: the height of the screen's work area in 96-dpi pixels, or a negative number when the
    // wrapper cannot tell.
    virtual int GetWorkAreaHeight() { return -1; }

    // As the editor changes a parameter: the value, OnParamChange with kUI, the host told of the value.
    // Begin/End around it are the caller's. False for an unknown index.
    bool SetParameterValue(int index, double normalized);
    // As the host changes a parameter: the value, then OnParamChange with kHost. For wrappers.
    bool SetParameterFromHost(int index, double normalized, int sampleOffset = -1);

    // For wrappers: the host's product name as it gave it, and its version. Calls OnHostKnown.
    void SetHost(const std::string& productName, int version = 0);
    const std::string& GetHostProductName() const { return hostProductName; }
    // Short lower-case name of a host the framework knows, "Unknown" for any other.
    const std::string& GetHostName() const { return hostShortName; }
    int GetHostVersion() const { return hostVersion; }

protected:
    void OnParamRestored(int index) override { OnParamChange(index, kPresetRecall, -1); }

private:
    InstanceInfo instanceInfo;
    std::string hostProductName;
    std::string hostShortName = "Unknown";
    int hostVersion = 0;
};

// Short lower-case name of a host from its product name; "Unknown" when it is none the table knows.
std::string HostShortName(const std::string& productName);

} // namespace iplug
