// The host's threads against the tick and the MIDI-thru worker: run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/app/instance_fixture.h"
#include "tests/app/recording_transport.h"

namespace tarven::test {
namespace {

using nlohmann::json;

TEST(HostThreads, AudioMidiAndParameterThreadsAgainstTheTick) {
    TestClock clock;
    RecordingShell shell;
    RecordingTransport* link = nullptr;
    auto instance =
        std::make_unique<Instance>(shell, std::vector<std::uint8_t>{}, "", clock.clock(), [&](Host&, Poster) {
            auto t = std::make_unique<RecordingTransport>();
            link = t.get();
            return t;
        });
    InstanceProbe::model(*instance).current = sixGroupImage();
    InstanceProbe::model(*instance).hostMidiIn = true;
    instance->syncParams();
    std::atomic<int> gestures{0};
    InstanceProbe::routeGestures(*instance, [&](const json&) { ++gestures; });

    constexpr int messages = 16000; // below 2^14: the sequence number fits two data bytes
    // Queued before the UI thread first turns forwarding off, and fewer than the ring holds: these
    // must all arrive.
    constexpr int surely = 100;
    std::atomic<int> queued{0};
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        for (int i = 0; !stop.load(); ++i) instance->setHostTransport(i % 2 == 0, 100.0 + (i % 50) * 0.1);
    });
    std::thread midi([&] {
        for (int i = 0; i < messages; ++i) {
            const std::uint8_t m[3] = {0xB0, static_cast<std::uint8_t>(i & 0x7F),
                                       static_cast<std::uint8_t>((i >> 7) & 0x7F)};
            instance->queueHostMidi(m, 3);
            const std::uint8_t note[3] = {0x90, static_cast<std::uint8_t>(i & 0x7F), 100};
            instance->queueHostMidi(note, 3); // reads the page's key state
            queued.store(i + 1);
        }
    });
    std::thread params([&] {
        for (int i = 0; !stop.load(); ++i) shell.hostSets(*instance, i % hostParamCount, (i % 11) / 10.0);
    });

    while (queued.load() < surely) std::this_thread::yield();
    // The UI thread: ticks, page key events and model changes.
    for (int round = 0; round < 400; ++round) {
        clock.advance(5);
        instance->tick();
        const int note = round % 128;
        instance->onMessage(json({{"msg", "TARVEN"},
                                  {"id", round},
                                  {"name", "gesture"},
                                  {"args", {{{"type", "note"}, {"note", note}, {"on", round % 2 == 0}}}}})
                                .dump());
        if (round % 50 == 0) {
            InstanceProbe::model(*instance).hostMidiIn = round % 100 == 0;
            instance->syncParams();
        }
    }
    midi.join();
    stop = true;
    audio.join();
    params.join();
    instance->tick();

    // A last message, with forwarding on, marks the end of what the worker sends.
    InstanceProbe::model(*instance).hostMidiIn = true;
    instance->syncParams();
    const std::vector<unsigned char> marker = {0xB0, messages & 0x7F, messages >> 7};
    std::vector<std::vector<unsigned char>> sent;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::find(sent.begin(), sent.end(), marker) == sent.end() &&
           std::chrono::steady_clock::now() < end) {
        instance->queueHostMidi(marker.data(), 3); // again, in case the ring was full
        sent = link->waitFor(sent.size() + 1, 1000);
    }
    ASSERT_NE(std::find(sent.begin(), sent.end(), marker), sent.end());

    // What got through kept its order, and the first ones all got through.
    int last = -1;
    std::vector<int> first;
    for (const auto& m : sent) {
        if (m[0] != 0xB0 || m == marker) continue;
        const int seq = m[1] | (m[2] << 7);
        EXPECT_GT(seq, last);
        last = seq;
        if (seq < surely) first.push_back(seq);
    }
    std::vector<int> expected(surely);
    for (int i = 0; i < surely; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(first, expected);
    instance.reset();
}

} // namespace
} // namespace tarven::test
