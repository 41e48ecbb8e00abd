// Frame codec and packing throughput beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "model/sysex.h"

using namespace tarven;

namespace {
// With sevenBit the top bit is cleared, as SysEx payload bytes must stay below 0x80; without it
// the full byte range is used, which is what packing is for. The fixed seed repeats the same data
// in each run.
sysex::Bytes randomBytes(std::size_t n, bool sevenBit) {
    std::mt19937 rng(1);
    sysex::Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng() & (sevenBit ? 0x7F : 0xFF));
    return b;
}

void BM_Encode(benchmark::State& state) {
    const auto payload = randomBytes(static_cast<std::size_t>(state.range(0)), true);
    for (auto _ : state) benchmark::DoNotOptimize(sysex::encode(0x11, 1, 2, 3, payload));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_Parse(benchmark::State& state) {
    // The frame is built before the loop, so encoding isn't timed. The rate counts payload bytes
    // and leaves out the framing.
    const auto frame =
        sysex::encode(0x11, 1, 2, 3, randomBytes(static_cast<std::size_t>(state.range(0)), true));
    for (auto _ : state) benchmark::DoNotOptimize(sysex::parse(frame.data(), static_cast<int>(frame.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_Pack7(benchmark::State& state) {
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)), false);
    for (auto _ : state) benchmark::DoNotOptimize(sysex::pack7(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_Unpack7(benchmark::State& state) {
    // Packing happens outside the loop, and the rate counts the original 8-bit bytes, which
    // matches BM_Pack7.
    const auto packed = sysex::pack7(randomBytes(static_cast<std::size_t>(state.range(0)), false));
    for (auto _ : state) benchmark::DoNotOptimize(sysex::unpack7(packed));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_SplitAndAssemble(benchmark::State& state) {
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)), false);
    for (auto _ : state) {
        // A fresh assembler per pass keeps chunks of the previous pass out of the join. The frames
        // are filled in directly, so the time covers splitting, collecting and joining but no
        // frame encoding or parsing.
        sysex::Assembler as;
        for (const auto& chunk : sysex::split(data)) as.add(sysex::Frame{0x11, 0, 0, 0, chunk});
        benchmark::DoNotOptimize(as.join());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Baseline: copying the same bytes into a fresh vector.
void BM_MemcpyBaseline(benchmark::State& state) {
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)), false);
    for (auto _ : state) {
        // The vector is allocated and zero-filled inside the loop, so the baseline includes that
        // cost besides the copy itself.
        sysex::Bytes out(data.size());
        std::memcpy(out.data(), data.data(), data.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
} // namespace

// 84 bytes: one chunk payload; 35,000: a preset list; 300,000: a large transfer.
BENCHMARK(BM_Encode)->Arg(84)->Arg(35000);
BENCHMARK(BM_Parse)->Arg(84)->Arg(35000);
BENCHMARK(BM_Pack7)->Arg(84)->Arg(35000);
BENCHMARK(BM_Unpack7)->Arg(84)->Arg(35000);
BENCHMARK(BM_SplitAndAssemble)->Arg(35000)->Arg(300000);
BENCHMARK(BM_MemcpyBaseline)->Arg(84)->Arg(35000)->Arg(300000);
