/*
 * Lists, opens and closes MIDI ports through RtMidi and passes messages between them and the host.
 * Listing uses a short-lived port object, while opening makes a new one, finds the name with
 * matchPort() and keeps the object. Input arrives on RtMidi's thread and goes to the stored
 * handler; output is guarded by outputLock, so send() can run beside openOutput() and
 * closeOutput().
 */
#include "framework/app/app_midi.h"

#include <cstdlib>
#include <utility>

#include <rtmidi/RtMidi.h>

namespace iplug {

namespace {

// ALSA, then JACK (a container has no ALSA sequencer); TARVEN_MIDI_API-like overrides are the
// plug-in's affair, the host takes what works.
std::vector<RtMidi::Api> apis() {
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    std::vector<RtMidi::Api> order;
    // The outer loop sets the priority, whatever order RtMidi reports: compiled {JACK, ALSA} still
    // gives {ALSA, JACK}.
    for (RtMidi::Api api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK})
        for (RtMidi::Api c : compiled)
            if (c == api) order.push_back(api);
    return order;
}

// With an error callback set, RtMidi calls it instead of printing or throwing. An open that fails
// can therefore return normally, which is why openNamed() asks isPortOpen() afterwards.
void quiet(RtMidiError::Type, const std::string&, void*) {}

// Creating a port object throws when its system cannot be reached, so the next API gets its turn.
// Null means that none worked.
template <class Port> std::unique_ptr<Port> makePort(const std::string& client) {
    for (RtMidi::Api api : apis()) {
        try {
            auto port = std::make_unique<Port>(api, client);
            port->setErrorCallback(quiet, nullptr);
            return port;
        } catch (const std::exception&) {}
    }
    return nullptr;
}

template <class Port>
std::vector<std::string> listPorts(const std::string& client, const AppMidi::PortFilter& hide) {
    std::vector<std::string> names;
    auto port = makePort<Port>(client);
    if (!port) return names;
    try {
        const unsigned count = port->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            const std::string name = port->getPortName(i);
            // An empty filter hides nothing. Since entries are skipped here, a position in this
            // list is not an RtMidi port number.
            if (!name.empty() && !(hide && hide(name))) names.push_back(name);
        }
    } catch (const std::exception&) {}
    return names;
}

// "Keys:Keys MIDI 1 24:0" without " 24:0".
std::string withoutAddress(const std::string& name) {
    // In "Keys:Keys MIDI 1 24:0" the tail is "24:0", digits on both sides of a colon, so
    // "Keys:Keys MIDI 1" remains. "Synth 2" has no colon in its tail and stays whole.
    const auto space = name.rfind(' ');
    if (space == std::string::npos) return name;
    const std::string tail = name.substr(space + 1);
    const auto colon = tail.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == tail.size()) return name;
    for (char c : tail)
        if (c != ':' && (c < '0' || c > '9')) return name;
    return name.substr(0, space);
}

// Collects the names without filtering, so the index found is the number that openPort() expects.
template <class Port> int indexOf(Port& port, const std::string& wanted) {
    std::vector<std::string> names;
    const unsigned count = port.getPortCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(port.getPortName(i));
    return AppMidi::matchPort(names, wanted);
}

} // namespace

AppMidi::AppMidi(std::string clientName, PortFilter filter)
    : client(std::move(clientName)), hide(std::move(filter)) {}

AppMidi::~AppMidi() {
    closeInput();
    closeOutput();
}

std::vector<std::string> AppMidi::inputPorts() {
    return listPorts<RtMidiIn>(client, hide);
}

std::vector<std::string> AppMidi::outputPorts() {
    return listPorts<RtMidiOut>(client, hide);
}

// The exact pass runs first to tell twin devices apart. Among "Keys 24:0" and "Keys 28:0", wanting
// "Keys 28:0" gives 1, while wanting "Keys 20:0" falls to the second pass and gives 0, the first
// with the same bare name.
int AppMidi::matchPort(const std::vector<std::string>& names, const std::string& wanted) {
    if (wanted.empty()) return -1;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == wanted) return static_cast<int>(i);
    const std::string bare = withoutAddress(wanted);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (withoutAddress(names[i]) == bare) return static_cast<int>(i);
    return -1;
}

