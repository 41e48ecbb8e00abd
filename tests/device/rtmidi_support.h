#pragma once
// Helpers of the RtMidiTransport tests: access to its private steps, a stand-in for the UI
// thread's queue and a listener that writes down what it hears.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/rtmidi_transport.h"
#include "model/sysex.h"

namespace tarven {

struct RtMidiTransportAccess {
    // As the MIDI library's input thread would deliver it.
    static void received(RtMidiTransport& t, const std::vector<unsigned char>& message) {
        t.received(message);
    }
    static std::size_t pending(RtMidiTransport& t) {
        std::lock_guard<std::mutex> lock(t.paceLock);
        return t.pending.size();
    }
    static void closePorts(RtMidiTransport& t) { t.closePorts(); }
    static bool hasProbes(RtMidiTransport& t) { return t.inProbe != nullptr && t.outProbe != nullptr; }
};

namespace test {

// Jobs posted from any thread, run when the test says so, as the UI thread's tick would.
struct Jobs {
    std::mutex lock;
    std::vector<std::function<void()>> queued;

    Poster poster() {
        return [this](std::function<void()> fn) {
            std::lock_guard<std::mutex> guard(lock);
            queued.push_back(std::move(fn));
        };
    }
    std::size_t size() {
        std::lock_guard<std::mutex> guard(lock);
        return queued.size();
    }
    std::size_t runAll() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> guard(lock);
            now.swap(queued);
        }
        for (auto& fn : now) fn();
        return now.size();
    }
    // Runs jobs until done() holds or the time is up; the bound only guards against hanging.
    template <class Done>
    bool runUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            runAll();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

struct ListenerLog : Transport::Listener {
    Transport& t;
    std::vector<std::string> lines;
    std::vector<sysex::Frame> frames;

    explicit ListenerLog(Transport& t) : t(t) { t.listeners.push_back(this); }
    ~ListenerLog() override { std::erase(t.listeners, this); }
    ListenerLog(const ListenerLog&) = delete;
    ListenerLog& operator=(const ListenerLog&) = delete;

    void connectionChanged(bool connected, const std::string& port) override {
        lines.push_back(std::string(connected ? "up " : "down ") + port);
    }
    void controlChangeReceived(int channel, int controller, int value) override {
        lines.push_back("cc " + std::to_string(channel) + " " + std::to_string(controller) + " " +
                        std::to_string(value));
    }
    void programChangeReceived(int channel, int program) override {
        lines.push_back("pc " + std::to_string(channel) + " " + std::to_string(program));
    }
    void sysExReceived(const sysex::Frame& f) override {
        frames.push_back(f);
        lines.push_back("frame " + std::to_string(f.command) + " " + std::to_string(f.payload.size()));
    }
};

// F0, the frame body, F7: a frame as it travels.
inline std::vector<unsigned char> wire(const sysex::Bytes& body, bool withEnd = true) {
    std::vector<unsigned char> m(body.size() + (withEnd ? 2 : 1), 0xF7);
    m[0] = 0xF0;
    std::copy(body.begin(), body.end(), m.begin() + 1);
    return m;
}

} // namespace test
} // namespace tarven
