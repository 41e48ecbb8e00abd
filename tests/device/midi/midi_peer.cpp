// Plays the instrument behind JACK MIDI ports for the real-MIDI tests.
//
//   tarven_midi_peer [--name CLIENT] [--port PORT] [--mode sim|echo] [--init FILE]
//
// Opens an output and an input port called PORT on JACK clients called CLIENT and prints "ready".
// In "sim" mode (the default) the simulated instrument answers, on the real clock: frames are
// parsed as they arrive, the chunks of paced uploads are gathered into one transfer, and every
// answer is encoded again; while the instrument is away (after a system reset, for instance) its
// ports are gone too ("down", then "up"). FILE is its init preset image. In "echo" mode every
// well-formed frame comes back re-encoded and control and program changes come back as they are.
// Every message received is printed as "in <microseconds of the steady clock> <hex bytes>".
// Commands on standard input, one a line: "send <hex bytes>" sends a message as given; "quit" (or
// the end of input) ends the program.
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/host.h"
#include "device/simulated_transport.h"
#include "model/preset_image.h"
#include "model/sysex.h"

namespace {

using Bytes = std::vector<unsigned char>;

long long nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string hex(const Bytes& bytes) {
    std::string out;
    char cell[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", bytes[i]);
        out += cell;
    }
    return out;
}

bool parseHex(std::istringstream& in, Bytes& out) {
    std::string token;
    while (in >> token) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(token.c_str(), &end, 16);
        if (end == token.c_str() || *end != '\0' || v > 0xFF) return false;
        out.push_back(static_cast<unsigned char>(v));
    }
    return !out.empty();
}

struct Event {
    enum Kind { Midi, Command, End } kind = Midi;
    long long micros = 0;
    Bytes bytes;
    std::string line;
};

// Shared with the thread that reads standard input: at exit that thread may still be running.
struct Inbox {
    std::mutex lock;
    std::condition_variable signal;
    std::deque<Event> events;

    void push(Event e) {
        {
            std::lock_guard<std::mutex> guard(lock);
            events.push_back(std::move(e));
        }
        signal.notify_one();
    }
};

// Timers on the steady clock, run by the peer's loop in due-time, then id order.
class RealClockHost : public tarven::Host {
public:
    int setTimeout(int ms, std::function<void()> fn) override {
        const int id = nextId++;
        timers[{now() + ms, id}] = std::move(fn);
        return id;
    }
    void clearTimeout(int id) override {
        std::erase_if(timers, [id](const auto& t) { return t.first.second == id; });
    }
    void log(const std::string& message) override { std::cerr << "peer: " << message << "\n"; }
    double now() override {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void fetch(const std::string&, tarven::FetchCallback cb) override { cb(false, {}, "no network here"); }
    tarven::Usb* usb() override { return nullptr; }

    void runDue() {
        while (!timers.empty() && timers.begin()->first.first <= now()) {
            auto fn = std::move(timers.begin()->second);
            timers.erase(timers.begin());
            fn();
        }
    }
    std::chrono::steady_clock::time_point nextDue() const {
        const auto idle = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        if (timers.empty()) return idle;
        const auto due = std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double, std::milli>(timers.begin()->first.first)));
        return std::min(due, idle);
    }

private:
    int nextId = 1;
    std::map<std::pair<double, int>, std::function<void()>> timers;
};

// A stand-in init preset for when no file is given: three voice groups.
std::vector<std::uint8_t> builtInInitImage() {
    tarven::PresetImage image;
    image.name = "Init";
    const std::vector<std::vector<std::uint8_t>> voices{{0, 1}, {2, 3}, {4, 5}};
    for (std::size_t g = 0; g < voices.size(); ++g) {
        tarven::VoiceGroup group;
        group.header[0] = static_cast<std::uint8_t>(g);
        group.voices = voices[g];
        image.groups.push_back(group);
    }
    return image.encode();
}

class Peer : public tarven::Transport::Listener {
public:
    Peer(std::string client, std::string port, bool simulate, const std::vector<std::uint8_t>& init)
        : client(std::move(client)), port(std::move(port)) {
        if (!simulate) {
            openPorts();
            return;
        }
        sim = std::make_unique<tarven::SimulatedTransport>(host);
        sim->setInitImage(init);
        sim->listeners.push_back(this);
        sim->rescan();
    }

