#pragma once
// The CLAP wrapper: a plug-in object of the framework seen by a CLAP host through one clap::Plugin
// record and the extensions it offers. Every call from the host is caught at the boundary; calls
// that CLAP reserves for the main thread are refused on any other thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/clap/clap_abi.h"
#include "framework/editor/editor_wrapper.h"

namespace iplug {

// What the CLAP entry hands to a new object through InstanceInfo::hostContext.
struct ClapInstanceContext {
    const clap::Host* host = nullptr;
    const clap::PluginDescriptor* descriptor = nullptr;
    // Held for the object's lifetime (the descriptor's storage).
    std::shared_ptr<const void> keepAlive;
};

class ClapTimer;

class IPlugCLAP : public IPlugEditorWrapper {
public:
    IPlugCLAP(const InstanceInfo& info, const Config& config);
    ~IPlugCLAP() override;

    // The record the host drives; its destroy deletes this object.
    const clap::Plugin* GetClapPlugin() const { return &record; }

    EAPI GetAPI() const override { return kAPICLAP; }
    void BeginInformHostOfParamChange(int index) override;
    void InformHostOfParamChange(int index, double normalized) override;
    void EndInformHostOfParamChange(int index) override;
    bool SendMidiMsg(const IMidiMsg& msg) override;
    std::unique_ptr<Timer> CreateTimer(Timer::Callback fn, int periodMs) override;

    // Runs fn on the host's main thread (through request_callback), under the UI lock.
    void PostToMainThread(std::function<void()> fn);
    // Calls onEvent on the main thread, under the UI lock, whenever fd is readable or fails (flags as
    // the posix-fd extension gives them): through that extension when the host has it, else from a
    // thread of ours that polls fd and posts. False when fd cannot be watched. Main thread.
    bool WatchFd(int fd, std::function<void(std::uint32_t flags)> onEvent);
    // Main thread, or the fallback timer's thread: there no event comes any more, and the host, which
    // takes fds back on its main thread only, is told from the next on_main_thread.
    void UnwatchFd(int fd);

protected:
    bool ResizeEditorWindow(int width, int height) override;
    void EditorLog(const std::string& line, bool error) override;
    bool WatchEditorFd(int fd) override;
    void UnwatchEditorFd() override;
    void OnEditorEnded() override;

private:
    friend class ClapTimer;
    struct Glue;

    // Where the lines logged on behalf of this instance go first.
    struct LogTarget {
        const clap::Host* host = nullptr;
        const clap::HostLog* log = nullptr;
    };
    static bool ToHostLog(const void* target, const std::string& line);

    // A change of the class's own that goes to the host with the next process or flush.
    struct OutgoingParam {
        std::uint16_t type; // gesture begin, value, gesture end
        clap::Id id;
        double value;
    };

    bool Init();
    bool Activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void Deactivate();
    clap::ProcessStatus ProcessBlock(const clap::Process& process);
    const void* Extension(const char* id) const;
    void OnMainThread();

    // Host calls that CLAP runs on the main thread; false (and a log line) on any other.
    bool OnMainThreadCheck(const char* what) const;
    // Whether this thread is the host's main thread, as far as we can tell: never a thread of ours.
    bool OnMainThreadNow() const;
    // Whether the host may be asked to register timers and fds now: on its main thread once init has
    // returned, as hosts look up our timer and fd extensions only then.
    bool MayRegisterNow() const;
    // Starts the timers and fd watches that wait, as far as this moment allows.
    void StartWaiting();
    void Log(clap::LogSeverity severity, const std::string& text) const;

    void ApplyInputEvents(const clap::InputEvents* in, bool inProcess);
    void HandleEvent(const clap::EventHeader& header, bool inProcess);
    // The queued changes, stamped with `time`; what the host refuses stays queued.
    void PushOutgoing(const clap::OutputEvents* out, std::uint32_t time);
    // The block's changes and MIDI, merged by time.
    void PushBlockEvents(const clap::OutputEvents* out);
    void QueueOutgoing(const OutgoingParam& change);
    void SetTransport(const clap::EventTransport* transport);

    // params
    bool ParamInfoFor(std::uint32_t index, clap::ParamInfo& info) const;
    bool ParamText(clap::Id id, double value, char* out, std::uint32_t capacity) const;
    bool ParamFromText(clap::Id id, const char* text, double& value) const;
    void Flush(const clap::InputEvents* in, const clap::OutputEvents* out);
    // state
    bool SaveTo(const clap::OStream& stream);
    bool LoadFrom(const clap::IStream& stream);
    // timers
    void AddTimer(ClapTimer* timer);
    void RemoveTimer(ClapTimer* timer);
    void StartTimer(ClapTimer* timer);
    void OnHostTimer(clap::Id id);
    // editor: the shared editor program embedded into the host's window
    bool OpenEditor(unsigned long parentWindow);
    void CloseEditor();
    // fds
    struct FdWatch;
    bool StartFdWatch(FdWatch& watch);
    void OnFd(int fd, std::uint32_t flags);
    static void PollFd(IPlugCLAP* self, FdWatch* watch);
    // Gives the host back the fds unwatched off its main thread. Main thread.
    void UnregisterLeftFds();

    clap::Plugin record{};
    ClapInstanceContext context;
    const clap::Host* host = nullptr;

    // Host extensions, queried in init.
    const clap::HostThreadCheck* hostThreadCheck = nullptr;
    LogTarget logTarget;
    const clap::HostParams* hostParams = nullptr;
    const clap::HostTimerSupport* hostTimers = nullptr;
    const clap::HostPosixFdSupport* hostFds = nullptr;
    const clap::HostState* hostState = nullptr;
    const clap::HostGui* hostGui = nullptr;

    std::atomic<bool> initialised{false};
    std::atomic<bool> insideInit{false};
    // Changes were queued while the host could not be asked to flush.
    std::atomic<bool> flushWanted{false};
    bool guiCreated = false;
    // The host set the editor's size since the gui was created.
    bool hostSized = false;
    int editorFd = -1;
    std::atomic<bool> active{false};
    std::atomic<bool> processing{false};
    std::thread::id constructingThread;

    // Taken by every host call that reaches UI code and by the fallback timers' ticks, so the two
    // never run at once when the host has no timer of its own.
    mutable std::recursive_mutex uiLock;

    std::mutex timerMutex;
    std::vector<ClapTimer*> timers;

    std::mutex outgoingMutex;
    std::vector<OutgoingParam> outgoing;
    std::vector<bool> gestureOpen; // by parameter, as the host was told

    std::mutex fdMutex;
    std::vector<std::unique_ptr<FdWatch>> fdWatches;
    std::vector<int> fdsToUnregister; // registered with the host, no longer watched

    std::mutex postedMutex;
    std::vector<std::function<void()>> posted;

    // The MIDI of the block being processed, kept in time order until the block's end.
    std::vector<clap::EventMidi> blockMidi;
    const clap::OutputEvents* blockOut = nullptr;
    std::uint32_t blockFrames = 0;
    // The time of the last event already handed over in this block; later ones never go before it.
    std::uint32_t blockFloor = 0;

    std::vector<std::vector<double>> scratch;
    std::vector<double*> scratchPointers;
};

} // namespace iplug
