/*
 * Adapts a plug-in built on IPlugEditorWrapper to a VST3 host, with one object serving as both
 * component and edit controller. In each block, process() turns the host's parameter queues and
 * events into MIDI messages sorted by sample offset, hands them to the plug-in, runs the audio in
 * doubles, and then sends out the MIDI queued meanwhile. initialize() and terminate() are counted,
 * and between them timers run on the host's run loop or on a thread. The editor belongs to one
 * view at a time; uiLock guards timers, run loop, state and handler changes, while the audio path
 * uses buffers reserved beforehand.
 */
#include "framework/vst3/plug_vst3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "framework/log.h"
#include "framework/utf16.h"
#include "framework/vst3/vst3_factory.h"
#include "framework/vst3/vst3_timer.h"
#include "framework/vst3/vst3_view.h"

namespace iplug {

using namespace vst3;

namespace {

// Every entry a host calls catches what the plug-in's code throws: nothing crosses the ABI.
template <class Fn> tresult guarded(Fn&& fn) {
    try {
        // fn's locks and buffers unwind before the catch is entered, so a throw while uiLock is
        // held still leaves it released when the host gets kInternalError.
        return fn();
    } catch (...) {
        return kInternalError;
    }
}

// A state larger than this is refused before anything is read into memory.
constexpr int64 kMaxStateBytes = int64{256} << 20;

// Splits a MIDI parameter id into channel and controller; getMidiControllerAssignment builds the
// same id the other way round. For example, kMidiParamBase + 2 * kMidiControllers + 7 gives
// channel 2 and controller 7. On false the two outputs are left as they were.
bool isMidiParam(ParamID id, int& channel, int& controller) {
    // Must come before the subtraction: ids are unsigned, so a smaller id would wrap round to a
    // huge one.
    if (id < IPlugVST3::kMidiParamBase) return false;
    const ParamID rel = id - IPlugVST3::kMidiParamBase;
    if (rel >= static_cast<ParamID>(IPlugVST3::kMidiChannels * IPlugVST3::kMidiControllers)) return false;
    channel = static_cast<int>(rel / IPlugVST3::kMidiControllers);
    controller = static_cast<int>(rel % IPlugVST3::kMidiControllers);
    return true;
}

// Scales 0..1 to a 7-bit MIDI value, rounding halves up: 0.5 gives 63.5 and so 64, 1.0 gives 127.
// Finite values outside the range are clamped, but lround has no defined result for a NaN, so
// process input is tested with isfinite first.
std::uint8_t to7(double normalized) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(normalized * 127.0), 0L, 127L));
}

} // namespace

IPlugVST3::IPlugVST3(const InstanceInfo& info, const Config& config)
    : IPlugEditorWrapper(info, config), midiParamValues(kMidiChannels * kMidiControllers) {
    // The reserved capacity is also the limit for each block: code that appends checks it first,
    // so the audio thread never reallocates. clear() keeps the capacity from block to block.
    blockMidi.reserve(kMaxBlockMidi);
    outMidi.reserve(kMaxBlockMidi);
    // Inputs start disconnected and wait for activateBus(); outputs count as connected from the
    // start.
    SetChannelConnections(ERoute::kInput, 0, NInChannels(), false);
    SetChannelConnections(ERoute::kOutput, 0, NOutChannels(), true);
}

// Also covers a host that never called terminate(): the handler and run loop references are given
// back here. After a full terminate() both pointers are null and those steps do nothing.
IPlugVST3::~IPlugVST3() {
    std::lock_guard<std::recursive_mutex> lock(uiLock);
    // The plug-in's own part is gone already: the editor ends without telling it.
    DropEditor();
    // Cleared without going through CloseEditor(), which would run the normal stop.
    editorView = nullptr;
    dropRunLoop();
    if (componentHandler) componentHandler->release();
    componentHandler = nullptr;
}

void IPlugVST3::Log(const std::string& line) {
    // The host has no log of its own for us: the line goes to the program's.
    LogLine(GetPluginName() + ": " + line);
}

// One switch for all MIDI input: it decides the event input bus, the extra MIDI parameters, the
// IMidiMapping interface and whether events are read.
bool IPlugVST3::midiIn() const {
    return GetConfig().plugDoesMidiIn;
}
bool IPlugVST3::midiOut() const {
    return GetConfig().plugDoesMidiOut;
}

// ---------------------------------------------------------------------------------------------
// Hooks

void IPlugVST3::BeginInformHostOfParamChange(int index) {
    // A parameter's index is also its VST3 id, as getParameterInfo() reports it. Without a
    // handler, or for an index with no parameter, the call does nothing.
    if (componentHandler && GetParam(index)) componentHandler->beginEdit(static_cast<ParamID>(index));
}

void IPlugVST3::InformHostOfParamChange(int index, double normalized) {
    // Takes the normalized value, as VST3 hosts expect. A user's gesture is framed by beginEdit
    // and endEdit, so the three hooks have to be called as a set.
    if (componentHandler && GetParam(index))
        componentHandler->performEdit(static_cast<ParamID>(index), normalized);
}

void IPlugVST3::EndInformHostOfParamChange(int index) {
    if (componentHandler && GetParam(index)) componentHandler->endEdit(static_cast<ParamID>(index));
}

// Queues a message for writeOutputEvents(), which runs at the end of the same block. False means
// it was not queued: either the caller is not on the processing thread during a block, or the
// block's list is full.
bool IPlugVST3::SendMidiMsg(const IMidiMsg& msg) {
    // Output events exist only inside a block; outMidi keeps its reserved room.
    // Only the thread inside process() may add: the list belongs to that block.
    if (processThread.load(std::memory_order_acquire) != std::this_thread::get_id()) return false;
    // Growing the vector here would allocate on the audio thread, so a full list refuses the
    // message instead.
    if (outMidi.size() >= outMidi.capacity()) return false;
    outMidi.push_back(msg);
    return true;
}

