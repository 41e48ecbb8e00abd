// The page push of a fully loaded model (six voice groups with a sound, the full library, the firmware
// catalogue): build and dump, beside a plain dump of the same document. Argument: one modulation slot
// in so many is in use; 18 is a typical sound (16 per group), 1 the worst case (all 288 per group).
// The text written directly is what the push uses; build and dump show what it replaces.
#include <benchmark/benchmark.h>

#include <random>

#include <nlohmann/json.hpp>

#include "model/json_text.h"
#include "model/model.h"
#include "model/snapshot.h"

using namespace tarven;

namespace {

Model loadedModel(int modEvery) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    PresetImage image;
    image.name = "Glass Harp";
    image.description = "Bowed glass, long release";
    image.author = "Bench";
    for (std::uint8_t g = 0; g < 6; ++g) {
        VoiceGroup vg;
        vg.header[0] = g;
        vg.voices = {g};
        for (int n = 0; n < 32; ++n) {
            vg.setSoundParam(n, unit(rng));
            for (int s = 0; s < modSourceCount; ++s)
                if (rng() % static_cast<unsigned>(modEvery) == 0)
                    vg.setMod(n, s, unit(rng), unit(rng) - 0.5f, rng() % 2 == 0);
        }
        for (int i = 0; i < 29; ++i) vg.setVoiceField(i, unit(rng));
        image.groups.push_back(vg);
    }
    Model model;
    model.applyPresetImage(image);
    model.reference = image;
    model.firmware = FirmwareVersion{2, 0, 0, "2610261614"};
    model.stats = DeviceStats{};
    model.connection = ConnectionState::Connected;
    model.port = "TARVEN MIDI 1";
    model.groupDirtyKnown = true;
    for (int slot = 0; slot < 216; ++slot) {
        LibraryEntry e;
        e.name = "Preset " + std::to_string(slot);
        e.empty = false;
        model.library.push_back(e);
    }
    for (int i = 0; i < 21; ++i)
        model.firmwareUpdate.list.push_back({"1.0." + std::to_string(i), "f.bin", false});
    return model;
}

void BM_SnapshotBuildAndDump(benchmark::State& state) {
    const Model model = loadedModel(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(jsonText(model.snapshotJson()));
}
void BM_SnapshotText(benchmark::State& state) {
    const Model model = loadedModel(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(snapshotText(model));
}
void BM_SnapshotBuild(benchmark::State& state) {
    const Model model = loadedModel(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(model.snapshotJson());
}
void BM_PlainDumpOfSameDocument(benchmark::State& state) {
    const nlohmann::json document = loadedModel(static_cast<int>(state.range(0))).snapshotJson();
    state.counters["bytes"] = static_cast<double>(document.dump().size());
    for (auto _ : state) benchmark::DoNotOptimize(document.dump());
}
void BM_LibraryBuildAndDump(benchmark::State& state) {
    const Model model = loadedModel(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(jsonText(model.libraryJson()));
}

} // namespace

BENCHMARK(BM_SnapshotBuildAndDump)->Arg(18)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotText)->Arg(18)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotBuild)->Arg(18)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDumpOfSameDocument)->Arg(18)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryBuildAndDump)->Arg(18)->Unit(benchmark::kMicrosecond);
