#include "device/rtmidi_transport.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include "device/midi_libraries.h"
#include "model/sysex.h"

namespace tarven {

namespace {

constexpr unsigned probeQueueLimit = 100;
constexpr unsigned inputQueueLimit = 1024;

// With a callback installed RtMidi reports failures here and carries on as if nothing happened.
// On a port object a warning means the open failed.
void onMidiError(RtMidiError::Type type, const std::string& text, void* flag) {
    if (type == RtMidiError::DEBUG_WARNING) return;
    static_cast<std::atomic<bool>*>(flag)->store(true);
    MidiLibraryMessages::add("RtMidi: " + text);
}

// On a probe, which only lists, a warning is a port that vanished while the list was read (another
// program closing one): its name reads empty and the search goes on.
void onListingError(RtMidiError::Type type, const std::string& text, void* flag) {
    if (type == RtMidiError::DEBUG_WARNING || type == RtMidiError::WARNING) return;
    static_cast<std::atomic<bool>*>(flag)->store(true);
    MidiLibraryMessages::add("RtMidi: " + text);
}

// What the libraries say during one step of the transport, logged as the step ends; each text once
// in the process's life: a rescan runs every second, and every plug-in instance has a transport.
class LibraryReport {
public:
    explicit LibraryReport(const RtMidiTransport::Log& log) : log(log) {}
    ~LibraryReport() {
        static std::mutex mutex;
        static std::set<std::string> logged;
        for (auto& line : messages.take()) {
            if (!log) continue;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (logged.size() >= 100 || !logged.insert(line).second) continue;
            }
            log("RtMidiTransport: " + line);
        }
    }
    LibraryReport(const LibraryReport&) = delete;
    LibraryReport& operator=(const LibraryReport&) = delete;

private:
    const RtMidiTransport::Log& log;
    MidiLibraryMessages messages;
};

// The forced API when the variable names a compiled one; else ALSA, then JACK. A container has no
// ALSA sequencer, and the library's own default then throws instead of moving on.
std::vector<RtMidi::Api> candidateApis() {
    if (const char* forced = std::getenv(midiApiVariable); forced != nullptr && *forced != '\0') {
        const RtMidi::Api api = RtMidi::getCompiledApiByName(forced);
        if (api != RtMidi::UNSPECIFIED) return {api};
    }
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    std::vector<RtMidi::Api> order;
    for (RtMidi::Api api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK})
        if (std::find(compiled.begin(), compiled.end(), api) != compiled.end()) order.push_back(api);
    if (order.empty()) order.push_back(RtMidi::UNSPECIFIED);
    return order;
}

// Index of the port called exactly `name` in this object's own list, or -1.
int indexOf(RtMidi& port, const std::string& name) {
    const unsigned count = port.getPortCount();
    for (unsigned i = 0; i < count; ++i)
        if (port.getPortName(i) == name) return static_cast<int>(i);
    return -1;
}

std::vector<std::uint8_t> frameBytes(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                                     const std::vector<std::uint8_t>& payload) {
    const sysex::Bytes body = sysex::encode(command, a, b, c, payload);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(body.size() + 2);
    bytes.push_back(0xF0);
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.push_back(0xF7);
    return bytes;
}

} // namespace

bool isOwnPort(const std::string& name) {
    const std::string client = name.substr(0, name.find(':'));
    const std::string ours = midiClientName;
    if (client == ours) return true;
    if (client.size() < ours.size() + 2 || client.compare(0, ours.size(), ours) != 0 ||
        client[ours.size()] != '-')
        return false;
    return std::all_of(client.begin() + static_cast<std::ptrdiff_t>(ours.size()) + 1, client.end(),
                       [](char ch) { return ch >= '0' && ch <= '9'; });
}

int pickInstrumentPort(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string lower = names[i];
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (lower.find("tarven") != std::string::npos && !isOwnPort(names[i])) return static_cast<int>(i);
    }
    return -1;
}

RtMidiTransport::RtMidiTransport(Poster poster, Log log)
    : poster(std::move(poster)), log(std::move(log)), alive(std::make_shared<bool>(true)) {
    {
        LibraryReport report(this->log);
        createProbes();
    }
    sender = std::thread([this] { senderLoop(); });
}

RtMidiTransport::~RtMidiTransport() {
    *alive = false;
    {
        std::lock_guard<std::mutex> lock(paceLock);
        stop = true;
    }
    paceSignal.notify_all();
    if (sender.joinable()) sender.join();
    LibraryReport report(log);
    closePorts();
    outProbe.reset();
    inProbe.reset();
}