// The caller owns the timer, while the timers list holds a plain pointer to it. TimerGone() takes
// that pointer out again, so it has to run before the timer's memory goes.
std::unique_ptr<Timer> IPlugVST3::CreateTimer(Timer::Callback fn, int periodMs) {
    std::lock_guard<std::recursive_mutex> lock(uiLock);
    auto timer = std::make_unique<Vst3Timer>(
        *this,
        [this, fn = std::move(fn)] {
            // Lives for the whole callback, so it covers everything fn does.
            CurrentScope scope(this);
            if (fn) fn();
        },
        periodMs);
    timers.push_back(timer.get());
    // Before initialize() the timer is just listed, and initialize() starts it later. Afterwards
    // it starts at once, on the run loop if there is one and it accepts the timer, otherwise on a
    // thread.
    if (initialized > 0) {
        if (runLoop) timer->UseRunLoop(runLoop);
        if (!timer->OnRunLoop()) timer->UseThread();
    }
    return timer;
}

void IPlugVST3::TimerGone(Vst3Timer* timer) {
    std::lock_guard<std::recursive_mutex> lock(uiLock);
    timers.erase(std::remove(timers.begin(), timers.end(), timer), timers.end());
}

// Looks for a run loop on any host object given to it. The first one found is kept until
// dropRunLoop(), and later offers are ignored.
void IPlugVST3::OfferRunLoop(FUnknown* source) {
    if (!source) return;
    std::lock_guard<std::recursive_mutex> lock(uiLock);
    if (runLoop) return;
    void* found = nullptr;
    if (source->queryInterface(IRunLoop::iid.bytes, &found) != kResultOk || !found) return;
    // queryInterface has already added a reference; it is kept along with the pointer and released
    // in dropRunLoop().
    runLoop = static_cast<IRunLoop*>(found);
    // Timers that started on a thread because no run loop was known are offered this one now.
    if (initialized > 0)
        for (Vst3Timer* t : timers) t->UseRunLoop(runLoop);
}

// Takes no lock itself: the destructor and terminate() call it with uiLock held.
void IPlugVST3::dropRunLoop() {
    // Timers are parked first, while the loop they may be registered with is still referenced.
    // After the release it may no longer exist.
    for (Vst3Timer* t : timers) t->Park();
    if (runLoop) runLoop->release();
    runLoop = nullptr;
}

// Asks the host to resize its window and tells the editor only once the host has agreed, so a
// refusal leaves the editor at its old size.
bool IPlugVST3::ResizeEditorWindow(int width, int height) {
    std::lock_guard<std::recursive_mutex> lock(uiLock);
    if (!EditorRunning() || !editorView || !editorView->Frame()) return false;
    ViewRect r{0, 0, width, height};
    // The host may call back into the plug-in on this thread before resizeView returns; uiLock is
    // recursive, so such a call can take it again.
    if (editorView->Frame()->resizeView(editorView, &r) != kResultOk) return false;
    SendEditorSize(width, height);
    return true;
}

void IPlugVST3::EditorLog(const std::string& line, bool) {
    Log("IPlugVST3: " + line);
}

bool IPlugVST3::WatchEditorFd(int fd) {
    // Needs a view to do the watching, which is why OpenEditor() sets editorView before it starts
    // the editor.
    if (!editorView) return false;
    editorView->Watch(fd);
    return true;
}

void IPlugVST3::UnwatchEditorFd() {
    if (editorView) editorView->Unwatch();
}

bool IPlugVST3::OpenEditor(unsigned long parentWindow, Vst3View& v) {
    // One editor, in the view it was opened for: another view never takes it away.
    if (editorView && editorView != &v) return false;
    // Opening the same view again restarts its editor instead of running a second one beside it.
    CloseEditor();
    editorView = &v;
    if (StartEditor(parentWindow)) return true;
    // After a failed start the slot must be free again, or createView() and other views would be
    // refused from then on.
    editorView = nullptr;
    return false;
}

void IPlugVST3::CloseEditorOf(const Vst3View& v) {
    // A view that does not hold the editor can close without ending the one shown elsewhere.
    if (editorView == &v) CloseEditor();
}

void IPlugVST3::CloseEditor() {
    // Stopping comes before the pointer is cleared, since UnwatchEditorFd() needs editorView to
    // reach the view.
    StopEditor();
    editorView = nullptr;
}

bool IPlugVST3::EditorReadable() {
    return ReadEditor();
}

void IPlugVST3::EditorSizeFromHost(int width, int height) {
    SetEditorSizeFromHost(width, height);
    // Sends the size as read back after storing, not the host's raw numbers, so the editor gets
    // what the plug-in now holds.
    SendEditorSize(GetEditorWidth(), GetEditorHeight());
}

void IPlugVST3::ViewGone(Vst3View* gone) {
    std::lock_guard<std::recursive_mutex> lock(uiLock);
    // Several views can exist before one opens the editor, and view remembers just the newest. The
    // end of an older one must not clear it.
    if (view == gone) view = nullptr;
}

// ---------------------------------------------------------------------------------------------
// FUnknown

