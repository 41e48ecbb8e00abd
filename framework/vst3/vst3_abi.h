/*
 * Fixes the memory layout and call slots that a host and a plug-in, built separately, must agree
 * on. Data crosses in plain structs passed by pointer or reference, while calls in both directions
 * go through pure virtual interfaces. One side finds the other's interfaces at run time by passing
 * an iid to queryInterface, and keeps objects alive with addRef and release. The order of virtual
 * methods and of struct fields is therefore the contract: moving, adding or removing one still
 * compiles but breaks the exchange with a host.
 */
#pragma once
// The VST3 binary interface as far as this framework implements or calls it: interface IDs, vtable
// orders and struct layouts of the published ABI, for x86_64 Linux (no COM byte order, default
// calling convention, natural alignment).
#include <cstdint>
#include <cstring>

namespace vst3 {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using String128 = TChar[128];
using tresult = int32;
using TBool = uint8;
using FIDString = const char8*;
using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using TSamples = int64;
using TQuarterNotes = double;
using SpeakerArrangement = uint64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using CtrlNumber = int16;
using FileDescriptor = int;
using TimerInterval = uint64;
using TUID = char8[16];

// Result codes of the non-COM platforms.
enum : tresult {
    // Success is zero, so compare a result with kResultOk and do not test it as a boolean:
    // kResultFalse is 1 and would convert to true.
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = 0,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// A 16-byte interface or class ID built from its four published words; on Linux each word is
// stored big-endian in turn.
struct Uid {
    // The element type is that of TUID, so bytes can be passed straight to a TUID parameter.
    char8 bytes[16];
};
// Being constexpr, it makes each interface's iid a compile-time constant, ready before any static
// constructor runs.
constexpr Uid makeUid(uint32 a, uint32 b, uint32 c, uint32 d) {
    Uid u{};
    const uint32 words[4] = {a, b, c, d};
    // The highest byte of a word comes first: 0x11223344 as the first word is shifted by 24, 16, 8
    // and 0 and gives bytes 11 22 33 44 at offsets 0 to 3; the second word fills 4 to 7.
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            u.bytes[w * 4 + i] = static_cast<char8>((words[w] >> (24 - 8 * i)) & 0xFF);
    return u;
}
// A null raw pointer compares unequal; any other must lead to 16 readable bytes. Zero bytes do not
// end the comparison, which matters because IDs such as that of FUnknown contain them.
inline bool uidEqual(const void* raw, const Uid& uid) {
    return raw && std::memcmp(raw, uid.bytes, sizeof uid.bytes) == 0;
}

// Drops one reference of an object that deletes itself at zero; nothing its destructor throws leaves.
template <class Object, class Count> uint32 releaseReference(Object* self, Count& refs) {
    // The new count is kept in a local because refs is usually a member of self and is gone after
    // the delete. For objects shared between threads Count must be atomic, so that just one caller
    // sees zero.
    const uint32 left = --refs;
    if (left == 0) {
        try {
            delete self;
        } catch (...) {}
    }
    return left;
}

// ---------------------------------------------------------------------------------------------
// Plain data

enum MediaTypes : MediaType { kAudio = 0, kEvent = 1 };
enum BusDirections : BusDirection { kInput = 0, kOutput = 1 };
enum BusTypes : BusType { kMain = 0, kAux = 1 };
// These values select which pointer of the union in AudioBusBuffers is meant.
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
// Each speaker is one bit, so the number of set bits is the channel count: 0x3 has two, hence two
// channels.
inline constexpr SpeakerArrangement kStereo = 0x3; // left | right
// Compare these names by content, not by address, since the host passes its own copy of the text.
inline constexpr FIDString kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";
inline constexpr FIDString kEditorView = "editor";
inline constexpr FIDString kVstAudioEffectClass = "Audio Module Class";

// Controller numbers beyond the 128 MIDI controllers, for IMidiMapping and legacy CC events.
enum : CtrlNumber {
    // The count and program change share 130: numbers 0 to 129 make up the count, and 130 and 131
    // follow it. A table that also covers program change needs 131 entries, as kMidiControllers in
    // the wrapper has.
    kCtrlAfterTouch = 128,
    kCtrlPitchBend = 129,
    kCountCtrlNumber = 130,
    kCtrlProgramChange = 130,
    kCtrlPolyPressure = 131,
};

// Text fields have a fixed size that includes the terminating zero, so vendor holds at most 63
// bytes of text.
struct PFactoryInfo {
    enum { kNameSize = 64, kURLSize = 256, kEmailSize = 128 };
    enum Flags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1,
        kLicenseCheck = 2,
        kComponentNonDiscardable = 8,
        kUnicode = 16
    };
    char8 vendor[kNameSize];
    char8 url[kURLSize];
    char8 email[kEmailSize];
    int32 flags;
};

// cid is 16 raw bytes without a terminator, unlike the text fields after it.
struct PClassInfo {
    enum { kManyInstances = 0x7FFFFFFF, kCategorySize = 32, kNameSize = 64 };
    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char8 name[kNameSize];
};

// Begins with the same fields as PClassInfo in the same order, so classFlags follows at offset
// 116, where PClassInfo ends.
struct PClassInfo2 {
    enum { kVendorSize = 64, kVersionSize = 64, kSubCategoriesSize = 128 };
    TUID cid;
    int32 cardinality;
    char8 category[PClassInfo::kCategorySize];
    char8 name[PClassInfo::kNameSize];
    uint32 classFlags;
    char8 subCategories[kSubCategoriesSize];
    char8 vendor[kVendorSize];
    char8 version[kVersionSize];
    char8 sdkVersion[kVersionSize];
};

// Only name, vendor, version and sdkVersion are UTF-16 here; category and subCategories stay
// 8-bit. The 64 units of name take 128 bytes, so sizeof must not be used as their element count.
struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char8 category[PClassInfo::kCategorySize];
    char16 name[PClassInfo::kNameSize];
    uint32 classFlags;
    char8 subCategories[PClassInfo2::kSubCategoriesSize];
    char16 vendor[PClassInfo2::kVendorSize];
    char16 version[PClassInfo2::kVersionSize];
    char16 sdkVersion[PClassInfo2::kVersionSize];
};

