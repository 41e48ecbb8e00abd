// The core's 5 ms tick: at idle on a connected simulated instrument (beside an empty loop), and a tick
// that pushes the whole model (six voice groups, the full 216-slot library read from the simulated
// instrument) to an open page, beside the snapshot text of the same model alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "app/instance.h"
#include "model/preset_image.h"
#include "model/snapshot.h"
#include "tests/support/recording_shell.h"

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
        // Connect, read the edit buffer and the preset list, and settle.
        for (int i = 0; i < 2000; ++i) tick();
        instance->onMessage(R"({"msg":"TARVEN","id":1,"name":"gesture","args":[{"type":"manifest"}]})");
        for (int i = 0; i < 2000; ++i) tick();
    }
    const Model& model() { return test::InstanceProbe::model(*instance); }
    bool ready() { return model().libraryLoaded && model().library.size() == 216 && model().current; }
    void tick() {
        ms->store(ms->load() + 5);
        instance->tick();
    }
};

void BM_IdleTick(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) {
        state.SkipWithError("the simulated instrument was not read");
        return;
    }
    for (auto _ : state) rig.tick();
    benchmark::DoNotOptimize(rig.shell.bytes);
}
BENCHMARK(BM_IdleTick);

// Baseline of the idle tick: the benchmark loop with nothing in it.
void BM_EmptyLoop(benchmark::State& state) {
    for (auto _ : state) benchmark::ClobberMemory();
}
BENCHMARK(BM_EmptyLoop);

void BM_TickPushingTheModel(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) {
        state.SkipWithError("the simulated instrument was not read");
        return;
    }
    for (auto _ : state) {
        rig.instance->setPageOpen(true); // asks for one whole push at the next tick
        rig.tick();
    }
    state.counters["bytes per push"] =
        benchmark::Counter(static_cast<double>(rig.shell.bytes) /
                           static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
}
BENCHMARK(BM_TickPushingTheModel)->Unit(benchmark::kMicrosecond);

// Baseline: the snapshot text that the push sends, of the same model, with nothing around it.
void BM_SnapshotTextAlone(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) {
        state.SkipWithError("the simulated instrument was not read");
        return;
    }
    const Model& model = rig.model();
    for (auto _ : state) benchmark::DoNotOptimize(snapshotText(model));
}
BENCHMARK(BM_SnapshotTextAlone)->Unit(benchmark::kMicrosecond);

} // namespace