tresult IPlugVST3::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // Component and controller both derive from FUnknown and IPluginBase, so a direct cast would
    // be ambiguous. Going through IComponent each time also gives the host one stable pointer as
    // the object's identity.
    if (uidEqual(iid, FUnknown::iid) || uidEqual(iid, vst3::IPluginBase::iid) ||
        uidEqual(iid, IComponent::iid))
        *obj = static_cast<IComponent*>(this);
    else if (uidEqual(iid, IAudioProcessor::iid))
        *obj = static_cast<IAudioProcessor*>(this);
    else if (uidEqual(iid, IProcessContextRequirements::iid))
        *obj = static_cast<IProcessContextRequirements*>(this);
    else if (uidEqual(iid, IEditController::iid))
        *obj = static_cast<IEditController*>(this);
    else if (uidEqual(iid, IConnectionPoint::iid))
        *obj = static_cast<IConnectionPoint*>(this);
    else if (uidEqual(iid, IMidiMapping::iid) && midiIn())
        *obj = static_cast<IMidiMapping*>(this);
    if (!*obj) return kNoInterface;
    // The pointer handed out carries its own reference, which the host must release. All
    // interfaces share the one count.
    addRef();
    return kResultOk;
}

uint32 IPlugVST3::addRef() {
    return ++refs;
}

uint32 IPlugVST3::release() {
    return releaseReference(this, refs);
}

// ---------------------------------------------------------------------------------------------
// IPluginBase

tresult IPlugVST3::initialize(FUnknown* context) {
    return guarded([&] {
        std::lock_guard<std::recursive_mutex> lock(uiLock);
        // Hosts that see one object for component and controller may initialize it twice.
        if (initialized++ > 0) return kResultOk;
        std::string hostName;
        if (context) {
            void* found = nullptr;
            if (context->queryInterface(IHostApplication::iid.bytes, &found) == kResultOk && found) {
                auto* app = static_cast<IHostApplication*>(found);
                String128 name{};
                // The limit of 128 units is the size of the array, so a host name that fills it
                // without a closing NUL is not read past its end.
                if (app->getName(name) == kResultOk) hostName = Utf16ToUtf8(name, 128);
                app->release();
            }
            // Runs with the count already raised, so a run loop found here reaches the waiting
            // timers at once.
            OfferRunLoop(context);
        }
        // Settles the timers made before initialize(): whatever is not on a run loop by now gets a
        // thread.
        for (Vst3Timer* t : timers) {
            if (runLoop) t->UseRunLoop(runLoop);
            if (!t->OnRunLoop()) t->UseThread();
        }
        // Comes last, when timers and run loop are in place. The name stays empty if the host gave
        // no context or no name.
        SetHost(hostName);
        return kResultOk;
    });
}

tresult IPlugVST3::terminate() {
    return guarded([&] {
        std::lock_guard<std::recursive_mutex> lock(uiLock);
        if (initialized == 0) return kResultOk;
        // Two initialize() calls need two terminate() calls: the first takes the count from 2 to 1
        // and changes nothing, the second takes it to 0 and closes down. A surplus call has
        // already returned above with success.
        if (--initialized > 0) return kResultOk;
        CloseEditor();
        if (componentHandler) componentHandler->release();
        // Cleared after the release so that the parameter hooks stop calling the host and the
        // destructor does not release it again.
        componentHandler = nullptr;
        // No ticks once the host is done with the plug-in; its run loop may end with the session.
        dropRunLoop();
        return kResultOk;
    });
}

// ---------------------------------------------------------------------------------------------
// IComponent

tresult IPlugVST3::getControllerClassId(TUID) {
    return kNotImplemented;
}

tresult IPlugVST3::setIoMode(IoMode) {
    return kResultOk;
}

// There is at most one bus for each type and direction. A direction without channels or without
// MIDI has none, and unknown media types count as zero.
int32 IPlugVST3::getBusCount(MediaType type, BusDirection dir) {
    if (type == kAudio) return (dir == vst3::kInput ? NInChannels() : NOutChannels()) > 0 ? 1 : 0;
    if (type == kEvent) return (dir == vst3::kInput ? midiIn() : midiOut()) ? 1 : 0;
    return 0;
}

tresult IPlugVST3::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
    // The count is 0 or 1, so the second test is what refuses index 0 on a bus that does not
    // exist. It also refuses unknown media types, which leaves just events for the else branch
    // below.
    if (index != 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
    std::memset(&bus, 0, sizeof bus);
    bus.mediaType = type;
    bus.direction = dir;
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    const char* name = "";
    if (type == kAudio) {
        bus.channelCount = dir == vst3::kInput ? NInChannels() : NOutChannels();
        name = dir == vst3::kInput ? "Input" : "Output";
    } else {
        bus.channelCount = kMidiChannels;
        name = dir == vst3::kInput ? "MIDI Input" : "MIDI Output";
    }
    copyText(bus.name, 128, name);
    return kResultOk;
}

tresult IPlugVST3::getRoutingInfo(RoutingInfo&, RoutingInfo&) {
    return kNotImplemented;
}

tresult IPlugVST3::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    if (index != 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
    if (type == kAudio) {
        const int n = dir == vst3::kInput ? NInChannels() : NOutChannels();
        // Switches all channels of the direction together. Event buses have nothing to connect, so
        // activating one simply succeeds.
        SetChannelConnections(dir == vst3::kInput ? ERoute::kInput : ERoute::kOutput, 0, n, state != 0);
    }
    return kResultOk;
}

tresult IPlugVST3::setActive(TBool) {
    return kResultOk;
}