// classFlags of a component that is its own controller.
inline constexpr uint32 kSimpleModeSupported = 1 << 1;

struct BusInfo {
    enum Flags : uint32 { kDefaultActive = 1 };
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

// The ID and three 256-byte strings take 772 bytes and stepCount brings that to 776, a multiple of
// 8, so the double after it needs no padding.
struct ParameterInfo {
    enum Flags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Zero means continuous; n means n + 1 distinct values, so a switch has 1 and a list of four
    // entries has 3.
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// Three 4-byte fields precede a double, so 4 bytes of padding put sampleRate at offset 16.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, bit 0 for the first; a set bit says that the channel is silent.
    uint64 silenceFlags;
    // Both members are the same address seen as two types: an array of numChannels pointers, each
    // to one channel's samples. Only symbolicSampleSize tells which one applies, and reading the
    // other misinterprets the samples.
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate {
    uint32 framesPerSecond;
    uint32 flags;
};

// state says which of the optional fields are filled in; one whose Valid bit is clear must not be
// relied on. sampleRate and projectTimeSamples have no such bit, as they are valid in any case.
struct ProcessContext {
    // Transport bits and validity bits share one word: playing with a valid tempo and time
    // signature is 2 + 1024 + 8192 = 9218.
    enum States : uint32 {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18,
    };
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    // Musical positions count quarter notes whatever the time signature: in 4/4 bars start at 0, 4
    // and 8, in 6/8 at 0, 3 and 6.
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

// velocity runs from 0 to 1, not to 127: MIDI velocity 100 becomes 100 / 127, about 0.787. A
// noteId of -1 means that the note has no ID.
struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};
// tuning comes last here but before velocity in NoteOnEvent, so the two structs agree only in
// channel and pitch and cannot stand in for each other.
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};
// The event carries a pointer and not the payload, so copying an Event copies no data bytes.
// Whatever is needed after the process call must be copied out during it; the text pointers in the
// events below work the same way.
struct DataEvent {
    uint32 size;
    uint32 type;
    const uint8* bytes;
};
struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};
struct NoteExpressionValueEvent {
    uint32 typeId;
    int32 noteId;
    double value;
};
struct NoteExpressionTextEvent {
    uint32 typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};
struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};
struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};
// A MIDI channel message other than notes, as a plug-in sends it to the host.
struct LegacyMIDICCOutEvent {
    // Unsigned because the numbers 128 to 131 must fit as well, which an int8 could not hold.
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};

// type decides which union member is valid. The union contains pointers and a double, so it is
// aligned to 8 and starts at offset 24, not 20, which makes an event 48 bytes long.
struct Event {
    enum Types : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        kLegacyMIDICCOutEvent = 65535,
    };
    enum Flags : uint16 { kIsLive = 1 };
    int32 busIndex;
    // Counted from the start of the current block, not from the start of the project.
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};

// Holds edges, not a size: the width is right - left and the height is bottom - top.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};

// ---------------------------------------------------------------------------------------------
// Interfaces, methods in vtable order

