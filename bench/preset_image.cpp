// Preset image decode and encode beside bare zlib inflate and deflate of the same bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <zlib.h>

#include "model/preset_image.h"

using namespace tarven;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Six groups as the instrument stores them: values on the 128-step grid, few active modulations.
PresetImage realisticImage() {
    // The fixed seed gives the same image on each call, so the benchmarks that build it separately
    // work on identical bytes.
    std::mt19937 rng(7);
    PresetImage image;
    image.name = "Evening Strings";
    image.description = "Slow ensemble with a bright attack";
    image.author = "Bench";
    image.category = 4;
    for (std::uint8_t g = 0; g < 6; ++g) {
        VoiceGroup group;
        group.header[0] = g;
        // Voice numbers run on from group to group: group 0 gets 0 to 3 and group 5 gets 20 to 23.
        for (std::uint8_t v = 0; v < 4; ++v) group.voices.push_back(static_cast<std::uint8_t>(g * 4 + v));
        for (int n = 0; n < 32; ++n) {
            group.setSoundParam(n, static_cast<float>(rng() % 128) / 127.0f);
            for (int s = 0; s < 9; ++s) {
                // About one slot in eight is switched on. The rest are written as zero with the
                // switch off, so the image has the long repetitive stretches that a compressor
                // profits from.
                const bool on = rng() % 8 == 0;
                group.setMod(n, s, on ? static_cast<float>(rng() % 128) / 127.0f : 0.0f, 1.0f, on);
            }
        }
        for (int i = 0; i < 11; ++i) group.setVoiceField(i, static_cast<float>(rng() % 128) / 127.0f);
        for (int i = 0; i < 7; ++i) group.setSwitchByte(i, static_cast<std::uint8_t>(rng() % 2));
        image.groups.push_back(group);
    }
    image.voiceKeyCount = 4;
    image.voiceKeys = {{{60, 62, 64, 65, 67, 69}, {127, 127, 127, 127, 127, 127}, {}, {}}};
    image.hasFlags = true;
    return image;
}

// Negative window bits select raw deflate with no zlib header or checksum, here with a 512-byte
// window. The output is sized by deflateBound, so a single Z_FINISH call has room for the whole
// stream, and is then cut to total_out.
Bytes zlibDeflate(const Bytes& in) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -9, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, static_cast<uLong>(in.size())));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The caller has to pass the inflated size, because a raw stream doesn't carry it. The 32 KiB
// window given by -15 also accepts streams made with a smaller one, such as the 512-byte window of
// zlibDeflate.
Bytes zlibInflate(const Bytes& in, std::size_t size) {
    z_stream zs{};
    inflateInit2(&zs, -15);
    Bytes out(size);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return out;
}

void BM_PresetDecode(benchmark::State& state) {
    const Bytes image = realisticImage().encode();
    std::string error;
    for (auto _ : state)
        benchmark::DoNotOptimize(PresetImage::decode(image.data(), static_cast<int>(image.size()), error));
    // Decode and inflate count compressed input bytes, while encode and deflate count the
    // uncompressed container. Rates are therefore comparable within a pair, not across the two
    // directions.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}
void BM_ZlibInflate(benchmark::State& state) {
    const Bytes container = realisticImage().toContainer();
    // The input is compressed by zlibDeflate rather than by encode(), so its length may differ
    // from the one BM_PresetDecode counts.
    const Bytes image = zlibDeflate(container);
    for (auto _ : state) benchmark::DoNotOptimize(zlibInflate(image, container.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}
void BM_PresetEncode(benchmark::State& state) {
    const PresetImage image = realisticImage();
    for (auto _ : state) benchmark::DoNotOptimize(image.encode());
    // toContainer() runs here once after the timed loop, just to learn the size.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.toContainer().size()));
}
void BM_ZlibDeflate(benchmark::State& state) {
    const Bytes container = realisticImage().toContainer();
    for (auto _ : state) benchmark::DoNotOptimize(zlibDeflate(container));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(container.size()));
}
// Starts from the finished container, which leaves inflating out of the measured time.
void BM_ContainerParse(benchmark::State& state) {
    const Bytes container = realisticImage().toContainer();
    std::string error;
    for (auto _ : state) benchmark::DoNotOptimize(PresetImage::parse(container, error));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(container.size()));
}

} // namespace

BENCHMARK(BM_PresetDecode);
BENCHMARK(BM_ZlibInflate);
BENCHMARK(BM_PresetEncode);
BENCHMARK(BM_ZlibDeflate);
BENCHMARK(BM_ContainerParse);
