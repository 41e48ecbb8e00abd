/*
 * Presents a plug-in to a CLAP host: the static functions in Glue sit in the plug-in record and
 * the extension tables, find the object behind the call and forward to it. Init fetches the host's
 * extensions; timers, fds and flush requests that come too early or from the wrong thread wait
 * until the host calls OnMainThread. ProcessBlock applies the input events, renders, then hands
 * out parameter changes and MIDI. Parameter changes cross from the UI side to the audio thread
 * through `outgoing` under its own mutex, while uiLock covers editor, state and timer work.
 */
#include "framework/clap/clap_wrapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "framework/log.h"

namespace iplug {

namespace {

// A state larger than this is not read: it cannot be ours.
constexpr std::size_t kMaxStateBytes = std::size_t{64} << 20;
// MIDI a block holds back for the merge by time; past it, what is held goes out and later events
// keep to its last time.
constexpr std::size_t kBlockMidiCapacity = 4096;

// Cuts the text to what fits and always ends it with a zero byte: with a capacity of 5, "Cutoff"
// becomes "Cuto". With no room at all, nothing is written.
void CopyText(char* out, std::size_t capacity, const std::string& text) {
    if (!out || capacity == 0) return;
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Copies the whole event that the header begins, so the header must be the one inside the host's
// event and not a copy of it. An event shorter than E is refused; a longer one is accepted and its
// tail ignored.
template <typename E> bool ReadEvent(const clap::EventHeader& header, E& out) {
    if (header.size < sizeof(E)) return false;
    std::memcpy(&out, &header, sizeof(E));
    return true;
}

// An event header in the core event space with no flags set. The size has to be that of the whole
// event, not of the header.
clap::EventHeader Header(std::uint32_t size, std::uint16_t type, std::uint32_t time) {
    return clap::EventHeader{size, time, clap::coreEventSpace, type, 0};
}

// The plug-in whose process (block) or active flush runs on this thread: MIDI is taken only inside
// its block, and the host is never asked for a flush from the audio thread.
struct AudioCall {
    // Identifies the running call by plug-in and not just by thread, because one audio thread may
    // run several instances. A flush sets `plug` but leaves `block` false.
    const IPlugCLAP* plug = nullptr;
    bool block = false;
};
thread_local AudioCall audioCall;
struct AudioScope {
    // Keeps the previous value and puts it back on leaving, also when the call throws, so a call
    // nested inside another one on the same thread does not erase the outer one's mark.
    AudioScope(const IPlugCLAP* p, bool block) : before(audioCall) { audioCall = {p, block}; }
    ~AudioScope() { audioCall = before; }
    AudioCall before;
};

// Set on the threads of our own that run the plug-in's UI work (fallback timers): never the host's
// main thread, whatever a host without thread-check would say.
thread_local bool onFallbackThread = false;

} // namespace

// A framework timer on the host's timer extension once the plug-in is initialised, or on a thread of
// its own under the UI lock when the host has none.
class ClapTimer : public Timer {
public:
    ClapTimer(IPlugCLAP& p, Callback f, int periodMs)
        : plug(p), fn(std::move(f)), period(std::max(periodMs, 1)) {}
    // Takes the timer out of the wrapper's list, which holds only a raw pointer to it, and stops
    // it on whichever side it was running.
    ~ClapTimer() override { plug.RemoveTimer(this); }
    int PeriodMs() const override { return period; }

    IPlugCLAP& plug;
    // Whoever runs it copies it first, so that a callback may destroy its own timer while it runs.
    const Callback fn;
    const int period;
    // A valid hostId means the host runs the timer, a set `fallback` means a thread of ours does.
    // At most one of the two is set, and neither while the timer still waits to be started.
    clap::Id hostId = clap::invalidId;
    std::unique_ptr<ThreadTimer> fallback;
};

// One watched fd: the host polls it, or a thread of ours does and waits until the main thread has
// handled each event before it polls again.
struct IPlugCLAP::FdWatch {
    int fd = -1;
    std::function<void(std::uint32_t)> onEvent;
    bool byHost = false;
    // Not yet registered with the host nor polled by a thread of ours.
    bool waiting = false;
    // The members from here on serve only a watch that has its own polling thread; a watch polled
    // by the host leaves them untouched.
    std::thread poller;
    std::mutex mutex;
    std::condition_variable handled;
    // Set by the poller before it posts an event and cleared by OnFd once the event was handled.
    // `stop` ends the thread. Both are guarded by `mutex`, and `handled` signals a change of
    // either.
    bool pending = false;
    bool stop = false;
    // A pipe whose write end interrupts the poller's poll() when the watch ends. Both ends stay -1
    // when no poller was started, which is how UnwatchFd recognises a watch that never ran.
    int wake[2] = {-1, -1};
};

// The static functions the host calls through the records; each finds its object and catches
// everything.
struct IPlugCLAP::Glue {
    static IPlugCLAP* From(const clap::Plugin* p) {
        return p && p->pluginData ? static_cast<IPlugCLAP*>(p->pluginData) : nullptr;
    }

    // The frame around nearly every host call: a record without an object, or an exception, gives
    // `fallback`, since no exception may pass through the host's C interface. R is deduced from
    // `fallback`, so functions that return nothing pass a dummy 0 and return 0 from the lambda.
    template <typename R, typename F> static R Guard(const clap::Plugin* p, R fallback, F&& f) {
        IPlugCLAP* self = From(p);
        if (!self) return fallback;
        // What the plug-in logs while the host's call runs goes to that host's log.
        LogRoute route(&IPlugCLAP::ToHostLog, &self->logTarget);
        try {
            return f(*self);
        } catch (...) {
            self->Log(clap::severity::error, "a plug-in call failed");
            return fallback;
        }
    }

    // plug-in record
    static bool Init(const clap::Plugin* p) {
        return Guard(p, false, [](IPlugCLAP& s) { return s.Init(); });
    }
    static void Destroy(const clap::Plugin* p) {
        // Does not use Guard, whose log route points into the object and would dangle once it is
        // deleted; the route here points to a local copy of the target.
        IPlugCLAP* self = From(p);
        if (!self || !self->OnMainThreadCheck("destroy")) return;
        // The object goes inside: its host's log is kept aside for what it logs as it goes.
        const LogTarget target = self->logTarget;
        LogRoute route(&IPlugCLAP::ToHostLog, &target);
        try {
            // A host that skipped gui.destroy still ends the editor program first.
            {
                // The scope ends before the delete because uiLock is a member and must not be held
                // while the object that contains it goes away.
                std::lock_guard ui(self->uiLock);
                self->CloseEditor();
            }
            delete self;
        } catch (...) {}
    }
    static bool Activate(const clap::Plugin* p, double rate, std::uint32_t minFrames,
                         std::uint32_t maxFrames) {
        return Guard(p, false, [&](IPlugCLAP& s) { return s.Activate(rate, minFrames, maxFrames); });
    }
    static void Deactivate(const clap::Plugin* p) {
        Guard(p, 0, [](IPlugCLAP& s) {
            s.Deactivate();
            return 0;
        });
    }
    static bool StartProcessing(const clap::Plugin* p) {
        return Guard(p, false, [](IPlugCLAP& s) {
            // Processing can start only between activate and deactivate; Deactivate clears both
            // flags.
            if (!s.active) return false;
            s.processing = true;
            return true;
        });
    }
    static void StopProcessing(const clap::Plugin* p) {
        Guard(p, 0, [](IPlugCLAP& s) {
            s.processing = false;
            return 0;
        });
    }
    static void Reset(const clap::Plugin*) {}
    static clap::ProcessStatus Process(const clap::Plugin* p, const clap::Process* process) {
        return Guard(p, clap::status::error,
                     [&](IPlugCLAP& s) { return process ? s.ProcessBlock(*process) : clap::status::error; });
    }
    static const void* GetExtension(const clap::Plugin* p, const char* id) {
        return Guard(p, static_cast<const void*>(nullptr), [&](IPlugCLAP& s) { return s.Extension(id); });
    }
    static void OnMainThread(const clap::Plugin* p) {
        Guard(p, 0, [](IPlugCLAP& s) {
            s.OnMainThread();
            return 0;
        });
    }

