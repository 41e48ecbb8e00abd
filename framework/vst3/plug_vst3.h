#pragma once
// The framework's VST3 wrapper: one object that is the host's component, audio processor and edit
// controller at once (simple mode), with host MIDI controllers reaching the plug-in through hidden
// parameters mapped by IMidiMapping.
//
// Threads: the host's audio thread calls process() and touches only parameter values, the time
// information and the plug-in's audio and MIDI entries. Everything else that reaches the plug-in's
// UI-thread code runs under uiLock, which the timer takes for each tick too; the timer runs on the
// host's run loop once one is offered, else on a thread of its own.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/editor/editor_wrapper.h"
#include "framework/vst3/vst3_abi.h"

namespace iplug {

class Vst3Timer;
class Vst3View;

// IComponent and IEditController share the names setState and getState; these give each its own.
class Vst3ComponentSide : public vst3::IComponent {
public:
    vst3::tresult setState(vst3::IBStream* state) final { return componentSetState(state); }
    vst3::tresult getState(vst3::IBStream* state) final { return componentGetState(state); }
    virtual vst3::tresult componentSetState(vst3::IBStream* state) = 0;
    virtual vst3::tresult componentGetState(vst3::IBStream* state) = 0;
};
class Vst3ControllerSide : public vst3::IEditController {
public:
    vst3::tresult setState(vst3::IBStream* state) final { return controllerSetState(state); }
    vst3::tresult getState(vst3::IBStream* state) final { return controllerGetState(state); }
    virtual vst3::tresult controllerSetState(vst3::IBStream* state) = 0;
    virtual vst3::tresult controllerGetState(vst3::IBStream* state) = 0;
};

class IPlugVST3 : public IPlugEditorWrapper,
                  public Vst3ComponentSide,
                  public vst3::IAudioProcessor,
                  public vst3::IProcessContextRequirements,
                  public Vst3ControllerSide,
                  public vst3::IConnectionPoint,
                  public vst3::IMidiMapping {
public:
    IPlugVST3(const InstanceInfo& info, const Config& config);
    ~IPlugVST3() override;

    // The interface a factory hands out for a new object (holding the one reference it was made with).
    vst3::FUnknown* HostInterface() { return static_cast<vst3::IAudioProcessor*>(this); }

    // Hidden parameters for the MIDI controllers of 16 channels: 128 controllers, channel pressure,
    // pitch bend and program change each.
    static constexpr int kMidiChannels = 16;
    static constexpr int kMidiControllers = 131;
    static constexpr vst3::ParamID kMidiParamBase = 0x10000;
    static constexpr int kMaxBlockMidi = 1024;

    // IPlugAPIBase / IEditorDelegate / IWebView hooks
    EAPI GetAPI() const override { return kAPIVST3; }
    void BeginInformHostOfParamChange(int index) override;
    void InformHostOfParamChange(int index, double normalized) override;
    void EndInformHostOfParamChange(int index) override;
    bool SendMidiMsg(const IMidiMsg& msg) override;
    std::unique_ptr<Timer> CreateTimer(Timer::Callback fn, int periodMs) override;

    // FUnknown
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 addRef() override;
    vst3::uint32 release() override;

    // IPluginBase (shared by component and controller)
    vst3::tresult initialize(vst3::FUnknown* context) override;
    vst3::tresult terminate() override;

    // IComponent
    vst3::tresult getControllerClassId(vst3::TUID classId) override;
    vst3::tresult setIoMode(vst3::IoMode mode) override;
    vst3::int32 getBusCount(vst3::MediaType type, vst3::BusDirection dir) override;
    vst3::tresult getBusInfo(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                             vst3::BusInfo& bus) override;
    vst3::tresult getRoutingInfo(vst3::RoutingInfo& inInfo, vst3::RoutingInfo& outInfo) override;
    vst3::tresult activateBus(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                              vst3::TBool state) override;
    vst3::tresult setActive(vst3::TBool state) override;
    // The component's state is the whole state; the controller's is empty (it is the same object).
    vst3::tresult componentSetState(vst3::IBStream* state) override;
    vst3::tresult componentGetState(vst3::IBStream* state) override;
    vst3::tresult controllerSetState(vst3::IBStream* state) override;
    vst3::tresult controllerGetState(vst3::IBStream* state) override;

    // IAudioProcessor
    vst3::tresult setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 numIns,
                                     vst3::SpeakerArrangement* outputs, vst3::int32 numOuts) override;
    vst3::tresult getBusArrangement(vst3::BusDirection dir, vst3::int32 index,
                                    vst3::SpeakerArrangement& arr) override;
    vst3::tresult canProcessSampleSize(vst3::int32 symbolicSampleSize) override;
    vst3::uint32 getLatencySamples() override;
    vst3::tresult setupProcessing(vst3::ProcessSetup& setup) override;
    vst3::tresult setProcessing(vst3::TBool state) override;
    vst3::tresult process(vst3::ProcessData& data) override;
    vst3::uint32 getTailSamples() override;

