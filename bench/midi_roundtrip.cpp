// Round trip of a 95-byte frame (the largest chunk of a transfer) through RtMidiTransport and an
// echoing peer over JACK, beside the bare latency of one JACK hop. Each reports the server's period
// as "period_ms". And a paced upload's gaps at the peer against the pace. Needs a running JACK server
// (JACK_DEFAULT_SERVER picks it; scripts/bench starts one); without, each reports the error.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/rtmidi_transport.h"
#include "model/sysex.h"

using namespace tarven;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<bool> midiFailed{false};
void onMidiError(RtMidiError::Type type, const std::string&, void*) {
    if (type != RtMidiError::DEBUG_WARNING) midiFailed = true;
}

bool jackRuns() {
    midiFailed = false;
    RtMidiIn probe(RtMidi::UNIX_JACK, "TARVEN bench probe");
    probe.setErrorCallback(onMidiError, nullptr);
    probe.getPortCount();
    return !midiFailed;
}

// The period of the running server, in milliseconds, or 0 when it cannot be read. libjack is
// already loaded through RtMidi; its functions are looked up rather than linked.
double jackPeriodMs() {
    using Open = void* (*)(const char*, int, int*, ...);
    using Close = int (*)(void*);
    using Query = std::uint32_t (*)(void*);
    auto open = reinterpret_cast<Open>(dlsym(RTLD_DEFAULT, "jack_client_open"));
    auto close = reinterpret_cast<Close>(dlsym(RTLD_DEFAULT, "jack_client_close"));
    auto frames = reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, "jack_get_buffer_size"));
    auto rate = reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, "jack_get_sample_rate"));
    if (!open || !close || !frames || !rate) return 0;
    constexpr int noStartServer = 0x01;
    void* client = open("TARVEN bench period", noStartServer, nullptr);
    if (!client) return 0;
    const double ms = 1000.0 * frames(client) / rate(client);
    close(client);
    return ms;
}

// Waits for one thing to arrive from another thread.
struct Arrivals {
    std::mutex lock;
    std::condition_variable signal;
    long count = 0;
    void note() {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++count;
        }
        signal.notify_all();
    }
    bool waitBeyond(long seen, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(lock);
        return signal.wait_for(guard, limit, [&] { return count > seen; });
    }
    long now() {
        std::lock_guard<std::mutex> guard(lock);
        return count;
    }
};

// The instrument's stand-in: a JACK client that sends back every message it receives.
struct EchoPeer {
    RtMidiOut out{RtMidi::UNIX_JACK, "TARVEN"};
    RtMidiIn in{RtMidi::UNIX_JACK, "TARVEN", 1024};
    EchoPeer() {
        out.setErrorCallback(onMidiError, nullptr);
        in.setErrorCallback(onMidiError, nullptr);
        out.openVirtualPort("TARVEN MIDI 1");
        in.ignoreTypes(false, true, true);
        in.setCallback(
            [](double, std::vector<unsigned char>* m, void* self) {
                if (m && !m->empty()) static_cast<EchoPeer*>(self)->out.sendMessage(m->data(), m->size());
            },
            this);
        in.openVirtualPort("TARVEN MIDI 1");
    }
};

// Posted drain jobs run as soon as they arrive, on a thread of their own.
struct UiThread {
    std::mutex lock;
    std::condition_variable signal;
    std::vector<std::function<void()>> jobs;
    bool stop = false;
    std::thread runner{[this] { run(); }};

    ~UiThread() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        signal.notify_all();
        runner.join();
    }
    Poster poster() {
        return [this](std::function<void()> fn) {
            {
                std::lock_guard<std::mutex> guard(lock);
                jobs.push_back(std::move(fn));
            }
            signal.notify_all();
        };
    }
    // Runs fn on this thread and waits for it.
    void call(std::function<void()> fn) {
        Arrivals done;
        poster()([&] {
            fn();
            done.note();
        });
        done.waitBeyond(0, std::chrono::hours(1));
    }