namespace {

// The named port on a new port object, opened after `prepare`; null with the reason otherwise.
template <class Port, class Prepare>
std::unique_ptr<Port> openNamed(const std::string& client, const AppMidi::PortFilter& hide,
                                const std::string& name, const char* what, Prepare prepare,
                                std::string& error) {
    auto port = makePort<Port>(client);
    if (!port) {
        error = "no MIDI system";
        return nullptr;
    }
    const std::string label = std::string(what) + " \"" + name + "\"";
    try {
        const int index = indexOf(*port, name);
        // A hidden port counts as absent even when a saved setting names it.
        if (index < 0 || (hide && hide(port->getPortName(static_cast<unsigned>(index))))) {
            error = label + " is not there";
            return nullptr;
        }
        // Runs before openPort(), so an input has its callback and message filter in place when
        // the first message arrives.
        prepare(*port);
        port->openPort(static_cast<unsigned>(index), what);
        if (!port->isPortOpen()) {
            error = label + " does not open";
            return nullptr;
        }
    } catch (const std::exception& e) {
        error = label + ": " + e.what();
        return nullptr;
    }
    return port;
}

} // namespace

bool AppMidi::openInput(const std::string& name, InputHandler handler, std::string& error) {
    closeInput();
    if (name.empty()) return true;
    // Stored after closeInput() has ended the old thread and before the new port opens, so the
    // callback does not read it while it changes.
    inputHandler = std::move(handler);
    input = openNamed<RtMidiIn>(
        client, hide, name, "MIDI input",
        [this](RtMidiIn& port) {
            // Channel messages only: no system exclusive, timing or active sensing.
            port.ignoreTypes(true, true, true);
            port.setCallback(
                [](double, std::vector<unsigned char>* bytes, void* data) {
                    auto* self = static_cast<AppMidi*>(data);
                    if (!bytes || bytes->empty() || !self->inputHandler) return;
                    const unsigned char status = (*bytes)[0];
                    // Lets 0x80 to 0xEF through: a note-on 0x90 passes, a stray data byte 0x40 or
                    // a clock 0xF8 does not. Shorter messages, such as a two-byte program change,
                    // get 0 for the missing byte.
                    if (status < 0x80 || status >= 0xF0) return;
                    IMidiMsg msg(0, status, bytes->size() > 1 ? (*bytes)[1] : 0,
                                 bytes->size() > 2 ? (*bytes)[2] : 0);
                    self->inputHandler(msg);
                },
                this);
        },
        error);
    return input != nullptr;
}

void AppMidi::closeInput() {
    if (!input) return;
    try {
        input->cancelCallback();
        input->closePort();
    } catch (const std::exception&) {}
    input.reset(); // joins the input thread
}

bool AppMidi::openOutput(const std::string& name, std::string& error) {
    closeOutput();
    if (name.empty()) return true;
    // Opened outside the lock, so a slow device does not hold up send(); only the handover below
    // needs it.
    auto port = openNamed<RtMidiOut>(
        client, hide, name, "MIDI output", [](RtMidiOut&) {}, error);
    if (!port) return false;
    std::lock_guard<std::mutex> lock(outputLock);
    output = std::move(port);
    return true;
}

void AppMidi::closeOutput() {
    // The port is taken out under the lock and closed after it is released. A send() in progress
    // finishes first, and a later one finds no output and returns false.
    std::unique_ptr<RtMidiOut> old;
    {
        std::lock_guard<std::mutex> lock(outputLock);
        old = std::move(output);
    }
    if (!old) return;
    try {
        old->closePort();
    } catch (const std::exception&) {}
}

// Holds the lock through sendMessage(), so the port cannot be closed halfway. A message whose
// length is 0 is refused.
bool AppMidi::send(const IMidiMsg& msg) {
    std::lock_guard<std::mutex> lock(outputLock);
    if (!output) return false;
    const int length = msg.Length();
    if (length == 0) return false;
    const unsigned char bytes[3] = {msg.status, msg.data1, msg.data2};
    try {
        output->sendMessage(bytes, static_cast<std::size_t>(length));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace iplug
