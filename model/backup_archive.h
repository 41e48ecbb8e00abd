#pragma once
// The ".trvn-backup" file: a plain ZIP archive of stored entries, one per preset slot plus the
// global settings, readable by common archive tools and read back from what they write.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarven {

struct ArchiveEntry {
    std::string name; // UTF-8, "/" as separator
    std::vector<std::uint8_t> data;

    bool operator==(const ArchiveEntry&) const = default;
};

// A real backup unpacks to around 10 MB; an archive claiming more than this is refused before
// anything is inflated.
inline constexpr std::uint64_t maxBackupUnpackedSize = 256ull * 1024 * 1024;

// Entries with an empty name are left out; every entry gets the same DOS date and time. Empty when
// the entries do not fit the format (more than 65,535 entries, a name of 65,536 bytes or more, or
// an archive of 4 GiB or more): never an archive that tools would misread.
std::vector<std::uint8_t> writeBackupArchive(const std::vector<ArchiveEntry>& entries, std::uint16_t dosDate,
                                             std::uint16_t dosTime);

// The entries in directory order without folder entries, or empty with an error text. Stored and
// deflated entries are accepted; each entry's CRC-32 is checked.
std::optional<std::vector<ArchiveEntry>> readBackupArchive(const std::vector<std::uint8_t>& data,
                                                           std::string& error);

// Four bytes, lowest first.
void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t value);

} // namespace tarven
