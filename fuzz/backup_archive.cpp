// Arbitrary bytes as a backup file; whatever reads must write and read back to the same entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/backup_archive.h"

using namespace tarven;

// Reads the input as an archive, drops the entries without a name, writes the others with
// writeBackupArchive and reads the result again, trapping when the entries differ.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto entries = readBackupArchive(std::vector<std::uint8_t>(data, data + size), error);
    if (!entries) {
        // A refused file must come with a reason.
        if (error.empty()) __builtin_trap();
        return 0;
    }
    std::vector<ArchiveEntry> named;
    for (const auto& entry : *entries) {
        if (!entry.name.empty() && entry.name.back() == '/') __builtin_trap();
        if (!entry.name.empty()) named.push_back(entry);
    }
    const auto again = writeBackupArchive(named, 0x5A21, 0);
    // Holds for an empty list too: a file with no named entry must still give a non-empty archive.
    if (again.empty()) __builtin_trap();
    const auto back = readBackupArchive(again, error);
    if (!back || *back != named) __builtin_trap();
    return 0;
}