    // audio-ports
    static std::uint32_t AudioPortCount(const clap::Plugin* p, bool isInput) {
        // All channels of one direction share a single port, so the count is 0 or 1: a plug-in
        // with two outputs and no input reports one output port and no input port.
        return Guard(p, 0u, [&](IPlugCLAP& s) -> std::uint32_t {
            if (!s.OnMainThreadCheck("audio-ports.count")) return 0;
            return (isInput ? s.NInChannels() : s.NOutChannels()) > 0 ? 1 : 0;
        });
    }
    static bool AudioPortGet(const clap::Plugin* p, std::uint32_t index, bool isInput,
                             clap::AudioPortInfo* info) {
        return Guard(p, false, [&](IPlugCLAP& s) {
            if (!info || index != 0 || !s.OnMainThreadCheck("audio-ports.get")) return false;
            const int channels = isInput ? s.NInChannels() : s.NOutChannels();
            if (channels <= 0) return false;
            *info = clap::AudioPortInfo{};
            info->id = 0;
            CopyText(info->name, sizeof info->name, isInput ? "Main In" : "Main Out");
            info->flags = clap::audioportflag::isMain | clap::audioportflag::supports64Bits;
            info->channelCount = static_cast<std::uint32_t>(channels);
            // Only mono and stereo have a named port type here; any other channel count is
            // described by channelCount alone.
            info->portType = channels == 2 ? clap::portStereo : channels == 1 ? clap::portMono : nullptr;
            // No input buffer is paired with the output, so the host is not told that it may
            // process in place.
            info->inPlacePair = clap::invalidId;
            return true;
        });
    }

    // note-ports
    static std::uint32_t NotePortCount(const clap::Plugin* p, bool isInput) {
        return Guard(p, 0u, [&](IPlugCLAP& s) -> std::uint32_t {
            if (!s.OnMainThreadCheck("note-ports.count")) return 0;
            return (isInput ? s.GetConfig().plugDoesMidiIn : s.GetConfig().plugDoesMidiOut) ? 1 : 0;
        });
    }
    static bool NotePortGet(const clap::Plugin* p, std::uint32_t index, bool isInput,
                            clap::NotePortInfo* info) {
        return Guard(p, false, [&](IPlugCLAP& s) {
            if (!info || index != 0 || !s.OnMainThreadCheck("note-ports.get")) return false;
            if (!(isInput ? s.GetConfig().plugDoesMidiIn : s.GetConfig().plugDoesMidiOut)) return false;
            *info = clap::NotePortInfo{};
            info->id = 0;
            // Notes come in as CLAP notes or MIDI; what goes out is always MIDI.
            info->supportedDialects =
                isInput ? (clap::dialect::clap | clap::dialect::midi) : clap::dialect::midi;
            info->preferredDialect = clap::dialect::midi;
            CopyText(info->name, sizeof info->name, isInput ? "MIDI In" : "MIDI Out");
            return true;
        });
    }

    // params
    static std::uint32_t ParamCount(const clap::Plugin* p) {
        return Guard(p, 0u, [](IPlugCLAP& s) -> std::uint32_t {
            if (!s.OnMainThreadCheck("params.count")) return 0;
            return static_cast<std::uint32_t>(s.NParams());
        });
    }
    static bool ParamGetInfo(const clap::Plugin* p, std::uint32_t index, clap::ParamInfo* info) {
        return Guard(p, false, [&](IPlugCLAP& s) {
            return info && s.OnMainThreadCheck("params.get_info") && s.ParamInfoFor(index, *info);
        });
    }
    static bool ParamGetValue(const clap::Plugin* p, clap::Id id, double* value) {
        return Guard(p, false, [&](IPlugCLAP& s) {
            const IParam* param = s.GetParam(static_cast<int>(id));
            if (!value || !param || id > 0x7FFFFFFFu || !s.OnMainThreadCheck("params.get_value"))
                return false;
            *value = param->Value();
            return true;
        });
    }
    static bool ParamValueToText(const clap::Plugin* p, clap::Id id, double value, char* out,
                                 std::uint32_t cap) {
        return Guard(p, false, [&](IPlugCLAP& s) {
            return s.OnMainThreadCheck("params.value_to_text") && s.ParamText(id, value, out, cap);
        });
    }
    static bool ParamTextToValue(const clap::Plugin* p, clap::Id id, const char* text, double* value) {
        return Guard(p, false, [&](IPlugCLAP& s) {
            return value && s.OnMainThreadCheck("params.text_to_value") && s.ParamFromText(id, text, *value);
        });
    }
    static void ParamFlush(const clap::Plugin* p, const clap::InputEvents* in,
                           const clap::OutputEvents* out) {
        // No thread check at this level: Flush may come on the audio thread or the main thread,
        // and decides by whether the plug-in is active.
        Guard(p, 0, [&](IPlugCLAP& s) {
            s.Flush(in, out);
            return 0;
        });
    }

    // state
    static bool StateSave(const clap::Plugin* p, const clap::OStream* stream) {
        return Guard(p, false, [&](IPlugCLAP& s) { return stream && stream->write && s.SaveTo(*stream); });
    }
    static bool StateLoad(const clap::Plugin* p, const clap::IStream* stream) {
        return Guard(p, false, [&](IPlugCLAP& s) { return stream && stream->read && s.LoadFrom(*stream); });
    }

    // timer-support
    static void OnTimer(const clap::Plugin* p, clap::Id id) {
        Guard(p, 0, [&](IPlugCLAP& s) {
            s.OnHostTimer(id);
            return 0;
        });
    }

    // posix-fd-support
    static void OnFd(const clap::Plugin* p, int fd, std::uint32_t flags) {
        Guard(p, 0, [&](IPlugCLAP& s) {
            s.OnFd(fd, flags);
            return 0;
        });
    }

