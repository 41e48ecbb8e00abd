// The plug-in class: the framework's configuration and parameters, the core object driven by a 5 ms
// timer, and the framework's operations routed into it.
#include "app/tarven_configurator.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/services.h"
#include "device/libusb_device.h"
#include "model/param_table.h"

namespace tarven {

// The constructor hands this to the base class before any parameter is declared. nParams must
// cover all rows of paramTable and automationTargetParam, because declareParams uses what GetParam
// returns without a check.
iplug::Config pluginConfig() {
    iplug::Config c;
    c.nParams = hostParamCount;
    c.nPresets = 0;
    // No inputs, two outputs: an instrument that only has to deliver a stereo bus.
    c.channelIOStr = "0-2";
    c.pluginName = "TARVEN Configurator";
    c.productName = "TARVEN Configurator";
    c.mfrName = "Brenwick";
    c.vendorVersion = 0x00020003;
    // Hosts recognise the plug-in by these codes, so a change would make saved projects lose it.
    c.uniqueID = iplug::FourCC("Trvc");
    c.mfrID = iplug::FourCC("Bnwk");
    c.latency = 0;
    c.plugDoesMidiIn = true;
    c.plugDoesMidiOut = true;
    c.plugDoesMPE = false;
    // The host stores the state through SaveState and RestoreState, not as a list of parameter
    // values.
    c.plugDoesChunks = true;
    c.restoreParamsFromState = false; // the host's values follow the model (Instance::syncParams)
    c.plugType = iplug::kInstrument;
    c.plugHasUI = true;
    c.plugWidth = 1340;
    c.plugHeight = 900;
    c.minWidth = 900;
    c.maxWidth = 4096;
    c.minHeight = 500;
    c.maxHeight = 4096;
    c.plugHostResize = true;
    c.bundleID = "";
    c.appGroupID = "";
    c.bundleName = "tarvencontroller";
    return c;
}

} // namespace tarven

namespace {

constexpr int tickMs = 5;
// The same lower bound as minHeight in pluginConfig; keep the two in step.
constexpr int minEditorHeight = 500;
constexpr int workAreaMargin = 60;
constexpr int fallbackWorkAreaHeight = 900;

// The needles are lower case; an empty one is always contained.
bool containsNoCase(const std::string& text, const char* needle) {
    // Works on a lower-case copy. The cast to unsigned char matters, since std::tolower is
    // undefined for negative values, which plain char can hold.
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(needle) != std::string::npos;
}

// The first match wins, so the order counts: a kind holding both "lfo" and "env" becomes "Quad
// LFO". A kind that matches nothing only gets a capital, "filter" giving "Filter".
std::string moduleDisplayName(const std::string& kind) {
    if (containsNoCase(kind, "lfo")) return "Quad LFO";
    if (containsNoCase(kind, "reson")) return "BBD Resonator";
    if (containsNoCase(kind, "exciter")) return "Exciter";
    if (containsNoCase(kind, "env")) return "Envelope";
    if (containsNoCase(kind, "macro") || containsNoCase(kind, "attenuverter")) return "Macros";
    if (containsNoCase(kind, "group")) return "Voice Group";
    std::string name = kind;
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

// Builds the name the host shows: group "filter", label "Cutoff" and lfo 1 give "Filter: Cutoff
// 2".
std::string hostParamName(const tarven::ParamDescriptor& row) {
    std::string name = moduleDisplayName(row.group);
    name += ": ";
    name += row.label;
    // Outside 0 to 3 the row belongs to no numbered LFO and gets no suffix.
    if (row.lfo >= 0 && row.lfo <= 3) {
        name += ' ';
        name += static_cast<char>('1' + row.lfo);
    }
    return name;
}

// The whole file, or nothing when it cannot be read or is larger than any preset image can be.
std::vector<std::uint8_t> readInitImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    // tellg gives -1 on failure, which the next test catches. The size is checked before the
    // buffer is allocated, so an oversized file costs no memory.
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<unsigned long long>(size) > tarven::openFileLimit) {
        tarven::debugLog("TarvenConfigurator: " + path + " is not a preset image, starting without it");
        return {};
    }
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // A short read gives nothing at all, never a partly filled image.
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    return bytes;
}

} // namespace

TarvenConfigurator::TarvenConfigurator(const iplug::InstanceInfo& info)
    : Wrapper(info, tarven::pluginConfig()) {
    // Done before the Instance exists, so that its calls to getParam and setParam find every
    // parameter declared.
    declareParams();
    // A missing file gives an empty image, and the start goes on.
    std::vector<std::uint8_t> image = readInitImage(resourcesDir() + "/init.trvn");
    std::string simulate = tarven::getEnvUtf8("TARVEN_SIMULATE");
    instance = std::make_unique<tarven::Instance>(*this, std::move(image), std::move(simulate));
    // The timer calls into the Instance, so the destructor has to stop it first.
    uiTimer = CreateTimer(
        [this] {
            if (instance) instance->tick();
        },
        tickMs);
    // The folder is looked up when the loader runs, not here.
    SetPageLoader([this] { LoadFile(resourcesDir() + "/web/index.html"); });
}

