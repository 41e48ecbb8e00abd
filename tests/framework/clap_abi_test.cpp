// The hand-written CLAP records against the published x86-64 layout of CLAP 1.2: a host reads our
// records by offset, so one misplaced field would pass every other test and break in a real host.
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "framework/clap/clap_abi.h"

using namespace iplug::clap;

namespace {

// One comparison of the compiler's layout with a number written by hand. Sizes and offsets share
// this shape, so a single loop checks both.
struct Layout {
    // Printed when a row fails, for example "EventNote" for a size or "EventNote.key" for an
    // offset.
    const char* what;
    // Computed from our header by sizeof or offsetof, in bytes.
    std::size_t actual;
    // A literal and never an expression over our own types, as otherwise a mistake in the header
    // would change both sides and go unnoticed.
    std::size_t published;
};

// A macro because the type is needed both as a type and as text: SIZE_ROW(Version, 12) becomes a
// Layout of "Version", sizeof(Version) and 12.
#define SIZE_ROW(T, n)                                                                                       \
    Layout {                                                                                                 \
#T, sizeof(T), n                                                                                     \
    }
// The neighbouring literals join into one name, so FIELD_ROW(EventNote, key, 24) is labelled
// "EventNote.key". offsetof is only fully defined for standard-layout types, which a record must
// remain to be listed here.
#define FIELD_ROW(T, f, n)                                                                                   \
    Layout {                                                                                                 \
#T "." #f, offsetof(T, f), n                                                                         \
    }

const Layout layouts[] = {
    SIZE_ROW(Version, 12),
    SIZE_ROW(PluginEntry, 40),
    FIELD_ROW(PluginEntry, init, 16),
    FIELD_ROW(PluginEntry, deinit, 24),
    FIELD_ROW(PluginEntry, getFactory, 32),
    SIZE_ROW(PluginFactory, 24),
    FIELD_ROW(PluginFactory, getPluginDescriptor, 8),
    FIELD_ROW(PluginFactory, createPlugin, 16),
    SIZE_ROW(PluginDescriptor, 88),
    FIELD_ROW(PluginDescriptor, id, 16),
    FIELD_ROW(PluginDescriptor, name, 24),
    FIELD_ROW(PluginDescriptor, vendor, 32),
    FIELD_ROW(PluginDescriptor, url, 40),
    FIELD_ROW(PluginDescriptor, manualUrl, 48),
    FIELD_ROW(PluginDescriptor, supportUrl, 56),
    FIELD_ROW(PluginDescriptor, version, 64),
    FIELD_ROW(PluginDescriptor, description, 72),
    FIELD_ROW(PluginDescriptor, features, 80),

    SIZE_ROW(EventHeader, 16),
    FIELD_ROW(EventHeader, time, 4),
    FIELD_ROW(EventHeader, spaceId, 8),
    FIELD_ROW(EventHeader, type, 10),
    FIELD_ROW(EventHeader, flags, 12),
    SIZE_ROW(EventNote, 40),
    FIELD_ROW(EventNote, noteId, 16),
    FIELD_ROW(EventNote, portIndex, 20),
    FIELD_ROW(EventNote, channel, 22),
    FIELD_ROW(EventNote, key, 24),
    FIELD_ROW(EventNote, velocity, 32),
    SIZE_ROW(EventParamValue, 56),
    FIELD_ROW(EventParamValue, paramId, 16),
    FIELD_ROW(EventParamValue, cookie, 24),
    FIELD_ROW(EventParamValue, noteId, 32),
    FIELD_ROW(EventParamValue, portIndex, 36),
    FIELD_ROW(EventParamValue, channel, 38),
    FIELD_ROW(EventParamValue, key, 40),
    FIELD_ROW(EventParamValue, value, 48),
    SIZE_ROW(EventParamGesture, 20),
    FIELD_ROW(EventParamGesture, paramId, 16),
    SIZE_ROW(EventTransport, 104),
    FIELD_ROW(EventTransport, flags, 16),
    FIELD_ROW(EventTransport, songPosBeats, 24),
    FIELD_ROW(EventTransport, songPosSeconds, 32),
    FIELD_ROW(EventTransport, tempo, 40),
    FIELD_ROW(EventTransport, tempoInc, 48),
    FIELD_ROW(EventTransport, loopStartBeats, 56),
    FIELD_ROW(EventTransport, loopEndBeats, 64),
    FIELD_ROW(EventTransport, loopStartSeconds, 72),
    FIELD_ROW(EventTransport, loopEndSeconds, 80),
    FIELD_ROW(EventTransport, barStart, 88),
    FIELD_ROW(EventTransport, barNumber, 96),
    FIELD_ROW(EventTransport, tsigNum, 100),
    FIELD_ROW(EventTransport, tsigDenom, 102),
    SIZE_ROW(EventMidi, 24),
    FIELD_ROW(EventMidi, portIndex, 16),
    FIELD_ROW(EventMidi, data, 18),
    SIZE_ROW(EventMidiSysex, 40),
    FIELD_ROW(EventMidiSysex, portIndex, 16),
    FIELD_ROW(EventMidiSysex, buffer, 24),
    FIELD_ROW(EventMidiSysex, size, 32),
    SIZE_ROW(InputEvents, 24),
    FIELD_ROW(InputEvents, size, 8),
    FIELD_ROW(InputEvents, get, 16),
    SIZE_ROW(OutputEvents, 16),
    FIELD_ROW(OutputEvents, tryPush, 8),

    SIZE_ROW(AudioBuffer, 32),
    FIELD_ROW(AudioBuffer, data64, 8),
    FIELD_ROW(AudioBuffer, channelCount, 16),
    FIELD_ROW(AudioBuffer, latency, 20),
    FIELD_ROW(AudioBuffer, constantMask, 24),
    SIZE_ROW(Process, 64),
    FIELD_ROW(Process, framesCount, 8),
    FIELD_ROW(Process, transport, 16),
    FIELD_ROW(Process, audioInputs, 24),
    FIELD_ROW(Process, audioOutputs, 32),
    FIELD_ROW(Process, audioInputsCount, 40),
    FIELD_ROW(Process, audioOutputsCount, 44),
    FIELD_ROW(Process, inEvents, 48),
    FIELD_ROW(Process, outEvents, 56),

    SIZE_ROW(Plugin, 96),
    FIELD_ROW(Plugin, pluginData, 8),
    FIELD_ROW(Plugin, init, 16),
    FIELD_ROW(Plugin, destroy, 24),
    FIELD_ROW(Plugin, activate, 32),
    FIELD_ROW(Plugin, deactivate, 40),
    FIELD_ROW(Plugin, startProcessing, 48),
    FIELD_ROW(Plugin, stopProcessing, 56),
    FIELD_ROW(Plugin, reset, 64),
    FIELD_ROW(Plugin, process, 72),
    FIELD_ROW(Plugin, getExtension, 80),
    FIELD_ROW(Plugin, onMainThread, 88),
    SIZE_ROW(Host, 88),
    FIELD_ROW(Host, hostData, 16),
    FIELD_ROW(Host, name, 24),
    FIELD_ROW(Host, vendor, 32),
    FIELD_ROW(Host, url, 40),
    FIELD_ROW(Host, version, 48),
    FIELD_ROW(Host, getExtension, 56),
    FIELD_ROW(Host, requestRestart, 64),
    FIELD_ROW(Host, requestProcess, 72),
    FIELD_ROW(Host, requestCallback, 80),

    SIZE_ROW(AudioPortInfo, 288),
    FIELD_ROW(AudioPortInfo, name, 4),
    FIELD_ROW(AudioPortInfo, flags, 260),
    FIELD_ROW(AudioPortInfo, channelCount, 264),
    FIELD_ROW(AudioPortInfo, portType, 272),
    FIELD_ROW(AudioPortInfo, inPlacePair, 280),
    SIZE_ROW(PluginAudioPorts, 16),
    SIZE_ROW(NotePortInfo, 268),
    FIELD_ROW(NotePortInfo, supportedDialects, 4),
    FIELD_ROW(NotePortInfo, preferredDialect, 8),
    FIELD_ROW(NotePortInfo, name, 12),
    SIZE_ROW(PluginNotePorts, 16),
    SIZE_ROW(ParamInfo, 1320),
    FIELD_ROW(ParamInfo, flags, 4),
    FIELD_ROW(ParamInfo, cookie, 8),
    FIELD_ROW(ParamInfo, name, 16),
    FIELD_ROW(ParamInfo, module, 272),
    FIELD_ROW(ParamInfo, minValue, 1296),
    FIELD_ROW(ParamInfo, maxValue, 1304),
    FIELD_ROW(ParamInfo, defaultValue, 1312),
    SIZE_ROW(PluginParams, 48),
    FIELD_ROW(PluginParams, getInfo, 8),
    FIELD_ROW(PluginParams, getValue, 16),
    FIELD_ROW(PluginParams, valueToText, 24),
    FIELD_ROW(PluginParams, textToValue, 32),
    FIELD_ROW(PluginParams, flush, 40),
    SIZE_ROW(HostParams, 24),
    FIELD_ROW(HostParams, clear, 8),
    FIELD_ROW(HostParams, requestFlush, 16),
    SIZE_ROW(IStream, 16),
    FIELD_ROW(IStream, read, 8),
    SIZE_ROW(OStream, 16),
    FIELD_ROW(OStream, write, 8),
    SIZE_ROW(PluginState, 16),
    FIELD_ROW(PluginState, load, 8),
    SIZE_ROW(HostState, 8),
    SIZE_ROW(Window, 16),
    FIELD_ROW(Window, x11, 8),
    SIZE_ROW(GuiResizeHints, 12),
    FIELD_ROW(GuiResizeHints, canResizeVertically, 1),
    FIELD_ROW(GuiResizeHints, preserveAspectRatio, 2),
    FIELD_ROW(GuiResizeHints, aspectRatioWidth, 4),
    FIELD_ROW(GuiResizeHints, aspectRatioHeight, 8),
    SIZE_ROW(PluginGui, 120),
    FIELD_ROW(PluginGui, getPreferredApi, 8),
    FIELD_ROW(PluginGui, create, 16),
    FIELD_ROW(PluginGui, destroy, 24),
    FIELD_ROW(PluginGui, setScale, 32),
    FIELD_ROW(PluginGui, getSize, 40),
    FIELD_ROW(PluginGui, canResize, 48),
    FIELD_ROW(PluginGui, getResizeHints, 56),
    FIELD_ROW(PluginGui, adjustSize, 64),
    FIELD_ROW(PluginGui, setSize, 72),
    FIELD_ROW(PluginGui, setParent, 80),
    FIELD_ROW(PluginGui, setTransient, 88),
    FIELD_ROW(PluginGui, suggestTitle, 96),
    FIELD_ROW(PluginGui, show, 104),
    FIELD_ROW(PluginGui, hide, 112),
    SIZE_ROW(HostGui, 40),
    FIELD_ROW(HostGui, requestResize, 8),
    FIELD_ROW(HostGui, requestShow, 16),
    FIELD_ROW(HostGui, requestHide, 24),
    FIELD_ROW(HostGui, closed, 32),
    SIZE_ROW(PluginTimerSupport, 8),
    SIZE_ROW(HostTimerSupport, 16),
    FIELD_ROW(HostTimerSupport, unregisterTimer, 8),
    SIZE_ROW(PluginPosixFdSupport, 8),
    SIZE_ROW(HostPosixFdSupport, 24),
    FIELD_ROW(HostPosixFdSupport, modifyFd, 8),
    FIELD_ROW(HostPosixFdSupport, unregisterFd, 16),
    SIZE_ROW(PluginLatency, 8),
    SIZE_ROW(HostLatency, 8),
    SIZE_ROW(HostThreadCheck, 16),
    FIELD_ROW(HostThreadCheck, isAudioThread, 8),
    SIZE_ROW(HostLog, 8),
};

#undef SIZE_ROW
#undef FIELD_ROW

// Pairs an identifier from our header with its spelling in CLAP. These strings are how host and
// plug-in find each other's factory and extensions, so a misspelt one compiles well but leaves the
// feature unfound.
struct Text {
    // A plain label for the failure message, separate from the identifier because that may be the
    // very thing that is wrong.
    const char* what;
    const char* actual;
    // Spelled out again here and not taken from the header, so that an edit to the constant has to
    // be made in two places.
    const char* published;
};

// Covers the factory, the extensions, the window systems, the port types and the plug-in features.
// Case and hyphens count: "clap.posix-fd-support" has to match to the last character.
const Text texts[] = {
    {"plug-in factory", pluginFactoryId, "clap.plugin-factory"},
    {"audio ports", ext::audioPorts, "clap.audio-ports"},
    {"note ports", ext::notePorts, "clap.note-ports"},
    {"params", ext::params, "clap.params"},
    {"state", ext::state, "clap.state"},
    {"gui", ext::gui, "clap.gui"},
    {"timer support", ext::timerSupport, "clap.timer-support"},
    {"posix fd support", ext::posixFdSupport, "clap.posix-fd-support"},
    {"latency", ext::latency, "clap.latency"},
    {"thread check", ext::threadCheck, "clap.thread-check"},
    {"log", ext::log, "clap.log"},
    {"x11 window", windowApiX11, "x11"},
    {"wayland window", windowApiWayland, "wayland"},
    {"stereo port", portStereo, "stereo"},
    {"mono port", portMono, "mono"},
    {"instrument feature", feature::instrument, "instrument"},
    {"synthesizer feature", feature::synthesizer, "synthesizer"},
    {"utility feature", feature::utility, "utility"},
};

// Pairs a constant with its published value. Constants of different types are converted to one
// wide signed type, so a single loop can compare them.
struct Number {
    const char* what;
    // The width matters: the invalid id stays 4294967295 instead of turning into -1, and the
    // fixed-point factor, 2147483648, is one more than a 32-bit int can hold.
    long long actual;
    long long published;
};

// Two kinds of values are mixed here. Event types, statuses and severities are plain numbers, and
// the event types run from 0 to 12 without a gap. Flags are single bits that get combined with OR:
// "is playing" is 16, or 1 << 4, "automatable" is 32, or 1 << 5, and "enum" is 65536, or 1 << 16.
// The name and path sizes belong to the layout as well, since they set the length of the character
// arrays inside the records and so move every field behind them.
const Number numbers[] = {
    {"note on", event::noteOn, 0},
    {"note off", event::noteOff, 1},
    {"note choke", event::noteChoke, 2},
    {"note end", event::noteEnd, 3},
    {"note expression", event::noteExpression, 4},
    {"param value", event::paramValue, 5},
    {"param mod", event::paramMod, 6},
    {"gesture begin", event::paramGestureBegin, 7},
    {"gesture end", event::paramGestureEnd, 8},
    {"transport", event::transport, 9},
    {"midi", event::midi, 10},
    {"midi sysex", event::midiSysex, 11},
    {"midi2", event::midi2, 12},
    {"core space", coreEventSpace, 0},
    {"live flag", eventflag::isLive, 1},
    {"don't record flag", eventflag::dontRecord, 2},
    {"has tempo", transportflag::hasTempo, 1},
    {"is playing", transportflag::isPlaying, 16},
    {"main port", audioportflag::isMain, 1},
    {"clap dialect", dialect::clap, 1},
    {"midi dialect", dialect::midi, 2},
    {"stepped", paramflag::isStepped, 1},
    {"hidden", paramflag::isHidden, 4},
    {"automatable", paramflag::isAutomatable, 32},
    {"enum", paramflag::isEnum, 65536},
    {"rescan values", rescan::values, 1},
    {"rescan all", rescan::all, 8},
    {"fd read", fdflag::read, 1},
    {"fd write", fdflag::write, 2},
    {"fd error", fdflag::error, 4},
    {"status error", status::error, 0},
    {"status continue", status::continueProcessing, 1},
    {"status sleep", status::sleep, 4},
    {"log error", severity::error, 3},
    {"log plugin misbehaving", severity::pluginMisbehaving, 6},
    {"invalid id", invalidId, 0xFFFFFFFFll},
    {"name size", nameSize, 256},
    {"path size", pathSize, 1024},
    {"fixed point", static_cast<long long>(fixedPointFactor), 1ll << 31},
};

} // namespace

