// The core's 5 ms tick: at idle on a connected simulated instrument, and a tick that pushes the whole
// model (six voice groups, a full library) to an open page; beside it the bare snapshot dump.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "app/instance.h"
#include "model/preset_image.h"

using namespace tarven;

namespace {

// Keeps what the page would get, so nothing is optimized away.
struct NullShell : Instance::Shell {
    void evaluateScript(const std::string& script) override { bytes += script.size(); }
    double getParam(int index) override { return params[static_cast<std::size_t>(index)]; }
    void setParam(int index, double x) override { params[static_cast<std::size_t>(index)] = x; }
    void fitHeight(int) override {}
    bool isStandalone() override { return true; }
    std::string hostName() override { return "Standalone"; }
    std::string resourcesDir() override { return ""; }
    Usb* usb() override { return nullptr; }
    std::size_t bytes = 0;
    std::array<double, hostParamCount> params{};
};

PresetImage fullImage() {
    PresetImage image;
    image.name = "Glass Harp";
    for (std::uint8_t g = 0; g < 6; ++g) {
        VoiceGroup vg;
        vg.header[0] = g;
        vg.voices = {g};
        for (int n = 0; n < 32; ++n) vg.setSoundParam(n, static_cast<float>(n) / 32.0f);
        image.groups.push_back(vg);
    }
    return image;
}

struct Rig {
    NullShell shell;
    std::shared_ptr<std::atomic<double>> ms = std::make_shared<std::atomic<double>>(100000.0);
    std::unique_ptr<Instance> instance;

    Rig() {
        instance =
            std::make_unique<Instance>(shell, fullImage().encode(), "1", [ms = ms] { return ms->load(); });
        // Connect, read the edit buffer and settle.
        for (int i = 0; i < 2000; ++i) tick();
    }
    void tick() {
        ms->store(ms->load() + 5);
        instance->tick();
    }
};

void BM_IdleTick(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) rig.tick();
    benchmark::DoNotOptimize(rig.shell.bytes);
}
BENCHMARK(BM_IdleTick);

void BM_TickPushingTheModel(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.instance->setPageOpen(true); // asks for one whole push at the next tick
        rig.tick();
    }
    state.counters["bytes per push"] =
        benchmark::Counter(static_cast<double>(rig.shell.bytes) /
                           static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
}
BENCHMARK(BM_TickPushingTheModel)->Unit(benchmark::kMicrosecond);

// Baseline: the snapshot built and dumped with nothing around it.
void BM_SnapshotDumpAlone(benchmark::State& state) {
    Model model;
    model.applyPresetImage(fullImage());
    for (auto _ : state) benchmark::DoNotOptimize(pageJson(model.snapshotJson()));
}
BENCHMARK(BM_SnapshotDumpAlone)->Unit(benchmark::kMicrosecond);

} // namespace