tresult IPlugVST3::componentGetState(IBStream* stream) {
    if (!stream) return kInvalidArgument;
    return guarded([&] {
        IByteChunk chunk;
        {
            std::lock_guard<std::recursive_mutex> lock(uiLock);
            // The lock covers the snapshot alone; the stream is host code and is written after the
            // lock is released.
            if (!SerializeState(chunk)) return kResultFalse;
        }
        int32 written = 0;
        const tresult r = stream->write(chunk.GetData(), chunk.Size(), &written);
        // A short write counts as failure, because a cut-off state could not be loaded again.
        return r == kResultOk && written == chunk.Size() ? kResultOk : kResultFalse;
    });
}

// Collects the whole stream first and takes uiLock only to apply it, so slow host reads do not
// hold up the editor or timers.
tresult IPlugVST3::componentSetState(IBStream* stream) {
    if (!stream) return kInvalidArgument;
    return guarded([&] {
        std::vector<std::uint8_t> bytes;
        std::uint8_t buffer[8192];
        for (;;) {
            int32 got = 0;
            // A read of zero bytes or a failed one ends the loop, and what has arrived so far goes
            // to UnserializeState() to accept or refuse.
            if (stream->read(buffer, sizeof buffer, &got) != kResultOk || got <= 0) break;
            if (got > static_cast<int32>(sizeof buffer)) return kResultFalse; // a host that overran us
            // Tested before the bytes are added, so the vector never holds more than the limit of
            // 268435456 bytes. The sum is done in 64 bits and cannot overflow.
            if (static_cast<int64>(bytes.size()) + got > kMaxStateBytes) return kResultFalse;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        IByteChunk chunk(std::move(bytes));
        std::lock_guard<std::recursive_mutex> lock(uiLock);
        // A negative result means the state was refused; otherwise it is a position in the chunk.
        return UnserializeState(chunk, 0) >= 0 ? kResultOk : kResultFalse;
    });
}

// The controller calls leave the stream alone: component and controller are the same object, so
// componentSetState() already serves both.
tresult IPlugVST3::controllerGetState(IBStream*) {
    return kResultOk;
}
tresult IPlugVST3::controllerSetState(IBStream*) {
    return kResultOk;
}
tresult IPlugVST3::setComponentState(IBStream*) {
    return kResultOk;
}

// ---------------------------------------------------------------------------------------------
// IAudioProcessor

tresult IPlugVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                      int32 numOuts) {
    // A null array is acceptable only together with a count of zero.
    if (numIns < 0 || numOuts < 0 || (numIns && !inputs) || (numOuts && !outputs)) return kInvalidArgument;
    const int32 wantIns = getBusCount(kAudio, kInput), wantOuts = getBusCount(kAudio, kOutput);
    if (numIns != wantIns || numOuts != wantOuts) return kResultFalse;
    // Each set bit of an arrangement stands for one speaker, so counting bits gives the channels:
    // 0x3 has two and fits a stereo plug-in. Which speakers they are is not checked.
    for (int32 i = 0; i < numIns; ++i)
        if (static_cast<int>(__builtin_popcountll(inputs[i])) != NInChannels()) return kResultFalse;
    for (int32 i = 0; i < numOuts; ++i)
        if (static_cast<int>(__builtin_popcountll(outputs[i])) != NOutChannels()) return kResultFalse;
    return kResultOk;
}

tresult IPlugVST3::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    if (index != 0 || index >= getBusCount(kAudio, dir)) return kInvalidArgument;
    const int n = dir == vst3::kInput ? NInChannels() : NOutChannels();
    // Sets the lowest n bits: 2 channels give (1 << 2) - 1 = 0x3, and 6 give 0x3F. Shifting a
    // 64-bit value by 64 is undefined, so 64 channels or more take the all-ones value.
    arr = n >= 64 ? ~SpeakerArrangement{0} : (SpeakerArrangement{1} << n) - 1;
    return kResultOk;
}

tresult IPlugVST3::canProcessSampleSize(int32 size) {
    return size == kSample32 || size == kSample64 ? kResultOk : kResultFalse;
}

uint32 IPlugVST3::getLatencySamples() {
    // A negative latency cast to unsigned would come out as a huge delay, hence the floor at zero.
    return static_cast<uint32>(std::max(0, GetLatency()));
}

uint32 IPlugVST3::getTailSamples() {
    return 0;
}

// Has to succeed before audio is processed: process() indexes scratch, inPtrs and outPtrs by
// channel without checking their sizes.
tresult IPlugVST3::setupProcessing(ProcessSetup& setup) {
    return guarded([&] {
        // Written as a negated comparison so that a NaN sample rate is refused too. The block
        // limit is 1048576 samples, or 8 MiB of doubles per channel.
        if (setup.maxSamplesPerBlock <= 0 || setup.maxSamplesPerBlock > (1 << 20) || !(setup.sampleRate > 0))
            return kInvalidArgument;
        if (canProcessSampleSize(setup.symbolicSampleSize) != kResultOk) return kResultFalse;
        sampleSize = setup.symbolicSampleSize;
        maxBlock = setup.maxSamplesPerBlock;
        SetSampleRate(setup.sampleRate);
        SetBlockSize(maxBlock);
        // The plug-in works in doubles; 32-bit hosts get converted buffers, made here, not per block.
        scratch.assign(static_cast<std::size_t>(NInChannels() + NOutChannels()),
                       std::vector<double>(static_cast<std::size_t>(maxBlock)));
        inPtrs.assign(static_cast<std::size_t>(NInChannels()), nullptr);
        outPtrs.assign(static_cast<std::size_t>(NOutChannels()), nullptr);
        return kResultOk;
    });
}

tresult IPlugVST3::setProcessing(TBool state) {
    processing = state != 0;
    return kResultOk;
}