class FUnknown {
public:
    // There is no virtual destructor, because it would add vtable slots that the ABI does not
    // have. An object is destroyed by its own release(), and a successful queryInterface gives the
    // caller a reference to release.
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
    // Each interface's iid hides the one it inherits, so qualify the name, as in FUnknown::iid. An
    // object with several interfaces also contains several FUnknown bases, and a cast to FUnknown
    // must go through one chosen interface, as HostInterface() does.
    static constexpr Uid iid = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

class IBStream : public FUnknown {
public:
    enum SeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
    // May deliver fewer bytes than asked for, so a reader goes by numBytesRead and not by the
    // result code alone.
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;
    static constexpr Uid iid = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
};

class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // cid and iid are typed as strings but point to 16 raw bytes that may include zeros, so string
    // functions must not be used on them.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
    static constexpr Uid iid = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

// Each later factory version appends its methods after the inherited slots, so a pointer to the
// newest one also serves callers that know only an older one.
class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
    static constexpr Uid iid = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;
    static constexpr Uid iid = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

class IPluginBase : public FUnknown {
public:
    // In a class that is both component and controller, one override fills this slot in both
    // bases, so the same function can be reached through either interface.
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
    static constexpr Uid iid = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

class IComponent : public IPluginBase {
public:
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    // IEditController declares the same signature. Without a class in between to rename it, a
    // single override would answer for both interfaces.
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    static constexpr Uid iid = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    // Points are ordered by sampleOffset, so the one at getPointCount() - 1 holds the value in
    // force at the end of the block.
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
    static constexpr Uid iid = makeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    // The queue still belongs to the list: the caller gets no reference of its own and must not
    // release it.
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
    static constexpr Uid iid = makeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;
    static constexpr Uid iid = makeUid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

// Five 4-byte fields are followed by 4 bytes of padding, so the pointers start at offset 24. The
// host may leave parameter lists, event lists and the context null, and may call with numSamples 0
// just to deliver parameter changes.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown {
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    // Comes while the component is inactive; then follow setActive(true), setProcessing(true) and
    // the process() calls, so buffers can be sized here or on activation and not on the audio
    // thread.
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;
    static constexpr Uid iid = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

// What of the process context the processor reads; a host may leave the rest out.
class IProcessContextRequirements : public FUnknown {
public:
    // These bits are not those of ProcessContext::States: 1 << 10 asks for the transport state
    // here but marks a valid tempo there, so the two sets must not be mixed.
    enum Flags : uint32 {
        kNeedSystemTime = 1 << 0,
        kNeedContinousTimeSamples = 1 << 1,
        kNeedProjectTimeMusic = 1 << 2,
        kNeedBarPositionMusic = 1 << 3,
        kNeedCycleMusic = 1 << 4,
        kNeedSamplesToNextClock = 1 << 5,
        kNeedTempo = 1 << 6,
        kNeedTimeSignature = 1 << 7,
        kNeedChord = 1 << 8,
        kNeedFrameRate = 1 << 9,
        kNeedTransportState = 1 << 10,
    };
    virtual uint32 getProcessContextRequirements() = 0;
    static constexpr Uid iid = makeUid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

class IComponentHandler : public FUnknown {
public:
    enum RestartFlags : int32 { kParamValuesChanged = 1 << 1, kParamTitlesChanged = 1 << 4 };
    // A gesture is one beginEdit, any number of performEdit calls and one endEdit for the same ID,
    // which lets the host record it as one edit.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;
    static constexpr Uid iid = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

class IPlugView;

class IEditController : public IPluginBase {
public:
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    // The buffer's size is not passed; String128 fixes it at 128 units, so at most 127 and a
    // terminating zero may be written.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    // Converts between 0..1 and the parameter's own units: with a linear range of -60 to 0, 0.5
    // becomes -30. The return value is the number itself, so there is no result code for an
    // unknown ID.
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // The caller takes over the one reference of the returned view; null means that there is no
    // view of that name.
    virtual IPlugView* createView(FIDString name) = 0;
    static constexpr Uid iid = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

class IMessage; // only passed through

class IConnectionPoint : public FUnknown {
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
    static constexpr Uid iid = makeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
};

class IMidiMapping : public FUnknown {
public:
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                CtrlNumber midiControllerNumber, ParamID& id) = 0;
    static constexpr Uid iid = makeUid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    // For the X11 type, parent carries a window ID converted to a pointer, so it must be converted
    // back and never dereferenced.
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    // Answers by changing rect in place to a size the view accepts.
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
    static constexpr Uid iid = makeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

class IPlugFrame : public FUnknown {
public:
    // The host may call the view's onSize before this returns, so the caller must be ready for
    // that re-entry.
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
    static constexpr Uid iid = makeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

class IEventHandler : public FUnknown {
public:
    virtual void onFDIsSet(FileDescriptor fd) = 0;
    static constexpr Uid iid = makeUid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
};

class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;
    static constexpr Uid iid = makeUid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
};

// The host's UI-thread run loop on Linux, offered through the plug frame (or the host context).
class IRunLoop : public FUnknown {
public:
    // The loop calls the handler later, so it must stay alive until it is unregistered.
    // Unregistering names only the handler and not the descriptor.
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
    static constexpr Uid iid = makeUid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
};

class IHostApplication : public FUnknown {
public:
    virtual tresult getName(String128 name) = 0;
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
    static constexpr Uid iid = makeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

} // namespace vst3
