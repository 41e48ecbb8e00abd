// Arbitrary bytes as a preset list (raw and inflated) and as texts for slot metadata.
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/manifest.h"
#include "model/preset_image.h"
#include "model/sysex.h"

using namespace tarven;

namespace {
void check(const std::vector<std::uint8_t>& bytes) {
    std::string error;
    const auto entries = parseManifest(bytes, error);
    if (!entries) {
        if (error.empty()) __builtin_trap();
        return;
    }
    if (entries->size() != manifestSlotCount) __builtin_trap();
    for (const LibraryEntry& e : *entries)
        if (e.name.size() > 32 || e.description.size() > 96 || e.author.size() > 32 || e.bank > 5 ||
            e.sub > 5 || e.preset > 5)
            __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::vector<std::uint8_t>(data, data + size));
    // Short inputs laid over a full-size table, so the entry loop is reached without huge inputs.
    std::vector<std::uint8_t> table(manifestSize, 0);
    std::copy(data, data + std::min(size, manifestSize), table.begin());
    check(table);
    // The received form: a raw deflate stream inflated to at most the table size.
    check(rawInflate(data, static_cast<int>(size), manifestSize));

    const std::string text(reinterpret_cast<const char*>(data), size);
    for (std::size_t max : {std::size_t(0), std::size_t(1), std::size_t(16), size / 2}) {
        const std::string cut = truncateUtf8(text, max);
        if (cut.size() > max) __builtin_trap();
        if (text.compare(0, cut.size(), cut) != 0) __builtin_trap();
    }
    const auto plain = sysex::unpack7(slotMetaPayload(text, size % 128, text, text));
    if (plain.size() < 4 || plain[1] > 32 || plain[2] > 64 || plain[3] > 16 ||
        plain.size() != 4u + plain[1] + 1 + plain[2] + plain[3])
        __builtin_trap();
    return 0;
}