private:
    void run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            signal.wait(guard, [this] { return stop || !jobs.empty(); });
            if (stop) return;
            auto now = std::move(jobs);
            jobs.clear();
            guard.unlock();
            for (auto& fn : now) fn();
            guard.lock();
        }
    }
};

// Rescans on the UI thread until the peer's ports are found, for a few seconds at most.
void connectOnUi(UiThread& ui, RtMidiTransport& transport) {
    for (int i = 0; i < 100; ++i) {
        bool connected = false;
        ui.call([&] {
            transport.rescan();
            connected = transport.isConnected();
        });
        if (connected) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

struct FrameCounter : Transport::Listener {
    Arrivals& arrivals;
    explicit FrameCounter(Arrivals& arrivals) : arrivals(arrivals) {}
    void connectionChanged(bool, const std::string&) override {}
    void controlChangeReceived(int, int, int) override {}
    void programChangeReceived(int, int) override {}
    void sysExReceived(const sysex::Frame&) override { arrivals.note(); }
};

void BM_FrameRoundTrip(benchmark::State& state) {
    if (!jackRuns()) {
        state.SkipWithError("no JACK server runs");
        return;
    }
    ::setenv(midiApiVariable, "jack", 1);
    EchoPeer peer;
    UiThread ui;
    Arrivals frames;
    FrameCounter counter(frames);
    auto transport = std::make_unique<RtMidiTransport>(ui.poster());
    ui.call([&] { transport->listeners.push_back(&counter); });
    connectOnUi(ui, *transport);
    const sysex::Bytes chunk = sysex::split(sysex::Bytes(70, 0x5A)).front();
    // A new JACK connection goes live a cycle or so after it is made: warm up until frames return.
    bool live = false;
    for (int i = 0; i < 100 && !live; ++i) {
        const long seen = frames.now();
        transport->sendSysEx(0x10, 0, 0, 0, chunk);
        live = frames.waitBeyond(seen, std::chrono::milliseconds(200));
    }
    if (!live) {
        state.SkipWithError("the echo peer never answered");
    } else {
        for (auto _ : state) {
            const long seen = frames.now();
            const auto start = Clock::now();
            transport->sendSysEx(0x10, 0, 0, 0, chunk);
            if (!frames.waitBeyond(seen, std::chrono::seconds(5))) {
                state.SkipWithError("a frame was lost");
                break;
            }
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        }
        state.counters["period_ms"] = jackPeriodMs();
    }
    ui.call([&] { transport.reset(); });
}
BENCHMARK(BM_FrameRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// Baseline: three bytes from one bare JACK client straight into another, no transport, no peer.
void BM_OneJackHop(benchmark::State& state) {
    if (!jackRuns()) {
        state.SkipWithError("no JACK server runs");
        return;
    }
    Arrivals arrivals;
    RtMidiIn sink(RtMidi::UNIX_JACK, "TARVEN bench sink", 1024);
    sink.setErrorCallback(onMidiError, nullptr);
    sink.setCallback([](double, std::vector<unsigned char>*, void* a) { static_cast<Arrivals*>(a)->note(); },
                     &arrivals);
    sink.openVirtualPort("sink");
    RtMidiOut source(RtMidi::UNIX_JACK, "TARVEN bench source");
    source.setErrorCallback(onMidiError, nullptr);
    int index = -1;
    for (unsigned i = 0; i < source.getPortCount(); ++i)
        if (source.getPortName(i) == "TARVEN bench sink:sink") index = static_cast<int>(i);
    if (index < 0) {
        state.SkipWithError("the sink port is missing");
        return;
    }
    source.openPort(static_cast<unsigned>(index), "source");
    const unsigned char message[3] = {0xB0, 0x01, 0x02};
    bool live = false;
    for (int i = 0; i < 100 && !live; ++i) {
        const long seen = arrivals.now();
        source.sendMessage(message, 3);
        live = arrivals.waitBeyond(seen, std::chrono::milliseconds(200));
    }
    if (!live) {
        state.SkipWithError("the sink never heard anything");
        return;
    }
    for (auto _ : state) {
        const long seen = arrivals.now();
        const auto start = Clock::now();
        source.sendMessage(message, 3);
        if (!arrivals.waitBeyond(seen, std::chrono::seconds(5))) {
            state.SkipWithError("a message was lost");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["period_ms"] = jackPeriodMs();
}
BENCHMARK(BM_OneJackHop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The instrument's stand-in for a paced upload: writes down when each frame arrived.
struct ArrivalPeer {
    RtMidiOut out{RtMidi::UNIX_JACK, "TARVEN"};
    RtMidiIn in{RtMidi::UNIX_JACK, "TARVEN", 1024};
    std::mutex lock;
    std::vector<Clock::time_point> times;
    ArrivalPeer() {
        out.setErrorCallback(onMidiError, nullptr);
        in.setErrorCallback(onMidiError, nullptr);
        out.openVirtualPort("TARVEN MIDI 1");
        in.ignoreTypes(false, true, true);
        in.setCallback(
            [](double, std::vector<unsigned char>* m, void* self) {
                if (!m || m->empty() || (*m)[0] != 0xF0) return;
                auto& peer = *static_cast<ArrivalPeer*>(self);
                std::lock_guard<std::mutex> guard(peer.lock);
                peer.times.push_back(Clock::now());
            },
            this);
        in.openVirtualPort("TARVEN MIDI 1");
    }
    std::size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return times.size();
    }
};

// A paced upload of 40 frames: the gaps between arrivals against the pace. Reported as counters
// (minimum and median gap, the pace, the server's period); each iteration is one whole upload.
void BM_PacedUpload(benchmark::State& state) {
    if (!jackRuns()) {
        state.SkipWithError("no JACK server runs");
        return;
    }
    ::setenv(midiApiVariable, "jack", 1);
    constexpr int pace = 10;
    constexpr std::size_t frames = 40;
    ArrivalPeer peer;
    UiThread ui;
    auto transport = std::make_unique<RtMidiTransport>(ui.poster());
    connectOnUi(ui, *transport);
    // Until the new connection carries frames.
    bool live = false;
    for (int i = 0; i < 100 && !live; ++i) {
        const std::size_t seen = peer.count();
        transport->sendSysEx(0x19, 0, 0, 0, {});
        for (int k = 0; k < 20 && peer.count() == seen; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        live = peer.count() > seen;
    }
    if (!live) {
        state.SkipWithError("the peer never heard a frame");
        ui.call([&] { transport.reset(); });
        return;
    }
    transport->setPace(pace);
    const auto payloads = sysex::split(sysex::Bytes(frames * 70, 0x33));
    std::vector<double> gaps;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(peer.lock);
            peer.times.clear();
        }
        const auto start = Clock::now();
        transport->sendPaced(0x10, 0, 0, 0, payloads);
        const auto deadline = start + std::chrono::seconds(30);
        while (peer.count() < payloads.size() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        std::lock_guard<std::mutex> guard(peer.lock);
        if (peer.times.size() != payloads.size()) {
            state.SkipWithError("frames of the upload were lost");
            break;
        }
        for (std::size_t k = 1; k < peer.times.size(); ++k)
            gaps.push_back(
                std::chrono::duration<double, std::milli>(peer.times[k] - peer.times[k - 1]).count());
    }
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        state.counters["pace_ms"] = pace;
        state.counters["min_gap_ms"] = gaps.front();
        state.counters["median_gap_ms"] = gaps[gaps.size() / 2];
        state.counters["period_ms"] = jackPeriodMs();
    }
    ui.call([&] { transport.reset(); });
}
BENCHMARK(BM_PacedUpload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