void RtMidiTransport::createProbes() {
    for (RtMidi::Api candidate : candidateApis()) {
        // Asked first and silently: the library would print on standard error while it finds out.
        // A missing system is no error; a JACK server started later is found by a later rescan.
        if (candidate == RtMidi::LINUX_ALSA && !alsaSequencerOpens()) continue;
        if (candidate == RtMidi::UNIX_JACK && !jackServerAnswers(midiClientName)) continue;
        try {
            auto in = std::make_unique<RtMidiIn>(candidate, midiClientName, probeQueueLimit);
            in->setErrorCallback(onListingError, &inProbeError);
            auto out = std::make_unique<RtMidiOut>(in->getCurrentApi(), midiClientName);
            out->setErrorCallback(onListingError, &outProbeError);
            api = static_cast<int>(in->getCurrentApi());
            inProbe = std::move(in);
            outProbe = std::move(out);
            return;
        } catch (const std::exception&) {
            // This API is not available here; try the next one. Without any the transport stays idle.
        }
    }
}

int RtMidiTransport::findPort(RtMidi& probe, std::atomic<bool>& error, std::string& name) {
    std::vector<std::string> names;
    try {
        error = false;
        const unsigned count = probe.getPortCount();
        for (unsigned i = 0; i < count; ++i) names.push_back(probe.getPortName(i));
    } catch (const std::exception&) {
        return -1;
    }
    // A list read while the library was failing may be short or hold empty names.
    if (error) return -1;
    const int index = pickInstrumentPort(names);
    if (index >= 0) name = names[static_cast<std::size_t>(index)];
    return index;
}

void RtMidiTransport::rescan() {
    LibraryReport report(log);
    if (!inProbe || !outProbe) createProbes();
    if (!inProbe || !outProbe) return;
    std::string inName, outName;
    const int inIndex = findPort(*inProbe, inProbeError, inName);
    // Only then the output: RtMidi's JACK output leaks a ring buffer on every listing it makes
    // while no JACK server runs, and a rescan runs every second.
    const int outIndex = inIndex >= 0 ? findPort(*outProbe, outProbeError, outName) : -1;
    if (inIndex >= 0 && outIndex >= 0) {
        if (connected && connectedPort == inName) return;
        const bool wasConnected = connected;
        closePorts();
        if (!openPorts(inName, outName)) {
            closePorts();
            // The listeners still believe in the old port; a later unplug would never reach them.
            if (wasConnected) {
                connectedPort.clear();
                notifyConnectionChanged(false, "");
            }
            return;
        }
        connected = true;
        connectedPort = inName;
        notifyConnectionChanged(true, connectedPort);
        return;
    }
    if (connected) {
        closePorts();
        connectedPort.clear();
        notifyConnectionChanged(false, "");
    }
}

bool RtMidiTransport::openPorts(const std::string& inName, const std::string& outName) {
    try {
        const auto chosen = static_cast<RtMidi::Api>(api);
        inputError = false;
        input = std::make_unique<RtMidiIn>(chosen, midiClientName, inputQueueLimit);
        input->setErrorCallback(onMidiError, &inputError);
        // Looked up again by name: closing our own ports just now may have moved the probe's indices.
        const int inIndex = indexOf(*input, inName);
        if (inIndex < 0) return false;
        // The search was made; only the open itself may fail it now.
        inputError = false;
        input->openPort(static_cast<unsigned>(inIndex), "TARVEN in");
        input->ignoreTypes(false, true, true);
        input->setCallback(&RtMidiTransport::onInput, this);
        if (inputError || !input->isPortOpen()) return false;

        outputError = false;
        auto out = std::make_unique<RtMidiOut>(chosen, midiClientName);
        out->setErrorCallback(onMidiError, &outputError);
        const int outIndex = indexOf(*out, outName);
        if (outIndex < 0) return false;
        outputError = false;
        out->openPort(static_cast<unsigned>(outIndex), "TARVEN out");
        if (outputError || !out->isPortOpen()) return false;
        std::lock_guard<std::mutex> lock(outputLock);
        output = std::move(out);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void RtMidiTransport::closePorts() {
    if (input) {
        try {
            input->cancelCallback();
            input->closePort();
        } catch (const std::exception&) {}
        input.reset();
    }
    // Taken out under the lock, closed outside it: closing may wait for the output to drain, and
    // the MIDI-thru thread must not stall on the lock meanwhile.
    std::unique_ptr<RtMidiOut> old;
    {
        std::lock_guard<std::mutex> lock(outputLock);
        old = std::move(output);
    }
    if (old) {
        try {
            old->closePort();
        } catch (const std::exception&) {}
        old.reset();
    }
    {
        std::lock_guard<std::mutex> lock(paceLock);
        pending.clear();
    }
    connected = false;
}

void RtMidiTransport::onInput(double, std::vector<unsigned char>* message, void* self) {
    if (message == nullptr || self == nullptr) return;
    try {
        static_cast<RtMidiTransport*>(self)->received(*message);
    } catch (...) {
        // Nothing may unwind into the library's thread; the message is lost.
    }
}

void RtMidiTransport::received(const std::vector<unsigned char>& message) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(inboxLock);
        // A UI thread that stalls while the instrument floods must not cost unbounded memory.
        if (message.size() > inboxLimit - inboxBytes) return;
        first = inbox.empty();
        inbox.push_back(message);
        inboxBytes += message.size();
    }
    if (first && poster) {
        poster([this, token = alive] {
            if (*token) drainInbox();
        });
    }
}

