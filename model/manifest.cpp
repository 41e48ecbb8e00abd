/*
 * Decodes the instrument's preset table into LibraryEntry records and encodes the metadata payload
 * of a slot rename. Decoding checks size, magic and version before it reads the fixed-size
 * entries, so a failure yields no list at all, only a text in error. Encoding cuts each text to
 * its byte limit, puts a mask and three lengths in front and packs the result with pack7.
 */
#include "model/manifest.h"

#include <cstring>

#include "model/sysex.h"

namespace tarven {

std::optional<std::vector<LibraryEntry>> parseManifest(const std::vector<std::uint8_t>& data,
                                                       std::string& error) {
    // The reads below stay at fixed offsets within manifestSize, so this one check covers them;
    // longer input is accepted and its tail ignored.
    if (data.size() < manifestSize) {
        error = "manifest too short (" + std::to_string(data.size()) + " bytes)";
        return std::nullopt;
    }
    if (std::memcmp(data.data(), "PROM", 4) != 0) {
        error = "bad manifest magic";
        return std::nullopt;
    }
    const std::uint32_t version = std::uint32_t(data[4]) | std::uint32_t(data[5]) << 8 |
                                  std::uint32_t(data[6]) << 16 | std::uint32_t(data[7]) << 24;
    if (version != 1) {
        error = "unsupported manifest version " + std::to_string(version);
        return std::nullopt;
    }
    std::vector<LibraryEntry> entries(manifestSlotCount);
    for (std::size_t i = 0; i < manifestSlotCount; ++i) {
        const std::uint8_t* at = data.data() + 8 + i * manifestEntrySize;
        LibraryEntry& e = entries[i];
        // The slot comes from the position; the entry's own three bytes are not trusted.
        e.bank = static_cast<std::uint8_t>(i / 36);
        // Slot 100 gives bank 2, sub 4 (100 / 6 = 16, 16 % 6 = 4) and preset 4.
        e.sub = static_cast<std::uint8_t>(i / 6 % 6);
        e.preset = static_cast<std::uint8_t>(i % 6);
        e.name = trimmedField(at + 3, 32);
        e.category = at[35];
        e.description = trimmedField(at + 36, 96);
        e.author = trimmedField(at + 132, 32);
        e.empty = e.name.empty() && e.description.empty() && e.author.empty() && e.category == 0;
    }
    return entries;
}

std::vector<std::uint8_t> slotMetaPayload(const std::optional<std::string>& name, std::optional<int> category,
                                          const std::optional<std::string>& description,
                                          const std::optional<std::string>& author) {
    const std::string n = name ? truncateUtf8(*name, 32) : std::string();
    const std::string d = description ? truncateUtf8(*description, 64) : std::string();
    const std::string a = author ? truncateUtf8(*author, 16) : std::string();
    // An absent text and an empty one both have length 0; only the mask bit tells them apart.
    const std::uint8_t mask = (name ? 1 : 0) | (category ? 2 : 0) | (description ? 4 : 0) | (author ? 8 : 0);
    std::vector<std::uint8_t> out{mask, static_cast<std::uint8_t>(n.size()),
                                  static_cast<std::uint8_t>(d.size()), static_cast<std::uint8_t>(a.size())};
    out.insert(out.end(), n.begin(), n.end());
    // The category has no length byte: its mask bit alone says that one byte follows the name.
    if (category) out.push_back(static_cast<std::uint8_t>(*category));
    out.insert(out.end(), d.begin(), d.end());
    out.insert(out.end(), a.begin(), a.end());
    return sysex::pack7(out);
}

std::string truncateUtf8(std::string text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    text.resize(maxBytes);
    if (text.empty()) return text;
    // Cutting the bytes 61 C3 A9 to two leaves 61 C3: lead stops at C3, which announces two bytes
    // where one remains, so only 61 is kept.
    std::size_t lead = text.size() - 1;
    auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    while (lead > 0 && continuation(lead)) --lead;
    // No lead byte was found back to index 0, so there is no sequence to measure.
    if (continuation(lead)) return text;
    const unsigned char b = static_cast<unsigned char>(text[lead]);
    const std::size_t announced = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (text.size() - lead < announced) text.resize(lead);
    return text;
}

std::string trimmedField(const std::uint8_t* data, std::size_t width) {
    while (width > 0 && data[width - 1] == 0) --width;
    return std::string(reinterpret_cast<const char*>(data), width);
}

} // namespace tarven