    // gui: embedded into the host's X11 window only
    static bool GuiApiSupported(const char* api, bool isFloating) {
        // The single test for a usable window type, shared by the query and by GuiCreate so that
        // both give the same answer. Floating windows are refused.
        return api && std::strcmp(api, clap::windowApiX11) == 0 && !isFloating;
    }
    static bool GuiIsApiSupported(const clap::Plugin* p, const char* api, bool isFloating) {
        return Guard(p, false, [&](IPlugCLAP&) { return GuiApiSupported(api, isFloating); });
    }
    static bool GuiGetPreferredApi(const clap::Plugin* p, const char** api, bool* isFloating) {
        return Guard(p, false, [&](IPlugCLAP&) {
            if (!api || !isFloating) return false;
            *api = clap::windowApiX11;
            *isFloating = false;
            return true;
        });
    }
    static bool GuiCreate(const clap::Plugin* p, const char* api, bool isFloating) {
        return Guard(p, false, [&](IPlugCLAP& s) {
            if (!s.OnMainThreadCheck("gui.create") || !GuiApiSupported(api, isFloating) || s.guiCreated)
                return false;
            // Only notes that the host has opened its GUI session. The editor starts in
            // GuiSetParent, as it needs the parent window's id. A second create without a destroy
            // in between is refused.
            s.guiCreated = true;
            s.hostSized = false;
            return true;
        });
    }
    static void GuiDestroy(const clap::Plugin* p) {
        Guard(p, 0, [](IPlugCLAP& s) {
            if (!s.OnMainThreadCheck("gui.destroy")) return 0;
            // CloseEditor runs under the UI lock so that no timer callback or editor event runs at
            // the same time. Clearing hostSized lets the next session's page ask for a size again.
            std::lock_guard ui(s.uiLock);
            s.CloseEditor();
            s.guiCreated = false;
            s.hostSized = false;
            return 0;
        });
    }
    static bool GuiSetScale(const clap::Plugin*, double) { return false; } // the toolkit scales itself
    static bool GuiGetSize(const clap::Plugin* p, std::uint32_t* width, std::uint32_t* height) {
        return Guard(p, false, [&](IPlugCLAP& s) {
            if (!width || !height || !s.OnMainThreadCheck("gui.get_size")) return false;
            *width = static_cast<std::uint32_t>(std::max(s.GetEditorWidth(), 0));
            *height = static_cast<std::uint32_t>(std::max(s.GetEditorHeight(), 0));
            return true;
        });
    }
    static bool GuiCanResize(const clap::Plugin* p) {
        return Guard(p, false, [](IPlugCLAP& s) { return s.GetConfig().plugHostResize; });
    }
    static bool GuiGetResizeHints(const clap::Plugin* p, clap::GuiResizeHints* hints) {
        return Guard(p, false, [&](IPlugCLAP& s) {
            if (!hints) return false;
            const bool resizable = s.GetConfig().plugHostResize;
            *hints = clap::GuiResizeHints{resizable, resizable, false, 0, 0};
            return true;
        });
    }
    static bool GuiAdjustSize(const clap::Plugin* p, std::uint32_t* width, std::uint32_t* height) {
        return Guard(p, false, [&](IPlugCLAP& s) {
            if (!width || !height || !s.OnMainThreadCheck("gui.adjust_size")) return false;
            // Capped before the limits apply, because a huge unsigned value would turn negative as
            // an int: 4000000000 becomes 1048576.
            int w = static_cast<int>(std::min<std::uint32_t>(*width, 1u << 20));
            int h = static_cast<int>(std::min<std::uint32_t>(*height, 1u << 20));
            s.ConstrainEditorSize(w, h);
            *width = static_cast<std::uint32_t>(w);
            *height = static_cast<std::uint32_t>(h);
            return true;
        });
    }
    static bool GuiSetSize(const clap::Plugin* p, std::uint32_t width, std::uint32_t height) {
        return Guard(p, false, [&](IPlugCLAP& s) {
            if (!s.OnMainThreadCheck("gui.set_size") || !s.guiCreated) return false;
            // The same cap as in adjust_size, but here the result is compared with what the host
            // asked for: a size that had to be changed is refused, not corrected.
            int w = static_cast<int>(std::min<std::uint32_t>(width, 1u << 20));
            int h = static_cast<int>(std::min<std::uint32_t>(height, 1u << 20));
            s.ConstrainEditorSize(w, h);
            // Only a size the limits allow is taken; the host asks adjust_size first.
            if (static_cast<std::uint32_t>(w) != width || static_cast<std::uint32_t>(h) != height)
                return false;
            std::lock_guard ui(s.uiLock);
            s.SetEditorSizeFromHost(w, h);
            s.SendEditorSize(w, h);
            // From now on ResizeEditorWindow turns down the page's own size requests, until the
            // GUI is destroyed or created anew.
            s.hostSized = true;
            return true;
        });
    }
    static bool GuiSetParent(const clap::Plugin* p, const clap::Window* window) {
        return Guard(p, false, [&](IPlugCLAP& s) {
            // Needs a preceding gui.create and an X11 window with a non-zero id; otherwise no
            // editor is started.
            if (!s.OnMainThreadCheck("gui.set_parent") || !s.guiCreated || !window || !window->api ||
                std::strcmp(window->api, clap::windowApiX11) != 0 || window->x11 == 0)
                return false;
            std::lock_guard ui(s.uiLock);
            return s.OpenEditor(window->x11);
        });
    }
    static bool GuiSetTransient(const clap::Plugin*, const clap::Window*) { return false; }
    static void GuiSuggestTitle(const clap::Plugin*, const char*) {}
    static bool GuiShow(const clap::Plugin* p) {
        // Show and hide change nothing; they only report whether the GUI exists.
        return Guard(p, false, [](IPlugCLAP& s) { return s.guiCreated; });
    }
    static bool GuiHide(const clap::Plugin* p) {
        return Guard(p, false, [](IPlugCLAP& s) { return s.guiCreated; });
    }

    // latency
    static std::uint32_t Latency(const clap::Plugin* p) {
        return Guard(p, 0u, [](IPlugCLAP& s) -> std::uint32_t {
            if (!s.OnMainThreadCheck("latency.get")) return 0;
            return static_cast<std::uint32_t>(std::max(s.GetLatency(), 0));
        });
    }