void RtMidiTransport::drainInbox() {
    std::vector<std::vector<unsigned char>> batch;
    {
        std::lock_guard<std::mutex> lock(inboxLock);
        batch.swap(inbox);
        inboxBytes = 0;
    }
    for (const auto& m : batch) {
        if (m.empty()) continue;
        const unsigned char s = m[0];
        const int channel = (s & 0x0F) + 1;
        if ((s & 0xF0) == 0xB0 && m.size() >= 3) {
            notifyControlChange(channel, m[1], m[2]);
        } else if ((s & 0xF0) == 0xC0 && m.size() >= 2) {
            notifyProgramChange(channel, m[1]);
        } else if (s == 0xF0 && m.size() >= 2) {
            std::size_t length = m.size() - 1;
            if (m.back() == 0xF7) --length;
            if (auto frame = sysex::parse(m.data() + 1, static_cast<int>(length))) notifySysEx(*frame);
        }
    }
}

void RtMidiTransport::sendBytes(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(outputLock);
    if (!output) return;
    try {
        output->sendMessage(bytes.data(), bytes.size());
    } catch (const std::exception&) {
        // The interface reports no send errors; the session notices missing answers instead.
    }
}

void RtMidiTransport::sendControlChange(int channel, int controller, int value) {
    const auto c = static_cast<std::uint8_t>((channel - 1) & 0x0F);
    sendBytes({static_cast<std::uint8_t>(0xB0 | c), static_cast<std::uint8_t>(controller & 0x7F),
               static_cast<std::uint8_t>(value & 0x7F)});
}

void RtMidiTransport::sendProgramChange(int channel, int bankMsb, int bankLsb, int program) {
    const auto status = static_cast<std::uint8_t>(0xB0 | ((channel - 1) & 0x0F));
    sendBytes({status, 0x00, static_cast<std::uint8_t>(bankMsb & 0x7F)});
    sendBytes({status, 0x20, static_cast<std::uint8_t>(bankLsb & 0x7F)});
    sendBytes({static_cast<std::uint8_t>(0xC0 | ((channel - 1) & 0x0F)),
               static_cast<std::uint8_t>(program & 0x7F)});
}

void RtMidiTransport::sendNote(int channel, int note, int velocity, bool on) {
    const auto c = static_cast<std::uint8_t>((channel - 1) & 0x0F);
    const auto key = static_cast<std::uint8_t>(note & 0x7F);
    if (on)
        sendBytes({static_cast<std::uint8_t>(0x90 | c), key,
                   static_cast<std::uint8_t>(std::clamp(velocity, 1, 127))});
    else
        sendBytes({static_cast<std::uint8_t>(0x80 | c), key, 0});
}

void RtMidiTransport::sendRaw(const unsigned char* data, int length) {
    if (data == nullptr || length < 1 || length > 3) return;
    sendBytes(std::vector<std::uint8_t>(data, data + length));
}

void RtMidiTransport::sendPitchBend(int channel, int value) {
    const int v = std::clamp(value, 0, 16383);
    sendBytes({static_cast<std::uint8_t>(0xE0 | ((channel - 1) & 0x0F)), static_cast<std::uint8_t>(v & 0x7F),
               static_cast<std::uint8_t>((v >> 7) & 0x7F)});
}

void RtMidiTransport::sendSystemReset() {
    sendBytes({0xFF});
}

void RtMidiTransport::sendSysEx(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                                const std::vector<std::uint8_t>& payload) {
    sendBytes(frameBytes(command, a, b, c, payload));
}

void RtMidiTransport::sendPaced(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                                const std::vector<std::vector<std::uint8_t>>& payloads) {
    std::deque<std::vector<std::uint8_t>> frames;
    for (const auto& payload : payloads) frames.push_back(frameBytes(command, a, b, c, payload));
    {
        std::lock_guard<std::mutex> lock(paceLock);
        for (auto& frame : frames) pending.push_back(std::move(frame));
    }
    paceSignal.notify_all();
}

void RtMidiTransport::senderLoop() {
    std::unique_lock<std::mutex> lock(paceLock);
    for (;;) {
        if (stop) return;
        if (pending.empty()) {
            paceSignal.wait(lock);
            continue;
        }
        std::vector<std::uint8_t> frame = std::move(pending.front());
        pending.pop_front();
        const auto gap = std::chrono::milliseconds(pace.load());
        lock.unlock();
        sendBytes(frame);
        lock.lock();
        // The gap follows every frame; destruction cuts it short instead of waiting it out, so a
        // large pace cannot hold up the owner.
        const auto until = std::chrono::steady_clock::now() + gap;
        paceSignal.wait_until(lock, until, [this] { return stop; });
    }
}

} // namespace tarven