    ~Peer() override {
        if (sim) std::erase(sim->listeners, this);
        sim.reset();
        closePorts();
    }

    // Whether the MIDI library reported a failure (it does not throw once a callback is set).
    static inline std::atomic<bool> failed{false};

    int run() {
        std::thread reader([inbox = inbox] {
            std::string line;
            while (std::getline(std::cin, line)) inbox->push({Event::Command, 0, {}, line});
            inbox->push({Event::End, 0, {}, {}});
        });
        reader.detach(); // blocked in a read at exit; the process ends it
        if (!sim) say("ready");
        for (;;) {
            if (failed) return 1;
            std::deque<Event> batch;
            {
                std::unique_lock<std::mutex> lock(inbox->lock);
                inbox->signal.wait_until(lock, host.nextDue(), [this] { return !inbox->events.empty(); });
                batch.swap(inbox->events);
            }
            for (Event& e : batch) {
                if (e.kind == Event::End) return 0;
                if (e.kind == Event::Midi) {
                    say("in " + std::to_string(e.micros) + " " + hex(e.bytes));
                    if (sim)
                        toInstrument(e.bytes);
                    else
                        echo(e.bytes);
                } else if (!command(e.line)) {
                    return 0;
                }
            }
            host.runDue();
        }
    }

private:
    static void onError(RtMidiError::Type type, const std::string& text, void*) {
        if (type == RtMidiError::DEBUG_WARNING) return;
        std::cerr << "peer: " << text << "\n";
        failed = true;
    }

    static void onInput(double, std::vector<unsigned char>* message, void* self) {
        if (message == nullptr || message->empty()) return;
        static_cast<Inbox*>(self)->push({Event::Midi, nowMicros(), *message, {}});
    }

