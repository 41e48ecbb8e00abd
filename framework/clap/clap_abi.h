/*
 * Lays out the records and constants through which a CLAP host and this plug-in call each other. A
 * host starts at PluginEntry, asks it for the PluginFactory and gets a Plugin record whose
 * function pointers drive the instance's life and processing. Optional features are tables of
 * function pointers that either side looks up by a string id through getExtension. Audio,
 * transport and events travel together in Process, where an event begins with an EventHeader that
 * tells its type and size. The other side reads these records by offset, so field order, field
 * types and constant values must stay as they are.
 */
#pragma once
// The part of the CLAP 1.2 C ABI that our module exports or calls, declared here by hand: field
// order and types are what hosts expect on x86-64 Linux, the names are ours. Every record is plain
// data so that a host written in C reads it directly.
#include <cstdint>

namespace iplug::clap {

using Id = std::uint32_t;
// Marks an absent id: the wrapper uses it for a timer the host has not registered and for an audio
// port with no in-place partner.
inline constexpr Id invalidId = 0xFFFFFFFFu;

// Text capacities of fixed-size name fields.
inline constexpr std::uint32_t nameSize = 256;
// Both capacities count the closing zero byte, so a name field holds at most 255 bytes of text and
// a path field 1023.
inline constexpr std::uint32_t pathSize = 1024;

// Stands at the start of the entry, descriptor and host records, so a reader can check the version
// before it relies on the fields behind it.
struct Version {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};
// The ABI revision this module is written against.
inline constexpr Version abiVersion{1, 2, 10};
// Hosts and plug-ins of major version 1 understand each other.
constexpr bool versionCompatible(const Version& v) {
    return v.major >= 1;
}

struct Host;
struct Plugin;
struct PluginDescriptor;

// ---------------------------------------------------------------------------------------------
// Module entry and factory

struct PluginEntry {
    Version clapVersion;
    bool (*init)(const char* pluginPath);
    void (*deinit)();
    // The pointer is untyped: the caller casts it to the record that belongs to the id, so id
    // string and record have to agree.
    const void* (*getFactory)(const char* factoryId);
};

inline constexpr const char* pluginFactoryId = "clap.plugin-factory";

// Descriptors are listed by index, from 0 to getPluginCount - 1, while an instance is created by
// the descriptor's id string, so that id has to be unique within the factory.
struct PluginFactory {
    std::uint32_t (*getPluginCount)(const PluginFactory* factory);
    const PluginDescriptor* (*getPluginDescriptor)(const PluginFactory* factory, std::uint32_t index);
    const Plugin* (*createPlugin)(const PluginFactory* factory, const Host* host, const char* pluginId);
};

// Holds pointers only, so the strings must stay alive as long as the host may read the record. A
// Plugin points back here through desc.
struct PluginDescriptor {
    Version clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features; // ends with a null entry
};

namespace feature {
inline constexpr const char* instrument = "instrument";
inline constexpr const char* synthesizer = "synthesizer";
inline constexpr const char* utility = "utility";
} // namespace feature

// ---------------------------------------------------------------------------------------------
// Events

struct EventHeader {
    // Lets a reader refuse an event shorter than the type it expects. A bare header takes 16
    // bytes, an EventNote 40 with its padding.
    std::uint32_t size; // of the whole event, header included
    std::uint32_t time; // frame offset inside the block
    // type has a meaning only together with this field: the numbers in namespace event belong to
    // coreEventSpace, and another space may use the same numbers for other events.
    std::uint16_t spaceId;
    std::uint16_t type;
    std::uint32_t flags;
};

inline constexpr std::uint16_t coreEventSpace = 0;

namespace eventflag {
inline constexpr std::uint32_t isLive = 1u << 0;
inline constexpr std::uint32_t dontRecord = 1u << 1;
} // namespace eventflag

namespace event {
inline constexpr std::uint16_t noteOn = 0;
inline constexpr std::uint16_t noteOff = 1;
inline constexpr std::uint16_t noteChoke = 2;
inline constexpr std::uint16_t noteEnd = 3;
inline constexpr std::uint16_t noteExpression = 4;
inline constexpr std::uint16_t paramValue = 5;
inline constexpr std::uint16_t paramMod = 6;
inline constexpr std::uint16_t paramGestureBegin = 7;
inline constexpr std::uint16_t paramGestureEnd = 8;
inline constexpr std::uint16_t transport = 9;
inline constexpr std::uint16_t midi = 10;
inline constexpr std::uint16_t midiSysex = 11;
inline constexpr std::uint16_t midi2 = 12;
} // namespace event

// Since -1 is a wildcard in channel and key, code that turns a note into one MIDI message has to
// check both ranges first.
struct EventNote {
    EventHeader header;
    std::int32_t noteId; // -1: none
    std::int16_t portIndex;
    std::int16_t channel; // 0..15, -1: all
    std::int16_t key;     // 0..127, -1: all
    double velocity;      // 0..1
};

// value lies in the parameter's own range, minValue to maxValue, and is not normalized. A change
// that concerns the whole parameter and no single note has -1 in noteId, portIndex, channel and
// key.
struct EventParamValue {
    EventHeader header;
    Id paramId;
    // Meant as a shortcut to the parameter, taken from ParamInfo::cookie. The wrapper leaves that
    // one null and looks parameters up by paramId.
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// Serves both paramGestureBegin and paramGestureEnd; header.type alone tells them apart.
struct EventParamGesture {
    EventHeader header;
    Id paramId;
};

// Song positions in fixed point: value * 2^31.
using BeatTime = std::int64_t;
using SecTime = std::int64_t;
// A position of 1.5 beats is stored as 3221225472, and dividing by this factor gives 1.5 back. As
// the factor is a power of two, the division itself adds no rounding error.
inline constexpr double fixedPointFactor = 2147483648.0;

namespace transportflag {
// The has... bits say which EventTransport fields are valid, so a reader must test the bit before
// it uses the field.
inline constexpr std::uint32_t hasTempo = 1u << 0;
inline constexpr std::uint32_t hasBeatsTimeline = 1u << 1;
inline constexpr std::uint32_t hasSecondsTimeline = 1u << 2;
inline constexpr std::uint32_t hasTimeSignature = 1u << 3;
inline constexpr std::uint32_t isPlaying = 1u << 4;
inline constexpr std::uint32_t isRecording = 1u << 5;
inline constexpr std::uint32_t isLoopActive = 1u << 6;
inline constexpr std::uint32_t isWithinPreRoll = 1u << 7;
} // namespace transportflag

// Reaches the plug-in in two ways: as Process::transport for the start of a block, and as an event
// in the input list for a change inside it.
struct EventTransport {
    EventHeader header;
    std::uint32_t flags;
    BeatTime songPosBeats;
    SecTime songPosSeconds;
    double tempo;    // beats per minute
    double tempoInc; // per frame, until the next transport event
    BeatTime loopStartBeats;
    BeatTime loopEndBeats;
    SecTime loopStartSeconds;
    SecTime loopEndSeconds;
    BeatTime barStart;
    std::int32_t barNumber;
    std::uint16_t tsigNum;
    std::uint16_t tsigDenom;
};

// Has room for one short message, a status byte and up to two data bytes; longer ones need
// EventMidiSysex.
struct EventMidi {
    EventHeader header;
    std::uint16_t portIndex;
    std::uint8_t data[3];
};

// Copying this record copies the pointer and not the bytes. size counts the bytes at buffer,
// whereas header.size counts the record itself.
struct EventMidiSysex {
    EventHeader header;
    std::uint16_t portIndex;
    const std::uint8_t* buffer;
    std::uint32_t size;
};

// Events differ in size and cannot be indexed as an array, hence the calls. What get returns is
// read as a header first and as a full event once type and size are known.
struct InputEvents {
    void* ctx;
    std::uint32_t (*size)(const InputEvents* list);
    const EventHeader* (*get)(const InputEvents* list, std::uint32_t index);
};

struct OutputEvents {
    void* ctx;
    // May refuse an event, so the result has to be looked at; PushOutgoing keeps a refused
    // parameter event for a later call.
    bool (*tryPush)(const OutputEvents* list, const EventHeader* event);
};

// ---------------------------------------------------------------------------------------------
// Processing

struct AudioBuffer {
    // The samples are in data32 or data64, as an array of channelCount channel pointers. The
    // wrapper takes data64 when it is set and turns to data32 otherwise.
    float** data32;
    double** data64;
    std::uint32_t channelCount;
    std::uint32_t latency;
    // One bit for each channel, bit 0 for channel 0, saying that the channel holds one constant
    // value through the block.
    std::uint64_t constantMask;
};

// audioInputs and audioOutputs are arrays of ports, each port with its own channels. framesCount
// applies to all of them and bounds the time of the events.
struct Process {
    std::int64_t steadyTime; // -1: not known
    std::uint32_t framesCount;
    const EventTransport* transport; // null: free running
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    std::uint32_t audioInputsCount;
    std::uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

using ProcessStatus = std::int32_t;
namespace status {
// The wrapper answers with error or continueProcessing and uses none of the other values.
inline constexpr ProcessStatus error = 0;
inline constexpr ProcessStatus continueProcessing = 1;
inline constexpr ProcessStatus continueIfNotQuiet = 2;
inline constexpr ProcessStatus tail = 3;
inline constexpr ProcessStatus sleep = 4;
} // namespace status

// ---------------------------------------------------------------------------------------------
// Plug-in and host

struct Plugin {
    const PluginDescriptor* desc;
    // Belongs to the plug-in's side: the wrapper stores its object here and finds it again when
    // the host calls.
    void* pluginData;
    bool (*init)(const Plugin* plugin);
    void (*destroy)(const Plugin* plugin);
    // A host goes through init, activate, startProcessing and process, and back through
    // stopProcessing, deactivate and destroy. Sample rate and block limits are fixed here, so
    // buffers sized from maxFrames are made at this point and not in process.
    bool (*activate)(const Plugin* plugin, double sampleRate, std::uint32_t minFrames,
                     std::uint32_t maxFrames);
    void (*deactivate)(const Plugin* plugin);
    bool (*startProcessing)(const Plugin* plugin);
    void (*stopProcessing)(const Plugin* plugin);
    void (*reset)(const Plugin* plugin);
    ProcessStatus (*process)(const Plugin* plugin, const Process* process);
    const void* (*getExtension)(const Plugin* plugin, const char* id);
    // The host's answer to Host::requestCallback, given on the main thread.
    void (*onMainThread)(const Plugin* plugin);
};

struct Host {
    Version clapVersion;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Gives null for an extension the host does not offer, so a pointer taken from here is tested
    // before use.
    const void* (*getExtension)(const Host* host, const char* extensionId);
    void (*requestRestart)(const Host* host);
    void (*requestProcess)(const Host* host);
    void (*requestCallback)(const Host* host);
};

// ---------------------------------------------------------------------------------------------
// Extensions

namespace ext {
// One id can name two tables: clap.params gives PluginParams when the plug-in is asked and
// HostParams when the host is asked, so the cast has to match the side that answered.
inline constexpr const char* audioPorts = "clap.audio-ports";
inline constexpr const char* notePorts = "clap.note-ports";
inline constexpr const char* params = "clap.params";
inline constexpr const char* state = "clap.state";
inline constexpr const char* gui = "clap.gui";
inline constexpr const char* timerSupport = "clap.timer-support";
inline constexpr const char* posixFdSupport = "clap.posix-fd-support";
inline constexpr const char* latency = "clap.latency";
inline constexpr const char* threadCheck = "clap.thread-check";
inline constexpr const char* log = "clap.log";
} // namespace ext

// audio-ports
namespace audioportflag {
inline constexpr std::uint32_t isMain = 1u << 0;
inline constexpr std::uint32_t supports64Bits = 1u << 1;
inline constexpr std::uint32_t prefers64Bits = 1u << 2;
inline constexpr std::uint32_t requiresCommonSampleSize = 1u << 3;
} // namespace audioportflag
inline constexpr const char* portMono = "mono";
inline constexpr const char* portStereo = "stereo";

struct AudioPortInfo {
    Id id;
    char name[nameSize];
    std::uint32_t flags;
    std::uint32_t channelCount;
    // portMono, portStereo, or null when the layout is neither.
    const char* portType;
    // The id of the port in the other direction that may share its buffer with this one, or
    // invalidId when there is none.
    Id inPlacePair;
};

struct PluginAudioPorts {
    std::uint32_t (*count)(const Plugin* plugin, bool isInput);
    bool (*get)(const Plugin* plugin, std::uint32_t index, bool isInput, AudioPortInfo* info);
};

// note-ports
namespace dialect {
// These are bits because supportedDialects holds a set; preferredDialect holds one of them.
inline constexpr std::uint32_t clap = 1u << 0;
inline constexpr std::uint32_t midi = 1u << 1;
inline constexpr std::uint32_t midiMpe = 1u << 2;
inline constexpr std::uint32_t midi2 = 1u << 3;
} // namespace dialect

struct NotePortInfo {
    Id id;
    std::uint32_t supportedDialects;
    std::uint32_t preferredDialect;
    char name[nameSize];
};

struct PluginNotePorts {
    std::uint32_t (*count)(const Plugin* plugin, bool isInput);
    bool (*get)(const Plugin* plugin, std::uint32_t index, bool isInput, NotePortInfo* info);
};

// params
namespace paramflag {
inline constexpr std::uint32_t isStepped = 1u << 0;
inline constexpr std::uint32_t isPeriodic = 1u << 1;
inline constexpr std::uint32_t isHidden = 1u << 2;
inline constexpr std::uint32_t isReadonly = 1u << 3;
inline constexpr std::uint32_t isBypass = 1u << 4;
inline constexpr std::uint32_t isAutomatable = 1u << 5;
// The gaps in the bit numbers belong to flags of the standard that are not declared here, so they
// are not free for other uses.
inline constexpr std::uint32_t isModulatable = 1u << 10;
inline constexpr std::uint32_t requiresProcess = 1u << 15;
inline constexpr std::uint32_t isEnum = 1u << 16;
} // namespace paramflag

struct ParamInfo {
    // The key to the parameter in events and in the other params calls; the index passed to
    // getInfo only serves to list them.
    Id id;
    std::uint32_t flags;
    void* cookie;
    char name[nameSize];
    char module[pathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams {
    std::uint32_t (*count)(const Plugin* plugin);
    bool (*getInfo)(const Plugin* plugin, std::uint32_t paramIndex, ParamInfo* info);
    bool (*getValue)(const Plugin* plugin, Id paramId, double* value);
    bool (*valueToText)(const Plugin* plugin, Id paramId, double value, char* out, std::uint32_t capacity);
    bool (*textToValue)(const Plugin* plugin, Id paramId, const char* text, double* value);
    // Carries parameter events in both directions when no process call does; the lists have the
    // same form as in Process.
    void (*flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

namespace rescan {
// Bits that may be joined. The wrapper sends values alone after it has loaded a state.
inline constexpr std::uint32_t values = 1u << 0;
inline constexpr std::uint32_t text = 1u << 1;
inline constexpr std::uint32_t info = 1u << 2;
inline constexpr std::uint32_t all = 1u << 3;
} // namespace rescan

struct HostParams {
    void (*rescan)(const Host* host, std::uint32_t flags);
    void (*clear)(const Host* host, Id paramId, std::uint32_t flags);
    void (*requestFlush)(const Host* host);
};

// state
struct IStream {
    void* ctx;
    // Bytes read; 0 at the end, negative on error.
    std::int64_t (*read)(const IStream* stream, void* buffer, std::uint64_t size);
};

struct OStream {
    void* ctx;
    // Bytes written (possibly fewer than asked), negative on error.
    std::int64_t (*write)(const OStream* stream, const void* buffer, std::uint64_t size);
};

// A stream may move fewer bytes than asked in one call, so save and load both have to loop.
struct PluginState {
    bool (*save)(const Plugin* plugin, const OStream* stream);
    bool (*load)(const Plugin* plugin, const IStream* stream);
};

struct HostState {
    void (*markDirty)(const Host* host);
};

// gui
inline constexpr const char* windowApiX11 = "x11";
inline constexpr const char* windowApiWayland = "wayland";
inline constexpr const char* windowApiWin32 = "win32";
inline constexpr const char* windowApiCocoa = "cocoa";

struct Window {
    // Says which member of the union is set, so it has to be compared before one is read: the
    // members share their storage.
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct GuiResizeHints {
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    // The ratio counts only when preserveAspectRatio is set.
    std::uint32_t aspectRatioWidth;
    std::uint32_t aspectRatioHeight;
};

// For an embedded editor the host calls create, then setParent with its window, then show; destroy
// ends it, and create may follow again.
struct PluginGui {
    bool (*isApiSupported)(const Plugin* plugin, const char* api, bool isFloating);
    bool (*getPreferredApi)(const Plugin* plugin, const char** api, bool* isFloating);
    bool (*create)(const Plugin* plugin, const char* api, bool isFloating);
    void (*destroy)(const Plugin* plugin);
    bool (*setScale)(const Plugin* plugin, double scale);
    bool (*getSize)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*canResize)(const Plugin* plugin);
    bool (*getResizeHints)(const Plugin* plugin, GuiResizeHints* hints);
    // Both numbers go in and out: the host passes the size it wants and reads back one the plug-in
    // accepts.
    bool (*adjustSize)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*setSize)(const Plugin* plugin, std::uint32_t width, std::uint32_t height);
    bool (*setParent)(const Plugin* plugin, const Window* window);
    bool (*setTransient)(const Plugin* plugin, const Window* window);
    void (*suggestTitle)(const Plugin* plugin, const char* title);
    bool (*show)(const Plugin* plugin);
    bool (*hide)(const Plugin* plugin);
};

struct HostGui {
    void (*resizeHintsChanged)(const Host* host);
    bool (*requestResize)(const Host* host, std::uint32_t width, std::uint32_t height);
    bool (*requestShow)(const Host* host);
    bool (*requestHide)(const Host* host);
    // With wasDestroyed true the plug-in's window is already gone, and the host answers with
    // PluginGui::destroy.
    void (*closed)(const Host* host, bool wasDestroyed);
};

// timer-support
struct PluginTimerSupport {
    void (*onTimer)(const Plugin* plugin, Id timerId);
};

struct HostTimerSupport {
    // The host writes timerId and passes the same id to onTimer, which is what links a tick to its
    // callback.
    bool (*registerTimer)(const Host* host, std::uint32_t periodMs, Id* timerId);
    bool (*unregisterTimer)(const Host* host, Id timerId);
};

// posix-fd-support
namespace fdflag {
inline constexpr std::uint32_t read = 1u << 0;
inline constexpr std::uint32_t write = 1u << 1;
inline constexpr std::uint32_t error = 1u << 2;
} // namespace fdflag

struct PluginPosixFdSupport {
    void (*onFd)(const Plugin* plugin, int fd, std::uint32_t flags);
};

struct HostPosixFdSupport {
    bool (*registerFd)(const Host* host, int fd, std::uint32_t flags);
    bool (*modifyFd)(const Host* host, int fd, std::uint32_t flags);
    bool (*unregisterFd)(const Host* host, int fd);
};

// latency
struct PluginLatency {
    std::uint32_t (*get)(const Plugin* plugin);
};

struct HostLatency {
    void (*changed)(const Host* host);
};

// thread-check
struct HostThreadCheck {
    bool (*isMainThread)(const Host* host);
    bool (*isAudioThread)(const Host* host);
};

// log
using LogSeverity = std::int32_t;
namespace severity {
inline constexpr LogSeverity debug = 0;
inline constexpr LogSeverity info = 1;
inline constexpr LogSeverity warning = 2;
inline constexpr LogSeverity error = 3;
inline constexpr LogSeverity fatal = 4;
// The wrapper logs with this severity when it refuses a call made on the wrong thread.
inline constexpr LogSeverity hostMisbehaving = 5;
inline constexpr LogSeverity pluginMisbehaving = 6;
} // namespace severity

struct HostLog {
    void (*log)(const Host* host, LogSeverity severity, const char* message);
};

} // namespace iplug::clap