TarvenConfigurator::~TarvenConfigurator() {
    // No tick may reach the Instance once its destruction begins.
    uiTimer.reset();
    // Taken out under the lock but destroyed after it is released. A USB result arriving meanwhile
    // finds a null pointer and is dropped, without waiting for the Instance's destructor.
    std::unique_ptr<tarven::Instance> gone;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        gone = std::move(instance);
    }
    gone.reset();
    // Goes last, so a pointer the Instance may hold from usb() stays valid throughout its
    // destruction.
    usbDevice.reset();
}

void TarvenConfigurator::declareParams() {
    for (std::size_t i = 0; i < tarven::paramCount; ++i) {
        const tarven::ParamDescriptor& row = tarven::paramTable[i];
        // Row i of the table is host parameter i, so reordering the rows would shift the
        // parameters that hosts have automated.
        iplug::IParam* p = GetParam(static_cast<int>(i));
        const std::string name = hostParamName(row);
        switch (row.type) {
        case tarven::ParamType::Toggle:
            p->InitBool(name, false, "", iplug::IParam::kFlagsNone, "", "off", "on");
            break;
        case tarven::ParamType::List: {
            std::vector<std::string> texts;
            // Bounded by both the count and the labels present: a count of 4 with 3 labels gives 3
            // entries.
            for (int k = 0; k < row.listCount && k < static_cast<int>(row.listLabels.size()); ++k)
                texts.emplace_back(row.listLabels[static_cast<std::size_t>(k)]);
            p->InitEnum(name, 0, texts);
            break;
        }
        case tarven::ParamType::Continuous: {
            // A negative value means the row has no default, and the parameter starts at 0.
            const double def = row.defaultValue >= 0 ? tarven::midiToNormalized(row.defaultValue) : 0.0;
            // The range is 0 to 1 and linear, so the plain value and the normalized one are the
            // same number.
            p->InitDouble(name, def, 0.0, 1.0, 0.0001, "", iplug::IParam::kFlagsNone, "",
                          iplug::IParam::ShapeLinear(), iplug::IParam::kUnitCustom);
            break;
        }
        }
    }
    // This parameter is not a row of the table, so it is declared by hand; it starts at entry 0,
    // "Plugin selection".
    GetParam(tarven::automationTargetParam)
        ->InitEnum("Automation target", 0,
                   {"Plugin selection", "Voice Group 1", "Voice Group 2", "Voice Group 3", "Voice Group 4",
                    "Voice Group 5", "Voice Group 6"});
}

void TarvenConfigurator::OnEditorOpen() {
    Wrapper::OnEditorOpen();
    // The base class opens the editor first; only then does the core learn that there is a page.
    if (instance) instance->setPageOpen(true);
}

void TarvenConfigurator::OnEditorClose() {
    Wrapper::OnEditorClose();
    if (instance) instance->setPageOpen(false);
}

void TarvenConfigurator::OnParamChange(int index, iplug::EParamSource source, int) {
    // The editor's and the framework's own changes are echoes of what the core did.
    if (source == iplug::kHost && instance) instance->markParamChanged(index);
}

bool TarvenConfigurator::SaveState(iplug::IByteChunk& chunk) {
    if (!instance) return false;
    // An exception from building the text must not reach the host, so it is logged and reported as
    // a failed save.
    try {
        return chunk.PutStr(instance->deviceModel().saveState()) >= 0;
    } catch (const std::exception& e) {
        tarven::debugLog(std::string("TarvenConfigurator: cannot save the state: ") + e.what());
        return false;
    }
}

int TarvenConfigurator::RestoreState(const iplug::IByteChunk& chunk, int startPos) {
    // Only a state text the model takes is read; anything else is refused, with nothing changed.
    if (!instance || startPos < 0 || startPos >= chunk.Size()) return -1;
    const auto* first = reinterpret_cast<const char*>(chunk.GetData()) + startPos;
    const std::string text(first, static_cast<std::size_t>(chunk.Size() - startPos));
    // Everything from startPos on is one text, so success reports the chunk's end: with size 120
    // and startPos 20, 100 bytes are read and 120 is returned.
    return instance->restoreState(text) ? chunk.Size() : -1;
}

void TarvenConfigurator::OnHostKnown() {
    if (instance) instance->setHostName(hostName());
}