    static void say(const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    void openPorts() {
        out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, client);
        out->setErrorCallback(&Peer::onError, nullptr);
        out->openVirtualPort(port);
        in = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, client, 4096);
        in->setErrorCallback(&Peer::onError, nullptr);
        in->ignoreTypes(false, false, false);
        in->setCallback(&Peer::onInput, inbox.get());
        in->openVirtualPort(port);
    }

    void closePorts() {
        in.reset();
        out.reset();
    }

    void send(const Bytes& bytes) {
        if (out) out->sendMessage(bytes.data(), bytes.size());
    }

    void sendFrame(const tarven::sysex::Frame& f) {
        const auto body = tarven::sysex::encode(f.command, f.a, f.b, f.c, f.payload);
        Bytes bytes(body.size() + 2, 0xF7);
        bytes[0] = 0xF0;
        std::copy(body.begin(), body.end(), bytes.begin() + 1);
        send(bytes);
    }

    static std::optional<tarven::sysex::Frame> parseFrame(const Bytes& m) {
        if (m.size() < 2 || m[0] != 0xF0) return std::nullopt;
        std::size_t length = m.size() - 1;
        if (m.back() == 0xF7) --length;
        return tarven::sysex::parse(m.data() + 1, static_cast<int>(length));
    }

    void echo(const Bytes& m) {
        if (const auto frame = parseFrame(m))
            sendFrame(*frame);
        else if ((m[0] & 0xF0) == 0xB0 || (m[0] & 0xF0) == 0xC0)
            send(m);
    }

    // What the instrument's MIDI input would make of a message.
    void toInstrument(const Bytes& m) {
        const int status = m[0] & 0xF0;
        const int channel = (m[0] & 0x0F) + 1;
        if (const auto frame = parseFrame(m)) {
            toInstrument(*frame);
        } else if (status == 0xB0 && m.size() >= 3) {
            if (m[1] == 0x00) bankMsb[channel - 1] = m[2];
            if (m[1] == 0x20) bankLsb[channel - 1] = m[2];
            sim->sendControlChange(channel, m[1], m[2]);
        } else if (status == 0xC0 && m.size() >= 2) {
            sim->sendProgramChange(channel, bankMsb[channel - 1], bankLsb[channel - 1], m[1]);
        } else if ((status == 0x90 || status == 0x80) && m.size() >= 3) {
            sim->sendNote(channel, m[1], m[2], status == 0x90 && m[2] > 0);
        } else if (m[0] == 0xFF) {
            sim->sendSystemReset();
        }
    }

    // The chunks of a paced upload reach the instrument one by one; it takes the transfer whole.
    void toInstrument(const tarven::sysex::Frame& f) {
        const bool chunked = f.command == 0x10 || f.command == 0x12 || f.command == 0x21 || f.command == 0x25;
        if (!chunked || f.payload.size() < 4) {
            sim->sendSysEx(f.command, f.a, f.b, f.c, f.payload);
            return;
        }
        const int index = f.payload[0] | f.payload[1] << 7;
        const int count = std::max(1, f.payload[2] | f.payload[3] << 7);
        const bool same = upload && upload->command == f.command && upload->a == f.a && upload->b == f.b &&
                          upload->c == f.c;
        if (index == 0)
            upload = Upload{f.command, f.a, f.b, f.c, {}};
        else if (!same)
            return; // the start of this transfer was missed
        upload->payloads.push_back(f.payload);
        if (index + 1 < count) return;
        const Upload done = std::move(*upload);
        upload.reset();
        sim->sendPaced(done.command, done.a, done.b, done.c, done.payloads);
    }

    // The simulated instrument's answers go out over MIDI.
    void connectionChanged(bool connected, const std::string&) override {
        if (connected) {
            openPorts();
            say(announced ? "up" : "ready");
            announced = true;
        } else {
            closePorts();
            say("down");
        }
    }
    void controlChangeReceived(int channel, int controller, int value) override {
        send({static_cast<unsigned char>(0xB0 | ((channel - 1) & 0x0F)),
              static_cast<unsigned char>(controller & 0x7F), static_cast<unsigned char>(value & 0x7F)});
    }
    void programChangeReceived(int channel, int program) override {
        send({static_cast<unsigned char>(0xC0 | ((channel - 1) & 0x0F)),
              static_cast<unsigned char>(program & 0x7F)});
    }
    void sysExReceived(const tarven::sysex::Frame& frame) override { sendFrame(frame); }

    bool command(const std::string& line) {
        std::istringstream text(line);
        std::string verb;
        text >> verb;
        if (verb == "quit") return false;
        Bytes bytes;
        if (verb == "send" && parseHex(text, bytes))
            send(bytes);
        else
            std::cerr << "peer: bad command: " << line << "\n";
        return true;
    }

    struct Upload {
        std::uint8_t command, a, b, c;
        std::vector<std::vector<std::uint8_t>> payloads;
    };

    std::string client;
    std::string port;
    // Outlives the input object, whose callback fills it until it is closed.
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    RealClockHost host;
    std::unique_ptr<tarven::SimulatedTransport> sim;
    std::optional<Upload> upload;
    std::array<int, 16> bankMsb{};
    std::array<int, 16> bankLsb{};
    bool announced = false;
    std::unique_ptr<RtMidiOut> out;
    std::unique_ptr<RtMidiIn> in;
};

} // namespace

int main(int argc, char** argv) {
    std::string client = "TARVEN";
    std::string port = "TARVEN MIDI 1";
    std::string mode = "sim";
    std::string initFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--name")
            client = argv[i + 1];
        else if (flag == "--port")
            port = argv[i + 1];
        else if (flag == "--mode")
            mode = argv[i + 1];
        else if (flag == "--init")
            initFile = argv[i + 1];
    }
    std::vector<std::uint8_t> init;
    if (initFile.empty()) {
        init = builtInInitImage();
    } else {
        std::ifstream file(initFile, std::ios::binary);
        init.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (init.empty()) {
            std::cerr << "peer: cannot read " << initFile << "\n";
            return 1;
        }
    }
    try {
        Peer peer(client, port, mode != "echo", init);
        if (Peer::failed) return 1;
        return peer.run();
    } catch (const std::exception& e) {
        std::cerr << "peer: " << e.what() << "\n";
        return 1;
    }
}
