// Backup write and read of 216 presets (stored, each with its CRC) beside a plain copy of the same
// bytes with zlib's crc32 of each.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "model/backup_archive.h"
#include "model/preset_image.h"

using namespace tarven;

namespace {

// Preset images as the instrument stores them: six voice groups each, about 23 KB a preset.
const std::vector<ArchiveEntry>& presets() {
    // Built on the first call and then shared, so every benchmark works on identical bytes. Each
    // one calls this before its timed loop, which keeps the construction out of the measurement.
    // The fixed seed makes the data the same from run to run.
    static const std::vector<ArchiveEntry> entries = [] {
        std::mt19937 rng(9);
        std::vector<ArchiveEntry> out;
        for (int slot = 0; slot < 216; ++slot) {
            PresetImage image;
            // The slot number is split into three base-6 digits: slot 100 gives 2, 4 and 4, and
            // the last slot, 215, gives 5, 5 and 5. The entry name below repeats the same digits,
            // as in "preset_2_4_4.bin", so header and name must change together.
            image.header[0] = static_cast<std::uint8_t>(slot / 36);
            image.header[1] = static_cast<std::uint8_t>(slot / 6 % 6);
            image.header[2] = static_cast<std::uint8_t>(slot % 6);
            image.name = "Preset " + std::to_string(slot);
            for (std::uint8_t g = 0; g < 6; ++g) {
                VoiceGroup vg;
                vg.header[0] = g;
                vg.voices = {g};
                // Settled sounds hold arbitrary floats throughout the block, which barely compress.
                for (auto& b : vg.sound.bytes) b = static_cast<std::uint8_t>(rng());
                image.groups.push_back(vg);
            }
            out.push_back({"preset_" + std::to_string(slot / 36) + "_" + std::to_string(slot / 6 % 6) + "_" +
                               std::to_string(slot % 6) + ".bin",
                           image.encode()});
        }
        const std::string settings = R"({"brightness":3,"catchup":1,"local":1,"pgmIn":1,"pgmOut":1})";
        // One small entry follows the 216 presets, so the loops below go over 217 entries.
        out.push_back({"global_settings.json", std::vector<std::uint8_t>(settings.begin(), settings.end())});
        return out;
    }();
    return entries;
}

std::int64_t totalBytes() {
    // Counts the entries' contents only, not their names or anything the archive adds. All four
    // benchmarks report this sum per iteration, so their throughputs compare directly.
    std::int64_t n = 0;
    for (const auto& e : presets()) n += static_cast<std::int64_t>(e.data.size());
    return n;
}

void BM_BackupWrite(benchmark::State& state) {
    const auto& entries = presets();
    for (auto _ : state) benchmark::DoNotOptimize(writeBackupArchive(entries, 0x5A21, 0x6000));
    state.SetBytesProcessed(state.iterations() * totalBytes());
}
void BM_BackupRead(benchmark::State& state) {
    // The archive is written once ahead of the loop, so only reading it is timed.
    const auto archive = writeBackupArchive(presets(), 0x5A21, 0x6000);
    std::string error;
    for (auto _ : state) benchmark::DoNotOptimize(readBackupArchive(archive, error));
    state.SetBytesProcessed(state.iterations() * totalBytes());
}
void BM_MemcpySameBytes(benchmark::State& state) {
    const auto& entries = presets();
    // Allocated and zero-filled before timing starts, then reused by each iteration, so this
    // baseline pays for the copying alone.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(totalBytes()));
    for (auto _ : state) {
        std::uint8_t* p = out.data();
        for (const auto& e : entries) {
            std::memcpy(p, e.data.data(), e.data.size());
            p += e.data.size();
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
}
// Like the archive it stands beside, each round writes into new memory.
void BM_MemcpyAndCrc32SameBytes(benchmark::State& state) {
    const auto& entries = presets();
    for (auto _ : state) {
        // A plain array new leaves the bytes uninitialized, where std::make_unique or a vector
        // would zero them first and add a second pass over the memory. Allocation and release both
        // fall inside the timed loop.
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[static_cast<std::size_t>(totalBytes())]);
        std::uint8_t* p = out.get();
        uLong crc = 0;
        for (const auto& e : entries) {
            std::memcpy(p, e.data.data(), e.data.size());
            // Each entry's CRC starts afresh from 0, and XOR folds them into one value, so that
            // every result is used and none can be dropped by the optimizer.
            crc ^= crc32(0L, e.data.data(), static_cast<uInt>(e.data.size()));
            p += e.data.size();
        }
        benchmark::DoNotOptimize(crc);
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
}

} // namespace

BENCHMARK(BM_BackupWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackupRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyAndCrc32SameBytes)->Unit(benchmark::kMicrosecond);