// Sorts the host's queues into two kinds: MIDI parameters become messages in blockMidi, and the
// plug-in's own parameters are set directly. Runs on the audio thread at the start of process().
void IPlugVST3::readParameterChanges(IParameterChanges* changes) {
    if (!changes) return;
    const int32 n = changes->getParameterCount();
    for (int32 i = 0; i < n; ++i) {
        IParamValueQueue* q = changes->getParameterData(i);
        if (!q) continue;
        const ParamID id = q->getParameterId();
        const int32 points = q->getPointCount();
        int channel = 0, controller = 0;
        if (isMidiParam(id, channel, controller)) {
            if (!midiIn()) continue;
            // Every point is a MIDI message of its own.
            for (int32 k = 0; k < points && blockMidi.size() < blockMidi.capacity(); ++k) {
                int32 offset = 0;
                ParamValue v = 0;
                // Non-finite values go before the clamp, since std::clamp passes a NaN through.
                if (q->getPoint(k, offset, v) != kResultOk || !std::isfinite(v)) continue;
                v = std::clamp(v, 0.0, 1.0);
                // Kept so that getParamNormalized() can answer from another thread. Each value
                // stands alone, so relaxed order is enough.
                midiParamValues[id - kMidiParamBase].store(static_cast<float>(v), std::memory_order_relaxed);
                const auto ch = static_cast<std::uint8_t>(channel);
                if (controller < 128) {
                    blockMidi.emplace_back(offset, 0xB0 | ch, static_cast<std::uint8_t>(controller), to7(v));
                } else if (controller == kCtrlAfterTouch) {
                    // Channel pressure and program change carry a single data byte; the second
                    // stays 0.
                    blockMidi.emplace_back(offset, 0xD0 | ch, to7(v), 0);
                } else if (controller == kCtrlPitchBend) {
                    // Pitch bend has 14 bits, sent low 7 bits first. The centre 0.5 gives 8191.5,
                    // rounded to 8192, which splits into 0 and 64.
                    const long bend = std::clamp(std::lround(v * 16383.0), 0L, 16383L);
                    blockMidi.emplace_back(offset, 0xE0 | ch, static_cast<std::uint8_t>(bend & 0x7F),
                                           static_cast<std::uint8_t>(bend >> 7));
                } else {
                    blockMidi.emplace_back(offset, 0xC0 | ch, to7(v), 0);
                }
            }
            continue;
        }
        // Ids that belong to neither kind are skipped; this test also makes the cast to int below
        // fit.
        if (id >= static_cast<ParamID>(NParams()) || points <= 0) continue;
        // The block's last point is the value the plug-in keeps.
        int32 offset = 0;
        ParamValue v = 0;
        if (q->getPoint(points - 1, offset, v) != kResultOk || !std::isfinite(v)) continue;
        IParam* p = GetParam(static_cast<int>(id));
        // The new value is first put through the parameter's own mapping and back, so a value that
        // maps to the current setting is not reported as a change.
        if (p->GetNormalized() == p->ToNormalized(p->FromNormalized(v))) continue;
        SetParameterFromHost(static_cast<int>(id), v, offset);
    }
}

// Fills whatever room readParameterChanges() left in blockMidi; once it is full the remaining
// events are dropped.
void IPlugVST3::readEvents(IEventList* events) {
    if (!events || !midiIn()) return;
    const int32 n = events->getEventCount();
    for (int32 i = 0; i < n && blockMidi.size() < blockMidi.capacity(); ++i) {
        Event e{};
        if (events->getEvent(i, e) != kResultOk) continue;
        switch (e.type) {
        case Event::kNoteOnEvent: {
            // Keeps the low four bits, as the channel shares its byte with the status: channel 3
            // makes 0x93.
            const auto ch = static_cast<std::uint8_t>(e.noteOn.channel & 0x0F);
            const auto vel = static_cast<std::uint8_t>(
                std::clamp(std::lround(static_cast<double>(e.noteOn.velocity) * 127.0), 0L, 127L));
            blockMidi.emplace_back(e.sampleOffset, 0x90 | ch,
                                   static_cast<std::uint8_t>(e.noteOn.pitch & 0x7F), vel);
            break;
        }
        case Event::kNoteOffEvent: {
            const auto ch = static_cast<std::uint8_t>(e.noteOff.channel & 0x0F);
            const auto vel = static_cast<std::uint8_t>(
                std::clamp(std::lround(static_cast<double>(e.noteOff.velocity) * 127.0), 0L, 127L));
            blockMidi.emplace_back(e.sampleOffset, 0x80 | ch,
                                   static_cast<std::uint8_t>(e.noteOff.pitch & 0x7F), vel);
            break;
        }
        case Event::kPolyPressureEvent: {
            const auto ch = static_cast<std::uint8_t>(e.polyPressure.channel & 0x0F);
            blockMidi.emplace_back(e.sampleOffset, 0xA0 | ch,
                                   static_cast<std::uint8_t>(e.polyPressure.pitch & 0x7F),
                                   to7(e.polyPressure.pressure));
            break;
        }
        default:
            break; // system exclusive and expression events are not passed on
        }
    }
}

