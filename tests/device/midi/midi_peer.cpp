// Plays the instrument behind JACK MIDI ports for the real-MIDI tests.
//
//   tarven_midi_peer [--name CLIENT] [--port PORT]
//
// Opens an output and an input port called PORT on JACK clients called CLIENT, prints "ready", then
// answers what arrives: every well-formed frame comes back re-encoded, control and program changes
// come back as they are. Every message received is printed as "in <microseconds of the steady
// clock> <hex bytes>". Commands on standard input, one a line: "send <hex bytes>" sends a message
// as given; "quit" (or the end of input) ends the program.
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

class Peer {
public:
    Peer(const std::string& client, const std::string& port) {
        out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, client);
        out->setErrorCallback(&Peer::onError, nullptr);
        out->openVirtualPort(port);
        in = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, client, 4096);
        in->setErrorCallback(&Peer::onError, nullptr);
        in->ignoreTypes(false, false, false);
        in->setCallback(&Peer::onInput, inbox.get());
        in->openVirtualPort(port);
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
        say("ready");
        for (;;) {
            std::deque<Event> batch;
            {
                std::unique_lock<std::mutex> lock(inbox->lock);
                inbox->signal.wait(lock, [this] { return !inbox->events.empty(); });
                batch.swap(inbox->events);
            }
            for (Event& e : batch) {
                if (e.kind == Event::End) return 0;
                if (e.kind == Event::Midi) {
                    say("in " + std::to_string(e.micros) + " " + hex(e.bytes));
                    answer(e.bytes);
                } else if (!command(e.line)) {
                    return 0;
                }
            }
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

    void send(const Bytes& bytes) { out->sendMessage(bytes.data(), bytes.size()); }

    void answer(const Bytes& m) {
        const unsigned char s = m[0];
        if (s == 0xF0) {
            std::size_t length = m.size() - 1;
            if (m.size() > 1 && m.back() == 0xF7) --length;
            const auto frame = tarven::sysex::parse(m.data() + 1, static_cast<int>(length));
            if (!frame) return;
            const auto body =
                tarven::sysex::encode(frame->command, frame->a, frame->b, frame->c, frame->payload);
            Bytes reply(body.size() + 2, 0xF7);
            reply[0] = 0xF0;
            std::copy(body.begin(), body.end(), reply.begin() + 1);
            send(reply);
        } else if ((s & 0xF0) == 0xB0 || (s & 0xF0) == 0xC0) {
            send(m);
        }
    }

    bool command(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "quit") return false;
        Bytes bytes;
        if (verb == "send" && parseHex(in, bytes))
            send(bytes);
        else
            std::cerr << "peer: bad command: " << line << "\n";
        return true;
    }

    // Outlives the input object, whose callback fills it until it is closed.
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    std::unique_ptr<RtMidiOut> out;
    std::unique_ptr<RtMidiIn> in;
};

} // namespace

int main(int argc, char** argv) {
    std::string client = "TARVEN";
    std::string port = "TARVEN MIDI 1";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--name")
            client = argv[i + 1];
        else if (flag == "--port")
            port = argv[i + 1];
    }
    try {
        Peer peer(client, port);
        if (Peer::failed) return 1;
        return peer.run();
    } catch (const std::exception& e) {
        std::cerr << "peer: " << e.what() << "\n";
        return 1;
    }
}