// Uses EXPECT and not ASSERT so that one run lists all the wrong rows. A field of the wrong width
// shifts those after it, so the first row reported for a record is usually nearest to the cause.
TEST(ClapAbi, RecordSizesAndFieldOffsets) {
    for (const Layout& row : layouts) EXPECT_EQ(row.actual, row.published) << row.what;
}

TEST(ClapAbi, IdentifierTexts) {
    // EXPECT_STREQ compares characters; EXPECT_EQ on two char pointers would compare addresses,
    // which may differ for equal texts.
    for (const Text& row : texts) EXPECT_STREQ(row.actual, row.published) << row.what;
}

TEST(ClapAbi, EventTypesAndFlags) {
    // Both sides are already long long, so no mix of signed and unsigned values can distort the
    // comparison.
    for (const Number& row : numbers) EXPECT_EQ(row.actual, row.published) << row.what;
}

// Standard layout makes the field order and offsets match those of a C struct. Being trivial means
// no constructor or destructor has to run, so raw memory can be filled or copied byte by byte.
// Even a default member initializer in the header would make a record non-trivial and fail here.
TEST(ClapAbi, RecordsArePlainData) {
    // Hosts fill and copy these as C structs.
    EXPECT_TRUE((std::is_standard_layout_v<Plugin> && std::is_trivial_v<Plugin>));
    // The names inside must stay character arrays: a std::string member would keep its text
    // elsewhere and end triviality.
    EXPECT_TRUE((std::is_standard_layout_v<ParamInfo> && std::is_trivial_v<ParamInfo>));
    // Event records need their header as a first member. Inheriting it would spread the data over
    // two classes, and the type would lose standard layout.
    EXPECT_TRUE((std::is_standard_layout_v<EventTransport> && std::is_trivial_v<EventTransport>));
    EXPECT_TRUE((std::is_standard_layout_v<Window> && std::is_trivial_v<Window>));
    // The version our records announce, 1.2.10, is pinned so that it cannot change without this
    // test being touched as well.
    EXPECT_EQ(abiVersion.major, 1u);
    EXPECT_EQ(abiVersion.minor, 2u);
    EXPECT_EQ(abiVersion.revision, 10u);
    // An older minor version of the same major is accepted, so 1.0.0 passes although our own
    // version is 1.2.10.
    EXPECT_TRUE(versionCompatible(Version{1, 0, 0}));
    // Major 0 is refused even with a minor and revision above those of the accepted 1.0.0, which
    // shows that high lower parts cannot make up for the major number.
    EXPECT_FALSE(versionCompatible(Version{0, 9, 9}));
}