// Translates the block's outgoing messages back into VST3 events. Each keeps its own sample offset
// and goes out in the order in which it was queued.
void IPlugVST3::writeOutputEvents(IEventList* events) {
    if (!events || !midiOut()) return;
    for (const IMidiMsg& m : outMidi) {
        Event e{};
        e.busIndex = 0;
        e.sampleOffset = m.offset;
        e.flags = Event::kIsLive;
        const auto ch = static_cast<int16>(m.Channel());
        switch (m.StatusMsg()) {
        case 0x9:
        case 0x8:
            // In MIDI a note-on with velocity 0 means note-off, so it goes out as one. A velocity
            // of 100 becomes 100 / 127, about 0.787.
            if (m.StatusMsg() == 0x9 && m.data2 > 0) {
                e.type = Event::kNoteOnEvent;
                e.noteOn = {ch, static_cast<int16>(m.data1 & 0x7F), 0.f, (m.data2 & 0x7F) / 127.f, 0, -1};
            } else {
                e.type = Event::kNoteOffEvent;
                // The two note structures order their fields differently: velocity is third here
                // but fourth in noteOn, after the tuning. The -1 marks an event without a note id.
                e.noteOff = {ch, static_cast<int16>(m.data1 & 0x7F), (m.data2 & 0x7F) / 127.f, -1, 0.f};
            }
            break;
        case 0xA:
            e.type = Event::kPolyPressureEvent;
            e.polyPressure = {ch, static_cast<int16>(m.data1 & 0x7F), (m.data2 & 0x7F) / 127.f, -1};
            break;
        case 0xB:
        case 0xC:
        case 0xD:
        case 0xE: {
            // VST3 has a single event type for these four messages. Program change, pressure and
            // pitch bend use controller numbers above the ordinary 0 to 127.
            e.type = Event::kLegacyMIDICCOutEvent;
            const int kind = m.StatusMsg();
            e.midiCCOut.channel = static_cast<int8>(ch);
            if (kind == 0xB) {
                e.midiCCOut.controlNumber = m.data1 & 0x7F;
                e.midiCCOut.value = static_cast<int8>(m.data2 & 0x7F);
            } else if (kind == 0xC) {
                e.midiCCOut.controlNumber = static_cast<uint8>(kCtrlProgramChange);
                e.midiCCOut.value = static_cast<int8>(m.data1 & 0x7F);
            } else if (kind == 0xD) {
                e.midiCCOut.controlNumber = static_cast<uint8>(kCtrlAfterTouch);
                e.midiCCOut.value = static_cast<int8>(m.data1 & 0x7F);
            } else {
                e.midiCCOut.controlNumber = static_cast<uint8>(kCtrlPitchBend);
                // Low 7 bits first, then the high 7, matching the split in readParameterChanges().
                e.midiCCOut.value = static_cast<int8>(m.data1 & 0x7F);
                e.midiCCOut.value2 = static_cast<int8>(m.data2 & 0x7F);
            }
            break;
        }
        default:
            // Skips addEvent() below, so system messages never reach the host half filled in.
            continue;
        }
        events->addEvent(e);
    }
}

// Exactly the context fields that process() reads; keep the two together.
uint32 IPlugVST3::getProcessContextRequirements() {
    return IProcessContextRequirements::kNeedTransportState | IProcessContextRequirements::kNeedTempo |
           IProcessContextRequirements::kNeedProjectTimeMusic |
           IProcessContextRequirements::kNeedTimeSignature;
}

