#pragma once
// The instrument's preset list (manifest "PROM") and the slot-metadata payload of renames.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarven {

inline constexpr std::size_t manifestSlotCount = 216;
inline constexpr std::size_t manifestEntrySize = 164;
// The whole table; also the inflate cap of a received preset list.
inline constexpr std::size_t manifestSize = 8 + manifestSlotCount * manifestEntrySize; // 35,432

struct LibraryEntry {
    std::uint8_t bank = 0;
    std::uint8_t sub = 0;
    std::uint8_t preset = 0;
    std::string name;
    std::string description;
    std::string author;
    std::uint8_t category = 0;
    // No texts and category 0.
    bool empty = true;

    bool operator==(const LibraryEntry&) const = default;
};

// 216 entries in slot order (slot = 36 bank + 6 sub + preset), or empty with an error text.
std::optional<std::vector<LibraryEntry>> parseManifest(const std::vector<std::uint8_t>& data,
                                                       std::string& error);

// The 7-in-8 packed payload of a slot rename; absent fields leave their mask bit clear.
std::vector<std::uint8_t> slotMetaPayload(const std::optional<std::string>& name, std::optional<int> category,
                                          const std::optional<std::string>& description,
                                          const std::optional<std::string>& author);

// At most maxBytes bytes, never ending inside a UTF-8 sequence.
std::string truncateUtf8(std::string text, std::size_t maxBytes);
// The field without its trailing zero bytes; interior zeros stay.
std::string trimmedField(const std::uint8_t* data, std::size_t width);

} // namespace tarven