bool TarvenConfigurator::OnWebMessage(const char* text) {
    if (!text) return false;
    // The core sees each message first; the framework gets only those the core does not take.
    if (instance && instance->onMessage(text)) return true;
    return Wrapper::OnWebMessage(text);
}

void TarvenConfigurator::ProcessAudio(double**, double** outputs, int nFrames) {
    // The plug-in makes no sound, but the host's buffers may hold old data, so connected outputs
    // are filled with silence.
    if (outputs && nFrames > 0) {
        for (int c = 0; c < NOutChannels(); ++c)
            if (outputs[c] && IsChannelConnected(iplug::kOutput, c)) std::fill_n(outputs[c], nFrames, 0.0);
    }
    // The standalone has no host transport to follow.
    if (!isStandalone() && instance) {
        const iplug::ITimeInfo& time = GetTimeInfo();
        instance->setHostTransport(time.transportIsRunning, time.tempo);
    }
}

void TarvenConfigurator::ProcessHostMidi(const iplug::IMidiMsg& msg) {
    // System exclusive never comes this way, and what lies past a message's length is not its own.
    const int length = msg.Length();
    if (length == 0) return;
    // Data bytes the message does not use are set to 0: a program change, 2 bytes long, keeps
    // data1 and gets 0 for data2.
    const iplug::IMidiMsg own(msg.offset, msg.status, length > 1 ? msg.data1 : 0, length > 2 ? msg.data2 : 0);
    SendMidiMsg(own);
    const std::uint8_t bytes[3] = {own.status, own.data1, own.data2};
    // The message has already gone to the output; the core gets a copy with its true length, so it
    // can ignore the padding.
    if (instance) instance->queueHostMidi(bytes, length);
}

void TarvenConfigurator::evaluateScript(const std::string& script) {
    EvaluateJavaScript(script);
}

double TarvenConfigurator::getParam(int index) {
    const iplug::IParam* p = GetParam(index);
    // An index without a parameter reads as 0.
    return p ? p->GetNormalized() : 0.0;
}

void TarvenConfigurator::setParam(int index, double normalized) {
    if (!GetParam(index)) return;
    // Begin and end bracket the change as one gesture, which hosts need to record it as
    // automation; an unknown index returns before the pair is opened.
    BeginInformHostOfParamChange(index);
    SetParameterValue(index, normalized);
    EndInformHostOfParamChange(index);
}

void TarvenConfigurator::fitHeight(int height) {
    int area = GetWorkAreaHeight();
    // A plug-in never starts a toolkit in its host's process to ask; it takes the usual fallback.
    if (area < 0) area = isStandalone() ? tarven::workAreaHeight() : fallbackWorkAreaHeight;
    // An area of 900 gives 840. For an area of 520 the result would be 460, so it is raised to
    // 500: std::clamp needs its upper bound no lower than its lower one.
    const int top = std::max(minEditorHeight, area - workAreaMargin);
    // The width stays. With a top of 840, a wish for 1200 becomes 840 and one for 300 becomes 500.
    EditorResize(GetEditorWidth(), std::clamp(height, minEditorHeight, top));
}

bool TarvenConfigurator::isStandalone() {
    return GetAPI() == iplug::kAPIAPP;
}

std::string TarvenConfigurator::hostName() {
    return isStandalone() ? "Standalone" : GetHostName();
}

std::string TarvenConfigurator::resourcesDir() {
    return tarven::findResourcesDir();
}

tarven::Usb* TarvenConfigurator::usb() {
    // Only the standalone opens the device over USB; in a plug-in callers must expect null.
    if (!isStandalone()) return nullptr;
    // Made on the first call and reused until the destructor.
    if (!usbDevice) {
        // The worker's results reach the Instance only while it exists; the destructor takes it out
        // under the same lock.
        usbDevice = std::make_unique<tarven::LibusbDevice>([this](std::function<void()> fn) {
            // Held through post, so the destructor cannot take the Instance away halfway through a
            // result.
            std::lock_guard<std::mutex> lock(instanceMutex);
            if (instance) instance->post(std::move(fn));
        });
    }
    return usbDevice.get();
}

std::unique_ptr<iplug::IPlugWrapperBase> iplug::MakePlug(const iplug::InstanceInfo& info) {
    // No exception leaves this factory: each is logged, and null tells the framework that no
    // instance was made.
    try {
        return std::make_unique<TarvenConfigurator>(info);
    } catch (const std::exception& e) {
        tarven::debugLog(std::string("TarvenConfigurator: cannot start: ") + e.what());
    } catch (...) {
        tarven::debugLog("TarvenConfigurator: cannot start");
    }
    return nullptr;
}