tresult IPlugVST3::process(ProcessData& data) {
    return guarded([&] {
        // Both lists belong to one block; leftovers would be played or sent a second time.
        blockMidi.clear();
        outMidi.clear();
        readParameterChanges(data.inputParameterChanges);

        if (const ProcessContext* ctx = data.processContext) {
            // Starts from the previous block's values, so a tempo, position or time signature that
            // the host does not mark as valid keeps its last setting.
            ITimeInfo t = GetTimeInfo();
            t.transportIsRunning = (ctx->state & ProcessContext::kPlaying) != 0;
            t.transportLoopEnabled = (ctx->state & ProcessContext::kCycleActive) != 0;
            t.samplePos = static_cast<double>(ctx->projectTimeSamples);
            if ((ctx->state & ProcessContext::kTempoValid) && ctx->tempo > 0) t.tempo = ctx->tempo;
            if (ctx->state & ProcessContext::kProjectTimeMusicValid) t.ppqPos = ctx->projectTimeMusic;
            if ((ctx->state & ProcessContext::kTimeSigValid) && ctx->timeSigNumerator > 0 &&
                ctx->timeSigDenominator > 0) {
                t.numerator = ctx->timeSigNumerator;
                t.denominator = ctx->timeSigDenominator;
            }
            // Set before MIDI and audio are handed over, so the plug-in sees this block's time in
            // both.
            SetTimeInfo(t);
        }

        // Read after the parameter changes on purpose: the sort is stable, so at equal offsets a
        // controller stays ahead of a note. Controllers at 0 and 64 with notes at 0 and 64 come
        // out as controller, note, controller, note.
        readEvents(data.inputEvents);
        // Controllers and notes in the order of their sample offsets (insertion sort: stable, no
        // allocation on the audio thread).
        for (std::size_t i = 1; i < blockMidi.size(); ++i)
            for (std::size_t k = i; k > 0 && blockMidi[k - 1].offset > blockMidi[k].offset; --k)
                std::swap(blockMidi[k - 1], blockMidi[k]);

        // From here until the reset below, SendMidiMsg() accepts messages from this thread, both
        // while MIDI is handled and while audio is made.
        processThread.store(std::this_thread::get_id(), std::memory_order_release);
        for (const IMidiMsg& m : blockMidi) ProcessHostMidi(m);

        const int frames = data.numSamples;
        // The buffers in scratch hold maxBlock samples, so a longer block must not get in here:
        // after a setup for 512, a block of 1024 takes the silent branch.
        if (frames > 0 && frames <= maxBlock && data.numOutputs > 0 && data.outputs) {
            const int nOut = std::min(NOutChannels(), data.outputs[0].numChannels);
            const bool is64 = data.symbolicSampleSize == kSample64;
            // Runs over the plug-in's channels, not the host's. Outputs that the host has no
            // channel for get a null pointer, so ProcessBuffers() must cope with those.
            for (int c = 0; c < NOutChannels(); ++c) {
                double* target = nullptr;
                if (c < nOut) {
                    // 64-bit hosts have the plug-in write straight into their buffers; for 32-bit
                    // hosts it writes to scratch, behind the input entries.
                    target = is64 ? (data.outputs[0].channelBuffers64 ? data.outputs[0].channelBuffers64[c]
                                                                      : nullptr)
                                  : scratch[static_cast<std::size_t>(NInChannels() + c)].data();
                }
                outPtrs[static_cast<std::size_t>(c)] = target;
            }
            for (int c = 0; c < NInChannels(); ++c) {
                double* source = scratch[static_cast<std::size_t>(c)].data();
                if (data.numInputs > 0 && data.inputs && c < data.inputs[0].numChannels) {
                    if (is64 && data.inputs[0].channelBuffers64) {
                        source = data.inputs[0].channelBuffers64[c];
                    } else if (!is64 && data.inputs[0].channelBuffers32 &&
                               data.inputs[0].channelBuffers32[c]) {
                        const float* in = data.inputs[0].channelBuffers32[c];
                        // All inputs are widened into scratch before any output is written, so a
                        // 32-bit host may pass the same buffers for input and output.
                        for (int f = 0; f < frames; ++f) source[f] = in[f];
                    }
                }
                inPtrs[static_cast<std::size_t>(c)] = source;
            }
            ProcessBuffers(inPtrs.data(), outPtrs.data(), frames);
            if (!is64 && data.outputs[0].channelBuffers32) {
                for (int c = 0; c < nOut; ++c) {
                    float* out = data.outputs[0].channelBuffers32[c];
                    const double* from = outPtrs[static_cast<std::size_t>(c)];
                    // Channels without a host buffer are passed over.
                    if (!out || !from) continue;
                    for (int f = 0; f < frames; ++f) out[f] = static_cast<float>(from[f]);
                }
            }
            // Tells the host to treat no channel as silent; the samples are not examined for it.
            data.outputs[0].silenceFlags = 0;
        } else {
            // A block without buffers, or larger than announced, still brings time information; its
            // outputs are silent.
            if (frames > 0 && data.numOutputs > 0 && data.outputs) {
                const AudioBusBuffers& bus = data.outputs[0];
                // Goes by the host's own channel count, which may differ from the plug-in's.
                for (int32 c = 0; c < bus.numChannels; ++c) {
                    if (data.symbolicSampleSize == kSample64 && bus.channelBuffers64 &&
                        bus.channelBuffers64[c])
                        std::fill(bus.channelBuffers64[c], bus.channelBuffers64[c] + frames, 0.0);
                    else if (data.symbolicSampleSize == kSample32 && bus.channelBuffers32 &&
                             bus.channelBuffers32[c])
                        std::fill(bus.channelBuffers32[c], bus.channelBuffers32[c] + frames, 0.f);
                }
            }
            ProcessBuffers(nullptr, nullptr, 0);
        }
        // A default id matches no running thread, so SendMidiMsg() refuses again and outMidi stays
        // unchanged while it is sent below.
        processThread.store(std::thread::id(), std::memory_order_release);
        writeOutputEvents(data.outputEvents);
        return kResultOk;
    });
}

// ---------------------------------------------------------------------------------------------
// IEditController

int32 IPlugVST3::getParameterCount() {
    // The MIDI parameters follow the plug-in's own in the index range, and exist just for plug-ins
    // that take MIDI.
    return NParams() + (midiIn() ? kMidiChannels * kMidiControllers : 0);
}

// Indexes run without gaps, but ids do not: the plug-in's parameters use their index as id, while
// MIDI parameters start at kMidiParamBase.
tresult IPlugVST3::getParameterInfo(int32 index, ParameterInfo& info) {
    return guarded([&] {
        if (index < 0 || index >= getParameterCount()) return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.unitId = 0;
        if (index < NParams()) {
            const IParam* p = GetParam(index);
            info.id = static_cast<ParamID>(index);
            copyText(info.title, 128, p->GetName());
            copyText(info.shortTitle, 128, p->GetName());
            copyText(info.units, 128, p->GetLabel());
            info.stepCount = p->NSteps();
            info.defaultNormalizedValue = p->GetDefault(true);
            info.flags = p->GetCanAutomate() ? ParameterInfo::kCanAutomate : 0;
            if (p->Type() == IParam::kTypeEnum || p->Type() == IParam::kTypeBool)
                info.flags |= ParameterInfo::kIsList;
            return kResultOk;
        }
        // Lays the channels out one after another. With 10 plug-in parameters, index 17 gives rel
        // 7, so channel 0 and controller 7, titled "MIDI CC 7|1" as titles count channels from 1.
        const int rel = index - NParams();
        const int channel = rel / kMidiControllers, controller = rel % kMidiControllers;
        info.id = kMidiParamBase + static_cast<ParamID>(rel);
        char title[48];
        if (controller < 128)
            std::snprintf(title, sizeof title, "MIDI CC %d|%d", controller, channel + 1);
        else
            std::snprintf(title, sizeof title, "%s|%d",
                          controller == kCtrlAfterTouch  ? "Channel Pressure"
                          : controller == kCtrlPitchBend ? "Pitch Bend"
                                                         : "Program Change",
                          channel + 1);
        copyText(info.title, 128, title);
        // 127 steps make 128 values, one for each 7-bit number; 0 means continuous, for the finer
        // pitch bend. Its default of 0.5 is the centre position.
        info.stepCount = controller == kCtrlPitchBend ? 0 : 127;
        info.defaultNormalizedValue = controller == kCtrlPitchBend ? 0.5 : 0.0;
        // Hidden from the user, since these exist only to carry controllers from the host.
        info.flags = ParameterInfo::kIsHidden;
        return kResultOk;
    });
}