    // IProcessContextRequirements
    vst3::uint32 getProcessContextRequirements() override;

    // IEditController
    vst3::tresult setComponentState(vst3::IBStream* state) override;
    vst3::int32 getParameterCount() override;
    vst3::tresult getParameterInfo(vst3::int32 paramIndex, vst3::ParameterInfo& info) override;
    vst3::tresult getParamStringByValue(vst3::ParamID id, vst3::ParamValue valueNormalized,
                                        vst3::String128 string) override;
    vst3::tresult getParamValueByString(vst3::ParamID id, vst3::TChar* string,
                                        vst3::ParamValue& valueNormalized) override;
    vst3::ParamValue normalizedParamToPlain(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
    vst3::ParamValue plainParamToNormalized(vst3::ParamID id, vst3::ParamValue plainValue) override;
    vst3::ParamValue getParamNormalized(vst3::ParamID id) override;
    vst3::tresult setParamNormalized(vst3::ParamID id, vst3::ParamValue value) override;
    vst3::tresult setComponentHandler(vst3::IComponentHandler* handler) override;
    vst3::IPlugView* createView(vst3::FIDString name) override;

    // IConnectionPoint: nothing to exchange, component and controller being one object.
    vst3::tresult connect(vst3::IConnectionPoint* other) override;
    vst3::tresult disconnect(vst3::IConnectionPoint* other) override;
    vst3::tresult notify(vst3::IMessage* message) override;

    // IMidiMapping
    vst3::tresult getMidiControllerAssignment(vst3::int32 busIndex, vst3::int16 channel,
                                              vst3::CtrlNumber midiControllerNumber,
                                              vst3::ParamID& id) override;

    // For the timer, the view and the editor link.
    std::recursive_mutex& UiLock() { return uiLock; }
    // Moves the ticks onto the host's run loop (kept until terminate).
    void OfferRunLoop(vst3::FUnknown* source);
    vst3::IRunLoop* RunLoop() const { return runLoop; }
    void TimerGone(Vst3Timer* timer);
    void ViewGone(Vst3View* view);
    void Log(const std::string& line);

    // The editor, for the view (all under the UI lock): starts the editor program in the host's
    // window (refused while another view shows it); ends it, or ends it only when this view shows
    // it; reads what it sent (false once the link has closed); the host resized the view.
    bool OpenEditor(unsigned long parentWindow, Vst3View& view);
    void CloseEditor();
    void CloseEditorOf(const Vst3View& view);
    bool EditorReadable();
    void EditorSizeFromHost(int width, int height);

protected:
    bool ResizeEditorWindow(int width, int height) override;
    void EditorLog(const std::string& line, bool error) override;
    bool WatchEditorFd(int fd) override;
    void UnwatchEditorFd() override;

private:
    friend class Vst3View;
    bool midiIn() const;
    bool midiOut() const;
    void readParameterChanges(vst3::IParameterChanges* changes);
    void readEvents(vst3::IEventList* events);
    void writeOutputEvents(vst3::IEventList* events);
    void dropRunLoop();

    std::atomic<vst3::uint32> refs{1};
    std::recursive_mutex uiLock;
    int initialized = 0;
    vst3::IComponentHandler* componentHandler = nullptr;
    vst3::IRunLoop* runLoop = nullptr;
    std::vector<Vst3Timer*> timers; // guarded by uiLock
    Vst3View* view = nullptr;       // guarded by uiLock
    Vst3View* editorView = nullptr; // the view the editor program is embedded through

    // Audio thread.
    int sampleSize = vst3::kSample32;
    int maxBlock = 0;
    bool processing = false;
    std::vector<std::vector<double>> scratch;
    std::vector<double*> inPtrs, outPtrs;
    std::vector<IMidiMsg> blockMidi;
    std::vector<IMidiMsg> outMidi;
    std::atomic<std::thread::id> processThread{}; // the thread inside process(), else none
    std::vector<std::atomic<float>> midiParamValues;
};

} // namespace iplug
