// The host's threads against the tick and the MIDI-thru worker: run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
        }
    });
    std::thread params([&] {
        for (int i = 0; !stop.load(); ++i) shell.hostSets(*instance, i % hostParamCount, (i % 11) / 10.0);
    });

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

    // What got through kept its order.
    const auto sent = link->sent();
    int last = -1;
    for (const auto& m : sent) {
        if (m[0] != 0xB0) continue;
        const int seq = m[1] | (m[2] << 7);
        EXPECT_GT(seq, last);
        last = seq;
    }
    instance.reset();
}

} // namespace
} // namespace tarven::test