tresult IPlugVST3::getParamStringByValue(ParamID id, ParamValue v, String128 string) {
    return guarded([&] {
        if (!string) return kInvalidArgument;
        const IParam* p = id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
        std::string text;
        if (p) {
            text = p->GetDisplay(p->FromNormalized(v));
        } else {
            int channel = 0, controller = 0;
            if (!isMidiParam(id, channel, controller)) return kInvalidArgument;
            // Shows the number that would be sent as MIDI: 0.5 reads as 64 for a controller and as
            // 8192 for pitch bend.
            text = std::to_string(controller == kCtrlPitchBend ? std::lround(v * 16383.0) : to7(v));
        }
        copyText(string, 128, text);
        return kResultOk;
    });
}

tresult IPlugVST3::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    return guarded([&] {
        // The id is compared unsigned before the cast to int, so a large one cannot turn into a
        // negative index.
        const IParam* p = id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
        // MIDI parameters are not parsed from text and end here as well.
        if (!p || !string) return kInvalidArgument;
        double plain = 0;
        if (!p->ValueFromDisplay(Utf16ToUtf8(string, 128), plain)) return kResultFalse;
        valueNormalized = p->ToNormalized(plain);
        return kResultOk;
    });
}

ParamValue IPlugVST3::normalizedParamToPlain(ParamID id, ParamValue v) {
    const IParam* p = id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
    // MIDI parameters have no plain range of their own, so their values pass through unchanged, as
    // do those of unknown ids.
    return p ? p->FromNormalized(v) : v;
}

ParamValue IPlugVST3::plainParamToNormalized(ParamID id, ParamValue plain) {
    const IParam* p = id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
    return p ? p->ToNormalized(plain) : plain;
}

// Looks among the plug-in's parameters first, then the stored MIDI values; an unknown id reads as
// 0.
ParamValue IPlugVST3::getParamNormalized(ParamID id) {
    if (const IParam* p = id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr)
        return p->GetNormalized();
    int channel = 0, controller = 0;
    if (isMidiParam(id, channel, controller))
        return midiParamValues[id - kMidiParamBase].load(std::memory_order_relaxed);
    return 0;
}

tresult IPlugVST3::setParamNormalized(ParamID id, ParamValue v) {
    return guarded([&] {
        if (!std::isfinite(v)) return kInvalidArgument;
        IParam* p = id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
        if (!p) {
            int channel = 0, controller = 0;
            if (!isMidiParam(id, channel, controller)) return kInvalidArgument;
            // Only remembers the value. MIDI messages come from process() alone, so nothing is
            // sent to the plug-in here.
            midiParamValues[id - kMidiParamBase].store(static_cast<float>(std::clamp(v, 0.0, 1.0)));
            return kResultOk;
        }
        // The host echoing a value the plug-in already holds is no change.
        if (p->GetNormalized() != p->ToNormalized(p->FromNormalized(v)))
            SetParameterFromHost(static_cast<int>(id), v);
        return kResultOk;
    });
}

tresult IPlugVST3::setComponentHandler(IComponentHandler* handler) {
    std::lock_guard<std::recursive_mutex> lock(uiLock);
    if (handler == componentHandler) return kResultOk;
    // The new handler is referenced before the old one is released, and the early return above
    // keeps a repeated call from adding a second reference.
    if (handler) handler->addRef();
    if (componentHandler) componentHandler->release();
    componentHandler = handler;
    return kResultOk;
}

IPlugView* IPlugVST3::createView(FIDString name) {
    // guarded() returns result codes, so this entry has its own catch and reports failure as a
    // null view.
    try {
        // A missing name is taken as a request for the editor.
        if (name && std::strcmp(name, kEditorView) != 0) return nullptr;
        if (!GetConfig().plugHasUI) return nullptr;
        std::lock_guard<std::recursive_mutex> lock(uiLock);
        // While a view shows the editor, the host gets no second one.
        if (editorView) return nullptr;
        if (!EditorAvailable()) {
            Log("IPlugVST3: no editor: the editor program is missing at " + EditorProgramPath());
            return nullptr;
        }
        auto* made = new Vst3View(*this);
        // A plain pointer that adds no reference; ViewGone() clears it when the view ends.
        view = made;
        return made;
    } catch (...) {
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// IConnectionPoint, IMidiMapping

tresult IPlugVST3::connect(IConnectionPoint* other) {
    // The peer is not kept: both halves are this one object and need no messages between them.
    return other ? kResultOk : kInvalidArgument;
}
tresult IPlugVST3::disconnect(IConnectionPoint* other) {
    return other ? kResultOk : kInvalidArgument;
}
tresult IPlugVST3::notify(IMessage* message) {
    return message ? kResultFalse : kInvalidArgument;
}

// Tells the host which parameter stands for a controller, so that controller input arrives in
// process() as changes of that parameter. Just bus 0 exists; for anything out of range id is left
// untouched.
tresult IPlugVST3::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber controller,
                                               ParamID& id) {
    if (!midiIn() || busIndex != 0 || channel < 0 || channel >= kMidiChannels || controller < 0 ||
        controller >= kMidiControllers)
        return kResultFalse;
    id = kMidiParamBase + static_cast<ParamID>(channel * kMidiControllers + controller);
    return kResultOk;
}

} // namespace iplug