    // The tables are filled by position, so the order of the functions has to match the fields of
    // each CLAP struct. They are static constants, so the pointers that Extension returns stay
    // valid and are shared by all instances.
    static constexpr clap::PluginAudioPorts audioPorts{&AudioPortCount, &AudioPortGet};
    static constexpr clap::PluginNotePorts notePorts{&NotePortCount, &NotePortGet};
    static constexpr clap::PluginParams params{&ParamCount,       &ParamGetInfo,     &ParamGetValue,
                                               &ParamValueToText, &ParamTextToValue, &ParamFlush};
    static constexpr clap::PluginState state{&StateSave, &StateLoad};
    static constexpr clap::PluginTimerSupport timerSupport{&OnTimer};
    static constexpr clap::PluginLatency latency{&Latency};
    static constexpr clap::PluginPosixFdSupport posixFd{&OnFd};
    static constexpr clap::PluginGui gui{
        &GuiIsApiSupported, &GuiGetPreferredApi, &GuiCreate,         &GuiDestroy,    &GuiSetScale,
        &GuiGetSize,        &GuiCanResize,       &GuiGetResizeHints, &GuiAdjustSize, &GuiSetSize,
        &GuiSetParent,      &GuiSetTransient,    &GuiSuggestTitle,   &GuiShow,       &GuiHide};
};

// Fills the record the host will call through and asks the host for nothing: its extensions are
// fetched in Init. The record points back to this object, so the object must stay at its address.
IPlugCLAP::IPlugCLAP(const InstanceInfo& info, const Config& config)
    : IPlugEditorWrapper(info, config), constructingThread(std::this_thread::get_id()) {
    // Copied, so the caller's context does not have to outlive the constructor. Without one,
    // `host` keeps the context's default value.
    if (const auto* ctx = static_cast<const ClapInstanceContext*>(info.hostContext)) context = *ctx;
    // One flag per parameter, true while a gesture is open. QueueOutgoing uses the size as its
    // bound for gesture ids, so the parameters have to exist by now.
    gestureOpen.assign(static_cast<std::size_t>(NParams()), false);
    host = context.host;
    record.desc = context.descriptor;
    record.pluginData = this;
    record.init = &Glue::Init;
    record.destroy = &Glue::Destroy;
    record.activate = &Glue::Activate;
    record.deactivate = &Glue::Deactivate;
    record.startProcessing = &Glue::StartProcessing;
    record.stopProcessing = &Glue::StopProcessing;
    record.reset = &Glue::Reset;
    record.process = &Glue::Process;
    record.getExtension = &Glue::GetExtension;
    record.onMainThread = &Glue::OnMainThread;
}

IPlugCLAP::~IPlugCLAP() {
    // The numbers are copied out first because UnwatchFd takes fdMutex itself and removes entries
    // from the list this would be walking.
    std::vector<int> watched;
    {
        std::lock_guard lock(fdMutex);
        for (const auto& w : fdWatches) watched.push_back(w->fd);
    }
    for (int fd : watched) UnwatchFd(fd);
    // Timers the plug-in left behind stop before anything they might call goes.
    std::vector<ClapTimer*> left;
    {
        // Emptying the list also marks the timers as stopped: when a timer object is destroyed
        // later, RemoveTimer no longer finds it and returns.
        std::lock_guard lock(timerMutex);
        left.swap(timers);
    }
    for (ClapTimer* t : left) {
        if (t->hostId != clap::invalidId && hostTimers) hostTimers->unregisterTimer(host, t->hostId);
        t->hostId = clap::invalidId;
        t->fallback.reset();
    }
    // An UnwatchFd call above may only have queued its number, when this does not run on the main
    // thread. The queue is emptied here because no later main-thread call will do it.
    UnregisterLeftFds();
    record.pluginData = nullptr;
}

// Refuses and logs a call that arrives on the wrong thread. A host without the thread-check
// extension cannot be asked, so its calls are all let through.
bool IPlugCLAP::OnMainThreadCheck(const char* what) const {
    if (!hostThreadCheck || !hostThreadCheck->isMainThread) return true;
    if (hostThreadCheck->isMainThread(host)) return true;
    Log(clap::severity::hostMisbehaving, std::string(what) + " called outside the main thread; refused");
    return false;
}

// The silent form of the check, for choosing a path and not for refusing a call. It gives false on
// a fallback timer's thread even when the host offers no thread check, where the other check would
// say yes.
bool IPlugCLAP::OnMainThreadNow() const {
    if (onFallbackThread) return false;
    return !hostThreadCheck || !hostThreadCheck->isMainThread || hostThreadCheck->isMainThread(host);
}

// Goes to the host's log when there is one, else to LogLine with the plug-in's name in front.
// Debug lines are dropped in that second case.
void IPlugCLAP::Log(clap::LogSeverity severity, const std::string& text) const {
    if (logTarget.log && logTarget.log->log) {
        logTarget.log->log(host, severity, text.c_str());
        return;
    }
    if (severity == clap::severity::debug) return;
    LogLine(GetPluginName() + ": " + text);
}

// The function LogRoute calls for a line logged during a host call. False means that this target
// has no usable host log and the line was not taken.
bool IPlugCLAP::ToHostLog(const void* target, const std::string& line) {
    const auto* t = static_cast<const LogTarget*>(target);
    if (!t->host || !t->log || !t->log->log) return false;
    t->log->log(t->host, clap::severity::info, line.c_str());
    return true;
}

// Fetches the host's extensions and starts what the constructor left waiting. A repeated call
// returns true without doing the work again.
bool IPlugCLAP::Init() {
    if (!host || !host->getExtension) return false;
    auto ext = [this](const char* id) { return host->getExtension(host, id); };
    // Thread check and log come before the rest because the check that follows uses the first and
    // reports through the second.
    hostThreadCheck = static_cast<const clap::HostThreadCheck*>(ext(clap::ext::threadCheck));
    logTarget = {host, static_cast<const clap::HostLog*>(ext(clap::ext::log))};
    if (!OnMainThreadCheck("init")) return false;
    std::lock_guard ui(uiLock);
    if (initialised) return true;
    hostParams = static_cast<const clap::HostParams*>(ext(clap::ext::params));
    hostTimers = static_cast<const clap::HostTimerSupport*>(ext(clap::ext::timerSupport));
    // A table with only one of the two functions counts as no timer support; the timers then run
    // on threads of our own.
    if (hostTimers && (!hostTimers->registerTimer || !hostTimers->unregisterTimer)) hostTimers = nullptr;
    hostFds = static_cast<const clap::HostPosixFdSupport*>(ext(clap::ext::posixFdSupport));
    hostState = static_cast<const clap::HostState*>(ext(clap::ext::state));
    hostGui = static_cast<const clap::HostGui*>(ext(clap::ext::gui));
    {
        insideInit = true;
        // Clears the flag on every way out, also when SetHost throws; a flag left set would keep
        // MayRegisterNow false for good.
        struct InitScope {
            std::atomic<bool>& flag;
            ~InitScope() { flag = false; }
        } scope{insideInit};
        // Set before StartWaiting, which does nothing until it is true.
        initialised = true;
        SetHost(host->name ? host->name : "");
        // Fallback timers and pollers start now; what the host registers waits for on_main_thread.
        StartWaiting();
    }
    // Leads to OnMainThread, where the timers and fds that had to wait during init are registered.
    if (host->requestCallback) host->requestCallback(host);
    return true;
}

// The host may be asked to register something only after init has returned and only on its main
// thread. Callers that get false leave the item waiting and request a callback.
bool IPlugCLAP::MayRegisterNow() const {
    return initialised && !insideInit && OnMainThreadNow();
}

// Starts everything that can start by now; Init, OnMainThread and WatchFd call it, and calling it
// again is harmless because started timers and watches are skipped.
void IPlugCLAP::StartWaiting() {
    if (!initialised) return;
    std::vector<ClapTimer*> waitingTimers;
    {
        std::lock_guard lock(timerMutex);
        // Works on a copy so that timerMutex is not held while the host is called.
        waitingTimers = timers;
    }
    for (ClapTimer* t : waitingTimers) StartTimer(t);

    const bool registerNow = MayRegisterNow();
    const bool byHost = hostFds && hostFds->registerFd && hostFds->unregisterFd;
    std::vector<FdWatch*> waitingFds;
    // When the host is to poll the fds but may not be asked yet, the list stays empty and the
    // watches keep waiting for the next call.
    if (registerNow || !byHost) {
        std::lock_guard lock(fdMutex);
        for (const auto& w : fdWatches)
            if (w->waiting) waitingFds.push_back(w.get());
    }
    for (FdWatch* w : waitingFds) {
        // Cleared before the attempt, so a watch that cannot be started is logged once and not
        // tried again on each main-thread call.
        w->waiting = false;
        if (!StartFdWatch(*w)) Log(clap::severity::error, "an fd cannot be watched");
    }

    // Changes queued before the host could be asked to flush them.
    if (registerNow && hostParams && hostParams->requestFlush && flushWanted.exchange(false))
        hostParams->requestFlush(host);
}

// Does all the allocation that ProcessBlock relies on: the conversion buffers, the channel
// pointers and the room for MIDI. Calling it while already active is refused, so these buffers are
// not replaced under a running block.
bool IPlugCLAP::Activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames) {
    if (!OnMainThreadCheck("activate")) return false;
    // `!(sampleRate > 0)` is also true for NaN, which `sampleRate <= 0` would let through.
    if (active || !(sampleRate > 0) || !std::isfinite(sampleRate) || maxFrames == 0 || minFrames > maxFrames)
        return false;
    // Hosts may name huge maxima; float output is converted in slices of at most this many frames.
    const std::uint32_t slice = std::min<std::uint32_t>(maxFrames, 8192);
    SetSampleRate(sampleRate);
    SetBlockSize(static_cast<int>(std::min<std::uint32_t>(maxFrames, 1u << 30)));
    scratch.assign(static_cast<std::size_t>(NOutChannels()), std::vector<double>(slice, 0.0));
    scratchPointers.assign(static_cast<std::size_t>(NOutChannels()), nullptr);
    blockMidi.clear();
    blockMidi.reserve(kBlockMidiCapacity);
    active = true;
    return true;
}

void IPlugCLAP::Deactivate() {
    if (!OnMainThreadCheck("deactivate")) return;
    processing = false;
    active = false;
}

// Starts from the last known time info and replaces only what the host marks as present and gives
// in a usable form, so a missing tempo or time signature keeps its previous value. The flags for
// running and looping are always taken over.
void IPlugCLAP::SetTransport(const clap::EventTransport* transport) {
    ITimeInfo info = GetTimeInfo();
    if (!transport) {
        info.transportIsRunning = false; // free running: no transport
        SetTimeInfo(info);
        return;
    }
    const std::uint32_t f = transport->flags;
    info.transportIsRunning = (f & clap::transportflag::isPlaying) != 0;
    info.transportLoopEnabled = (f & clap::transportflag::isLoopActive) != 0;
    if ((f & clap::transportflag::hasTempo) && std::isfinite(transport->tempo) && transport->tempo > 0)
        info.tempo = transport->tempo;
    // The host's beat position is a fixed-point integer; dividing by the factor gives quarter
    // notes, so 4 * factor becomes 4.0.
    if (f & clap::transportflag::hasBeatsTimeline)
        info.ppqPos = static_cast<double>(transport->songPosBeats) / clap::fixedPointFactor;
    if ((f & clap::transportflag::hasTimeSignature) && transport->tsigNum > 0 && transport->tsigDenom > 0) {
        info.numerator = transport->tsigNum;
        info.denominator = transport->tsigDenom;
    }
    SetTimeInfo(info);
}

// Translates one host event into the framework's calls. Inside a block the event's time is kept as
// a frame offset; in a flush there is no block, so MIDI gets offset 0 and parameters get -1. Other
// event spaces and unknown types are ignored.
void IPlugCLAP::HandleEvent(const clap::EventHeader& header, bool inProcess) {
    if (header.spaceId != clap::coreEventSpace) return;
    const int offset = inProcess ? static_cast<int>(header.time) : 0;
    switch (header.type) {
    case clap::event::noteOn:
    case clap::event::noteOff: {
        clap::EventNote e;
        if (!ReadEvent(header, e)) return;
        // Wildcard notes have no single MIDI message.
        if (e.channel < 0 || e.channel > 15 || e.key < 0 || e.key > 127) return;
        // Scales 0..1 to 0..127 and rounds: 0.5 gives 63.5 and so 64. A value that is not finite
        // counts as 0, and a quiet note-on such as 0.003 rounds to 0 and is then raised to 1.
        const double v = std::isfinite(e.velocity) ? std::clamp(e.velocity, 0.0, 1.0) : 0.0;
        int velocity = static_cast<int>(std::lround(v * 127.0));
        const bool on = header.type == clap::event::noteOn;
        // A note-on of velocity 0 would read as a note-off.
        if (on) velocity = std::max(velocity, 1);
        // The kind of message sits in the high four bits and the channel in the low four: a
        // note-on for channel 2 is 0x92, the matching note-off 0x82.
        const auto status = static_cast<std::uint8_t>((on ? 0x90 : 0x80) | e.channel);
        ProcessHostMidi(
            IMidiMsg(offset, status, static_cast<std::uint8_t>(e.key), static_cast<std::uint8_t>(velocity)));
        return;
    }
    case clap::event::midi: {
        clap::EventMidi e;
        // The first byte must have its top bit set, as a MIDI status byte does. The other two are
        // cut to seven bits so that neither can look like a status byte.
        if (!ReadEvent(header, e) || (e.data[0] & 0x80) == 0) return;
        ProcessHostMidi(IMidiMsg(offset, e.data[0], e.data[1] & 0x7F, e.data[2] & 0x7F));
        return;
    }
    case clap::event::paramValue: {
        clap::EventParamValue e;
        // The id is later cast to int; one above 0x7FFFFFFF would turn negative, so it is refused
        // along with values that are not finite.
        if (!ReadEvent(header, e) || e.paramId > 0x7FFFFFFFu || !std::isfinite(e.value)) return;
        const IParam* p = GetParam(static_cast<int>(e.paramId));
        if (!p) return;
        // CLAP sends parameter values in the parameter's own units, while the framework takes them
        // normalised, hence the conversion.
        SetParameterFromHost(static_cast<int>(e.paramId), p->ToNormalized(e.value), inProcess ? offset : -1);
        return;
    }
    case clap::event::transport: {
        clap::EventTransport e;
        // All events are applied before any audio is rendered, so a transport change in the middle
        // of a block counts for the whole of it, and the last one wins.
        if (ReadEvent(header, e)) SetTransport(&e);
        return;
    }
    default:
        return;
    }
}

void IPlugCLAP::ApplyInputEvents(const clap::InputEvents* in, bool inProcess) {
    if (!in || !in->size || !in->get) return;
    const std::uint32_t n = in->size(in);
    for (std::uint32_t i = 0; i < n; ++i) {
        const clap::EventHeader* h = in->get(in, i);
        // A missing event or one too short for a header is skipped, and the rest of the list still
        // runs.
        if (h && h->size >= sizeof(clap::EventHeader)) HandleEvent(*h, inProcess);
    }
}

// One audio block: transport, input events, rendering, silence for what is left over, then output
// events. The order matters: rendering must see the block's parameters and notes, and MIDI sent
// while rendering must be collected before it is pushed.
clap::ProcessStatus IPlugCLAP::ProcessBlock(const clap::Process& process) {
    if (!active) return clap::status::error;
    // Marks this thread as running this plug-in's block; without it SendMidiMsg would refuse every
    // message.
    AudioScope scope(this, true);
    // A block that fails hands over nothing more of its MIDI.
    struct BlockScope {
        // Also runs when rendering throws, so stale MIDI does not reach the next block and
        // blockOut does not outlive the host's list.
        IPlugCLAP& plug;
        ~BlockScope() {
            plug.blockMidi.clear();
            plug.blockOut = nullptr;
        }
    } block{*this};
    blockMidi.clear();
    blockOut = process.outEvents;
    blockFrames = process.framesCount;
    // The earliest time an output event may still carry. It rises as events are handed over,
    // because the host expects them in order of time.
    blockFloor = 0;
    SetTransport(process.transport);
    ApplyInputEvents(process.inEvents, true);

    const std::uint32_t frames = process.framesCount;
    const int nOut = NOutChannels();
    const clap::AudioBuffer* main =
        process.audioOutputsCount > 0 && process.audioOutputs ? &process.audioOutputs[0] : nullptr;
    // The smaller of what the plug-in renders and what the host's first port holds. Without an
    // output port it is 0.
    const int channels = main ? std::min<int>(nOut, static_cast<int>(main->channelCount)) : 0;
    if (main && main->data64) {
        // The plug-in writes straight into the host's 64-bit buffers. An output the port has no
        // channel for gets a null pointer.
        for (int c = 0; c < nOut; ++c) scratchPointers[c] = c < channels ? main->data64[c] : nullptr;
        ProcessBuffers(nullptr, scratchPointers.data(),
                       static_cast<int>(std::min<std::uint32_t>(frames, 1u << 30)));
    } else if (main && main->data32 && !scratch.empty()) {
        const std::uint32_t slice = static_cast<std::uint32_t>(scratch[0].size());
        // Renders in passes no longer than the scratch buffers: 20000 frames with a slice of 8192
        // run as 8192, 8192 and 3616.
        for (std::uint32_t done = 0; done < frames; done += slice) {
            const std::uint32_t n = std::min(slice, frames - done);
            // Each pass starts at the beginning of the scratch buffers again. The plug-in always
            // gets all its outputs here, and those the host has no channel for are rendered and
            // then not copied.
            for (int c = 0; c < nOut; ++c) scratchPointers[c] = scratch[c].data();
            ProcessBuffers(nullptr, scratchPointers.data(), static_cast<int>(n));
            for (int c = 0; c < channels; ++c) {
                if (!main->data32[c]) continue;
                for (std::uint32_t i = 0; i < n; ++i)
                    main->data32[c][done + i] = static_cast<float>(scratch[c][i]);
            }
        }
    } else {
        // With no usable output buffer the plug-in is still called, with zero frames, so this path
        // asks for no audio but does not skip the call.
        ProcessBuffers(nullptr, nullptr, 0);
    }
    // Any further port or channel we do not fill stays silent.
    for (std::uint32_t port = 0; process.audioOutputs && port < process.audioOutputsCount; ++port) {
        const clap::AudioBuffer& b = process.audioOutputs[port];
        // The first port starts after the channels rendered above: with two outputs and a port of
        // six channels, channels 2 to 5 are cleared. Further ports are cleared from channel 0.
        for (std::uint32_t c = port == 0 ? static_cast<std::uint32_t>(channels) : 0; c < b.channelCount;
             ++c) {
            if (b.data64 && b.data64[c])
                std::fill(b.data64[c], b.data64[c] + frames, 0.0);
            else if (b.data32 && b.data32[c])
                std::fill(b.data32[c], b.data32[c] + frames, 0.0f);
        }
    }
    PushBlockEvents(process.outEvents);
    return clap::status::continueProcessing;
}

// Adds a message to the running block's output, sorted by time. It gives false outside a block,
// also during a flush, since there is no list to put the message in.
bool IPlugCLAP::SendMidiMsg(const IMidiMsg& msg) {
    // Only the block running on this thread has an output list.
    if (audioCall.plug != this || !audioCall.block) return false;
    // The capacity is reserved in activate: a full block hands over what it holds, in order, rather
    // than allocate on the audio thread.
    if (blockMidi.size() >= kBlockMidiCapacity) PushBlockEvents(blockOut);
    // Times stay inside the block and never go before what was handed over already.
    const std::uint32_t last = std::max(blockFrames, 1u) - 1;
    const auto offset = static_cast<std::uint32_t>(std::max(msg.offset, 0));
    clap::EventMidi e{};
    // In a block of 512 frames, offset 600 becomes 511. Once events up to 300 have been handed
    // over, offset 100 becomes 300, while 400 stays as it is.
    e.header = Header(sizeof e, clap::event::midi, std::max(std::min(offset, last), blockFloor));
    e.portIndex = 0;
    e.data[0] = msg.status;
    e.data[1] = msg.data1;
    e.data[2] = msg.data2;
    // upper_bound finds the place after all messages of the same time, so messages for one frame
    // keep the order they were sent in.
    const auto at =
        std::upper_bound(blockMidi.begin(), blockMidi.end(), e.header.time,
                         [](std::uint32_t t, const clap::EventMidi& m) { return t < m.header.time; });
    blockMidi.insert(at, e);
    return true;
}

// Puts a change into the queue that the audio thread or a flush empties, and asks the host for a
// flush when nothing else will come to fetch it.
void IPlugCLAP::QueueOutgoing(const OutgoingParam& change) {
    {
        std::lock_guard lock(outgoingMutex);
        // Hosts take a second begin, or an end without a begin, for a broken plug-in.
        if (change.type != clap::event::paramValue) {
            const bool begin = change.type == clap::event::paramGestureBegin;
            // An id without a flag, a begin while the gesture is open and an end while it is
            // closed are dropped. Begin, begin, end for one parameter therefore reaches the host
            // as begin, end.
            if (change.id >= gestureOpen.size() || gestureOpen[change.id] == begin) return;
            gestureOpen[change.id] = begin;
        }
        outgoing.push_back(change);
    }
    // The host sends them out with its next process or flush call. A block or flush on the audio
    // thread sends them itself as it ends; until init has returned the host cannot flush us.
    if (audioCall.plug == this) return;
    if (!initialised || insideInit) {
        // Remembered for StartWaiting, which makes the request once the host may be asked.
        flushWanted = true;
        return;
    }
    // Runs after the queue's mutex is released: a host may answer by calling flush right away on
    // this thread, and that takes the same mutex.
    if (hostParams && hostParams->requestFlush) hostParams->requestFlush(host);
}

// Hands the host everything the block has collected so far: at the end of the block, or earlier
// when the MIDI buffer is full. The MIDI list is empty afterwards even when the host has no output
// list.
void IPlugCLAP::PushBlockEvents(const clap::OutputEvents* out) {
    // The changes have no time of their own: they go first, at the block's earliest time left.
    PushOutgoing(out, blockFloor);
    if (out && out->tryPush)
        for (const clap::EventMidi& e : blockMidi) {
            // Raised with each message, so anything sent later in the same block is not given an
            // earlier time.
            blockFloor = e.header.time;
            out->tryPush(out, &e.header);
        }
    blockMidi.clear();
}

// Sends the queued changes in order, all stamped with `time`. ProcessBlock calls it through
// PushBlockEvents, and Flush calls it directly.
void IPlugCLAP::PushOutgoing(const clap::OutputEvents* out, std::uint32_t time) {
    if (!out || !out->tryPush) return;
    // The audio thread never waits for the UI side: what cannot be taken now goes next time.
    std::unique_lock lock(outgoingMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    std::size_t sent = 0;
    for (; sent < outgoing.size(); ++sent) {
        const OutgoingParam& c = outgoing[sent];
        bool ok;
        if (c.type == clap::event::paramValue) {
            clap::EventParamValue e{};
            e.header = Header(sizeof e, c.type, time);
            e.paramId = c.id;
            // -1 for note, port, channel and key means that the value is for the whole parameter
            // and not for a single voice.
            e.noteId = -1;
            e.portIndex = e.channel = e.key = -1;
            e.value = c.value;
            ok = out->tryPush(out, &e.header);
        } else {
            clap::EventParamGesture e{};
            e.header = Header(sizeof e, c.type, time);
            e.paramId = c.id;
            ok = out->tryPush(out, &e.header);
        }
        // Stops at the first refusal instead of skipping it, so a gesture's begin, values and end
        // stay in order. If the third of five is refused, two are erased and three wait for the
        // next call.
        if (!ok) break;
    }
    outgoing.erase(outgoing.begin(), outgoing.begin() + static_cast<std::ptrdiff_t>(sent));
}

void IPlugCLAP::BeginInformHostOfParamChange(int index) {
    if (GetParam(index)) QueueOutgoing({clap::event::paramGestureBegin, static_cast<clap::Id>(index), 0});
}

// The reverse of the input side: the framework reports a normalised value, and the event carries
// it in the parameter's own units. An index without a parameter sends nothing, as with begin and
// end.
void IPlugCLAP::InformHostOfParamChange(int index, double normalized) {
    if (const IParam* p = GetParam(index))
        QueueOutgoing({clap::event::paramValue, static_cast<clap::Id>(index), p->FromNormalized(normalized)});
}

void IPlugCLAP::EndInformHostOfParamChange(int index) {
    if (GetParam(index)) QueueOutgoing({clap::event::paramGestureEnd, static_cast<clap::Id>(index), 0});
}

bool IPlugCLAP::ParamInfoFor(std::uint32_t index, clap::ParamInfo& info) const {
    // The parameter's id is simply its index, so one range check serves both: above 0x7FFFFFFF the
    // cast to int would turn negative.
    const IParam* p = index <= 0x7FFFFFFFu ? GetParam(static_cast<int>(index)) : nullptr;
    if (!p) return false;
    info = clap::ParamInfo{};
    info.id = index;
    info.flags = p->GetCanAutomate() ? clap::paramflag::isAutomatable : 0u;
    // Booleans count as two-step enumerations. Other parameters are stepped only when their own
    // flag says so, and are then not marked as enumerations.
    if (p->Type() == IParam::kTypeBool || p->Type() == IParam::kTypeEnum)
        info.flags |= clap::paramflag::isStepped | clap::paramflag::isEnum;
    else if (p->GetFlags() & IParam::kFlagStepped)
        info.flags |= clap::paramflag::isStepped;
    CopyText(info.name, sizeof info.name, p->GetName());
    CopyText(info.module, sizeof info.module, p->GetGroup());
    info.minValue = p->GetMin();
    info.maxValue = p->GetMax();
    info.defaultValue = p->GetDefault();
    return true;
}

bool IPlugCLAP::ParamText(clap::Id id, double value, char* out, std::uint32_t capacity) const {
    const IParam* p = id <= 0x7FFFFFFFu ? GetParam(static_cast<int>(id)) : nullptr;
    if (!p || !out || capacity == 0 || !std::isfinite(value)) return false;
    std::string text = p->GetDisplay(value);
    if (!p->GetLabel().empty()) text += " " + p->GetLabel();
    CopyText(out, capacity, text);
    return true;
}

bool IPlugCLAP::ParamFromText(clap::Id id, const char* text, double& value) const {
    const IParam* p = id <= 0x7FFFFFFFu ? GetParam(static_cast<int>(id)) : nullptr;
    if (!p || !text) return false;
    std::string t = text;
    // A text may come back with the label value_to_text added.
    const std::string& label = p->GetLabel();
    // With the label "dB", "-6.0 dB" is cut to "-6.0". The label must follow a space and leave
    // something in front of it, so "dB" alone or "-6.0dB" goes to the parser unchanged.
    if (!label.empty() && t.size() > label.size() + 1 &&
        t.compare(t.size() - label.size(), label.size(), label) == 0 && t[t.size() - label.size() - 1] == ' ')
        t.resize(t.size() - label.size() - 1);
    double plain = 0;
    // `value` is written only after the text was understood, so the host's variable keeps its
    // content on failure.
    if (!p->ValueFromDisplay(t, plain)) return false;
    value = plain;
    return true;
}

// Exchanges parameter changes with the host outside a block. While active it takes no lock that
// could make the audio thread wait; while inactive it runs on the main thread under the UI lock,
// as the editor may be at work.
void IPlugCLAP::Flush(const clap::InputEvents* in, const clap::OutputEvents* out) {
    if (active) {
        // On the audio thread, between blocks.
        AudioScope scope(this, false);
        ApplyInputEvents(in, false);
        PushOutgoing(out, 0);
        return;
    }
    if (!OnMainThreadCheck("params.flush")) return;
    std::lock_guard ui(uiLock);
    ApplyInputEvents(in, false);
    PushOutgoing(out, 0);
}

// Collects the state under the UI lock and writes it after the lock is released, so a slow host
// stream does not hold up the editor and the timers.
bool IPlugCLAP::SaveTo(const clap::OStream& stream) {
    if (!OnMainThreadCheck("state.save")) return false;
    IByteChunk chunk;
    {
        std::lock_guard ui(uiLock);
        if (!SerializeState(chunk)) return false;
    }
    const std::uint8_t* data = chunk.GetData();
    std::size_t left = static_cast<std::size_t>(chunk.Size());
    while (left > 0) {
        // The host may take fewer bytes than offered: 10000 bytes to a stream that takes 4096 at a
        // time need three writes, the last one of 1808.
        const std::int64_t n = stream.write(&stream, data, left);
        // A stream that takes nothing would keep us here for ever.
        if (n <= 0 || static_cast<std::uint64_t>(n) > left) {
            Log(clap::severity::error, "the host's state stream took no more bytes");
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the whole stream before it touches the plug-in, so a stream that fails midway or grows too
// large leaves the current state alone.
bool IPlugCLAP::LoadFrom(const clap::IStream& stream) {
    if (!OnMainThreadCheck("state.load")) return false;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    for (;;) {
        const std::int64_t n = stream.read(&stream, buffer, sizeof buffer);
        // Zero marks the end of the stream; a negative count or one larger than the buffer is a
        // failure.
        if (n == 0) break;
        if (n < 0 || static_cast<std::uint64_t>(n) > sizeof buffer) {
            Log(clap::severity::error, "the host's state stream failed while reading");
            return false;
        }
        // Checked before the bytes are added, so the copy held here never grows beyond the limit.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxStateBytes) {
            Log(clap::severity::error, "the state is too large to be ours");
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    IByteChunk chunk(std::move(bytes));
    int pos;
    {
        std::lock_guard ui(uiLock);
        pos = UnserializeState(chunk, 0);
    }
    if (pos < 0) {
        Log(clap::severity::error, "the state is not one this plug-in wrote");
        return false;
    }
    // The values were changed behind the host's back, so it is asked to read them all again.
    if (hostParams && hostParams->rescan) hostParams->rescan(host, clap::rescan::values);
    return true;
}

const void* IPlugCLAP::Extension(const char* id) const {
    // Hosts may ask from any thread, the audio thread too: compare in place, allocate nothing.
    if (!id) return nullptr;
    const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };
    if (is(clap::ext::audioPorts)) return &Glue::audioPorts;
    if (is(clap::ext::notePorts)) return &Glue::notePorts;
    if (is(clap::ext::params)) return &Glue::params;
    // State and GUI are offered only when the configuration has them, and the GUI only when the
    // editor is available too. For anything else null tells the host that the extension is not
    // supported.
    if (is(clap::ext::state) && GetConfig().plugDoesChunks) return &Glue::state;
    if (is(clap::ext::timerSupport)) return &Glue::timerSupport;
    if (is(clap::ext::latency)) return &Glue::latency;
    if (is(clap::ext::posixFdSupport)) return &Glue::posixFd;
    if (is(clap::ext::gui) && GetConfig().plugHasUI && EditorAvailable()) return &Glue::gui;
    return nullptr;
}

// Queues work from any thread and asks the host to call OnMainThread. The request goes out after
// the mutex is released, so a host that calls back at once does not block on it.
void IPlugCLAP::PostToMainThread(std::function<void()> fn) {
    {
        std::lock_guard lock(postedMutex);
        posted.push_back(std::move(fn));
    }
    if (host && host->requestCallback) host->requestCallback(host);
}

// The host's answer to requestCallback, and the place where everything deferred is made up for.
// Old fds are unregistered before waiting ones are registered, as a new watch may carry the same
// number.
void IPlugCLAP::OnMainThread() {
    if (!OnMainThreadCheck("on_main_thread")) return;
    UnregisterLeftFds();
    StartWaiting();
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(postedMutex);
        // Taken out in one go so that a task may post another without blocking on the mutex; the
        // new one runs with the next callback.
        work.swap(posted);
    }
    std::lock_guard ui(uiLock);
    for (auto& fn : work) {
        // Caught per task, so one that fails does not take the remaining ones with it.
        try {
            fn();
        } catch (...) {
            Log(clap::severity::error, "a main-thread task failed");
        }
    }
}

// The caller owns the timer; the wrapper's list keeps only a raw pointer, which the timer's
// destructor removes.
std::unique_ptr<Timer> IPlugCLAP::CreateTimer(Timer::Callback fn, int periodMs) {
    auto timer = std::make_unique<ClapTimer>(*this, std::move(fn), periodMs);
    AddTimer(timer.get());
    return timer;
}

void IPlugCLAP::AddTimer(ClapTimer* timer) {
    {
        std::lock_guard lock(timerMutex);
        timers.push_back(timer);
    }
    // Before init the host may not be asked for anything; init starts it.
    if (!initialised) return;
    StartTimer(timer);
    // Still not started although the host has timers: this is not the main thread, or init is
    // still running. The callback asked for here registers it.
    if (hostTimers && timer->hostId == clap::invalidId && !timer->fallback && host->requestCallback)
        host->requestCallback(host);
}

// Prefers the host's timers and falls back to a thread of our own when the host has none or
// refuses this one. A timer that already runs is left alone.
void IPlugCLAP::StartTimer(ClapTimer* timer) {
    if (timer->hostId != clap::invalidId || timer->fallback) return;
    if (hostTimers) {
        if (!MayRegisterNow()) return; // on_main_thread registers it
        clap::Id id = clap::invalidId;
        if (hostTimers->registerTimer(host, static_cast<std::uint32_t>(timer->period), &id) &&
            id != clap::invalidId) {
            timer->hostId = id;
            return;
        }
    }
    timer->fallback = std::make_unique<ThreadTimer>(
        [this, fn = timer->fn] {
            // Tells OnMainThreadNow that this thread is ours, so that code reached from the tick
            // defers its host calls instead of making them here.
            onFallbackThread = true;
            CurrentScope scope(this);
            LogRoute route(&IPlugCLAP::ToHostLog, &logTarget);
            fn();
        },
        timer->period, &uiLock);
}

void IPlugCLAP::RemoveTimer(ClapTimer* timer) {
    {
        std::lock_guard lock(timerMutex);
        // Leaves the list before it is stopped, so a host tick that arrives from now on no longer
        // finds it.
        auto it = std::find(timers.begin(), timers.end(), timer);
        if (it == timers.end()) return; // already stopped by the wrapper's destructor
        timers.erase(it);
    }
    if (timer->hostId != clap::invalidId && hostTimers) hostTimers->unregisterTimer(host, timer->hostId);
    timer->hostId = clap::invalidId;
    timer->fallback.reset();
}

void IPlugCLAP::OnHostTimer(clap::Id id) {
    if (!OnMainThreadCheck("timer-support.on_timer")) return;
    // The callback is copied out and run without timerMutex: it may create timers or destroy its
    // own, and both take that mutex. An id that is not listed leaves `fn` empty and is ignored.
    Timer::Callback fn;
    {
        std::lock_guard lock(timerMutex);
        for (ClapTimer* t : timers)
            if (t->hostId == id) fn = t->fn;
    }
    if (!fn) return;
    std::lock_guard ui(uiLock);
    CurrentScope scope(this);
    fn();
}

// Watches an fd for reading and errors, whoever does the polling. True may also mean that the
// watch is only waiting to be started; false means a bad argument or that it could not be started
// at once.
bool IPlugCLAP::WatchFd(int fd, std::function<void(std::uint32_t flags)> onEvent) {
    if (fd < 0 || !onEvent) return false;
    auto watch = std::make_unique<FdWatch>();
    watch->fd = fd;
    watch->onEvent = std::move(onEvent);
    const bool byHost = hostFds && hostFds->registerFd && hostFds->unregisterFd;
    // Before init, or inside it, the host may not know our fd extension yet.
    watch->waiting = !initialised || (byHost && !MayRegisterNow());
    if (!watch->waiting && !StartFdWatch(*watch)) return false;
    {
        std::lock_guard lock(fdMutex);
        fdWatches.push_back(std::move(watch));
    }
    // When the watch had to wait and the host may not be asked from here, a callback is requested.
    // Before init nothing is requested, since Init does that itself.
    if (MayRegisterNow())
        StartWaiting();
    else if (initialised && host->requestCallback)
        host->requestCallback(host);
    return true;
}

bool IPlugCLAP::StartFdWatch(FdWatch& watch) {
    const bool byHost = hostFds && hostFds->registerFd && hostFds->unregisterFd;
    // A number given back off the main thread and opened again: the host hears of the old one first.
    if (byHost && OnMainThreadNow()) UnregisterLeftFds();
    if (byHost && hostFds->registerFd(host, watch.fd, clap::fdflag::read | clap::fdflag::error)) {
        watch.byHost = true;
        return true;
    }
    // Reached when the host has no fd support or refuses this fd. The pipe must exist before the
    // thread starts, because PollFd polls its read end from the first round.
    if (pipe2(watch.wake, O_CLOEXEC) != 0) return false;
    watch.poller = std::thread(&IPlugCLAP::PollFd, this, &watch);
    return true;
}

// Ends a watch; an fd that is not watched is ignored. When a thread of ours does the polling, this
// returns only after that thread has ended, so the caller may close the fd afterwards.
void IPlugCLAP::UnwatchFd(int fd) {
    std::unique_ptr<FdWatch> gone;
    {
        std::lock_guard lock(fdMutex);
        auto it =
            std::find_if(fdWatches.begin(), fdWatches.end(), [fd](const auto& w) { return w->fd == fd; });
        if (it == fdWatches.end()) return;
        // Moved out of the list first: no new event finds the watch, and the rest runs without
        // fdMutex.
        gone = std::move(*it);
        fdWatches.erase(it);
    }
    if (gone->byHost) {
        // The host may be told only on its main thread. Elsewhere the number is queued, and
        // OnMainThread or StartFdWatch passes it on.
        if (OnMainThreadNow()) {
            hostFds->unregisterFd(host, fd);
            return;
        }
        {
            std::lock_guard lock(fdMutex);
            fdsToUnregister.push_back(fd);
        }
        if (host->requestCallback) host->requestCallback(host);
        return;
    }
    if (gone->wake[0] < 0) return; // never started
    {
        std::lock_guard lock(gone->mutex);
        // Set under the mutex so that a poller about to wait on `handled` cannot miss it.
        gone->stop = true;
    }
    // The poller can be in one of two places: the notify reaches it while it waits for an event to
    // be handled, the byte in the pipe while it sits in poll().
    gone->handled.notify_all();
    const char byte = 0;
    if (write(gone->wake[1], &byte, 1) < 0) {
        // The poller also wakes on its own every second.
    }
    // The pipe is closed only after the join, as the thread still uses its read end until then.
    if (gone->poller.joinable()) gone->poller.join();
    close(gone->wake[0]);
    close(gone->wake[1]);
}

void IPlugCLAP::UnregisterLeftFds() {
    std::vector<int> left;
    {
        std::lock_guard lock(fdMutex);
        left.swap(fdsToUnregister);
    }
    for (int fd : left) hostFds->unregisterFd(host, fd);
}

// The polling thread's loop: wait for the fd, post the event to the main thread, wait until it was
// handled, then start over. It never calls the watch's callback itself.
void IPlugCLAP::PollFd(IPlugCLAP* self, FdWatch* watch) {
    for (;;) {
        pollfd polls[2] = {{watch->fd, POLLIN, 0}, {watch->wake[0], POLLIN, 0}};
        const int n = poll(polls, 2, 1000);
        {
            // Checked before the events are looked at, so a wake-up through the pipe ends the
            // thread without posting anything more.
            std::unique_lock lock(watch->mutex);
            if (watch->stop) return;
        }
        if (n <= 0 || !polls[0].revents) continue;
        std::uint32_t flags = 0;
        if (polls[0].revents & POLLIN) flags |= clap::fdflag::read;
        // A hang-up or an invalid fd is reported as an error too, so the callback hears of it even
        // when there is nothing to read.
        if (polls[0].revents & (POLLERR | POLLHUP | POLLNVAL)) flags |= clap::fdflag::error;
        {
            std::lock_guard lock(watch->mutex);
            // Set before the event is posted; set afterwards, it could overwrite the main thread's
            // reset and leave the poller waiting for an answer already given.
            watch->pending = true;
        }
        // The task takes the number and not the watch, which may be gone by the time the task
        // runs. OnFd looks it up again.
        const int fd = watch->fd;
        self->PostToMainThread([self, fd, flags] { self->OnFd(fd, flags); });
        // The fd stays readable until the main thread has read it: wait for that before polling again.
        std::unique_lock lock(watch->mutex);
        watch->handled.wait(lock, [&] { return !watch->pending || watch->stop; });
        if (watch->stop) return;
    }
}

// Delivers an event from either source: the host calls it through the extension, PollFd's task
// calls it from OnMainThread. An fd that is no longer watched is ignored.
void IPlugCLAP::OnFd(int fd, std::uint32_t flags) {
    if (!OnMainThreadCheck("posix-fd-support.on_fd")) return;
    std::function<void(std::uint32_t)> fn;
    FdWatch* watch = nullptr;
    {
        std::lock_guard lock(fdMutex);
        for (const auto& w : fdWatches)
            if (w->fd == fd) {
                // Kept only for comparison after the callback; it is not followed, because the
                // callback may have destroyed the watch.
                watch = w.get();
                fn = w->onEvent;
            }
    }
    if (!fn) return;
    {
        // A posted event arrives here with uiLock already held by OnMainThread, so uiLock has to
        // be a lock that one thread can take twice. fdMutex is free at this point, as the callback
        // may call UnwatchFd.
        std::lock_guard ui(uiLock);
        fn(flags);
    }
    // fn may have ended the watch; only a watch still listed is told to go on.
    std::lock_guard lock(fdMutex);
    for (const auto& w : fdWatches)
        if (w.get() == watch && !w->byHost) {
            {
                std::lock_guard wl(w->mutex);
                w->pending = false;
            }
            w->handled.notify_all();
        }
}

bool IPlugCLAP::OpenEditor(unsigned long parentWindow) {
    return StartEditor(parentWindow);
}

void IPlugCLAP::CloseEditor() {
    StopEditor();
}

void IPlugCLAP::EditorLog(const std::string& line, bool error) {
    Log(error ? clap::severity::error : clap::severity::info, line);
}

// Any event on the editor's link leads to ReadEditor, errors included, so the flags are not passed
// on. editorFd is set only when the watch was accepted.
bool IPlugCLAP::WatchEditorFd(int fd) {
    if (!WatchFd(fd, [this](std::uint32_t) { ReadEditor(); })) return false;
    editorFd = fd;
    return true;
}

// May be called repeatedly: after the first time editorFd is -1 and nothing is left to unwatch.
void IPlugCLAP::UnwatchEditorFd() {
    if (editorFd >= 0) UnwatchFd(editorFd);
    editorFd = -1;
}

void IPlugCLAP::OnEditorEnded() {
    // The host destroys its side and may open the editor again, which starts a new program. A link
    // that ends in a fallback timer's tick tells it from the main thread, after the fd went back,
    // unless an editor opened again meanwhile.
    if (!OnMainThreadNow()) {
        PostToMainThread([this] { OnEditorEnded(); });
        return;
    }
    // The conditions are checked when the message is about to go out, not when the link ended: by
    // then the host may have destroyed its GUI or opened a new editor, and neither should be told
    // that it closed.
    if (guiCreated && !EditorRunning() && hostGui && hostGui->closed) hostGui->closed(host, true);
}

bool IPlugCLAP::ResizeEditorWindow(int width, int height) {
    // A size the host set stands: the page fits into it (and scrolls) rather than ask it back.
    if (hostSized) {
        Log(clap::severity::debug,
            "the host set the editor's size; " + editor::sizeText(width, height) + " is not asked for");
        return false;
    }
    // The host sizes its window first; the program's window follows.
    if (!EditorRunning() || !hostGui || !hostGui->requestResize) return false;
    if (!hostGui->requestResize(host, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)))
        return false;
    // Sent only after the host has agreed, so the editor's window does not outgrow the one that
    // contains it.
    SendEditorSize(width, height);
    return true;
}

} // namespace iplug
