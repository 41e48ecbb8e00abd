/*
 * Writes and reads ZIP archives in memory. The writer measures the whole layout, then emits each
 * local header with its data while collecting the matching directory records, and closes with the
 * directory and the end record. The reader goes the other way: it finds the end record from the
 * back of the file, follows it to the directory, and from each record reaches the local header and
 * the data. It first collects checked positions and only then unpacks and compares checksums.
 * Sizes and offsets are the format's 32-bit fields; the ZIP64 extension is not used.
 */
#include "model/backup_archive.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include <zlib.h>

#include "model/preset_image.h"

namespace tarven {

namespace {

// Stored lowest byte first, so this one appears in the file as 50 4B 03 04, the letters "PK"
// followed by 3 and 4.
constexpr std::uint32_t localSignature = 0x04034B50;
constexpr std::uint32_t centralSignature = 0x02014B50;
constexpr std::uint32_t endSignature = 0x06054B50;
// The three record sizes cover the fixed fields only; names, extra fields and comments follow them
// and are added separately.
constexpr std::size_t localHeaderSize = 30;
constexpr std::size_t centralRecordSize = 46;
constexpr std::size_t endRecordSize = 22;
// An archive comment is at most 65,535 bytes; the search reaches one byte further.
constexpr std::size_t maxEndSearch = endRecordSize + 65535 + 1;
constexpr std::uint16_t versionNeeded = 20;
// Bit 11 of the flags tells other tools that the name is UTF-8; without it they may read it in an
// old DOS code page.
constexpr std::uint16_t utf8NamesFlag = 0x0800;
constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;

void appendLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened to unsigned before the shift. As a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t crc32Of(const std::vector<std::uint8_t>& data) {
    // The inner call with Z_NULL returns the starting value 0. Empty data gives 0 as well, even if
    // the vector's pointer is null. The crc32_z form takes a size_t length, so long data needs no
    // splitting.
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0L, Z_NULL, 0), data.data(), data.size()));
}

} // namespace

void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 24));
}

std::vector<std::uint8_t> writeBackupArchive(const std::vector<ArchiveEntry>& entries, std::uint16_t dosDate,
                                             std::uint16_t dosTime) {
    // Check the whole layout first so that a refused archive costs no copying.
    std::uint64_t total = endRecordSize;
    std::size_t count = 0;
    for (const auto& entry : entries) {
        // The writing loop below must skip the same entries, or the count and the total checked
        // here would not describe what is written.
        if (entry.name.empty()) continue;
        if (entry.name.size() > 0xFFFF) return {};
        // The name counts twice because the local header and the directory record both carry it.
        // One entry with a 5-byte name and 10 bytes of data makes 22 + 30 + 46 + 10 + 10 = 118
        // bytes.
        total +=
            localHeaderSize + centralRecordSize + 2 * std::uint64_t{entry.name.size()} + entry.data.size();
        ++count;
    }
    // The narrowing casts further down rely on this check: with the total within 32 bits, so are
    // each size and offset. No entries at all is not a refusal and gives a bare 22-byte end
    // record.
    if (count > 0xFFFF || total > 0xFFFFFFFFull) return {};

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(total));
    // Collected apart because the directory has to follow the last entry's data, while its offsets
    // become known one by one as the entries are written.
    std::vector<std::uint8_t> directory;
    for (const auto& entry : entries) {
        if (entry.name.empty()) continue;
        // Taken before the local header is appended, since the directory record must point at the
        // header and not at the data.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32Of(entry.data);
        const auto size = static_cast<std::uint32_t>(entry.data.size());
        const auto nameLength = static_cast<std::uint16_t>(entry.name.size());

        appendLe32(out, localSignature);
        appendLe16(out, versionNeeded);
        appendLe16(out, utf8NamesFlag);
        appendLe16(out, methodStored);
        appendLe16(out, dosTime);
        appendLe16(out, dosDate);
        appendLe32(out, crc);
        // Compressed and uncompressed size are the same for a stored entry.
        appendLe32(out, size);
        appendLe32(out, size);
        appendLe16(out, nameLength);
        appendLe16(out, 0);
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), entry.data.begin(), entry.data.end());

        appendLe32(directory, centralSignature);
        appendLe16(directory, versionNeeded); // made by: DOS attributes, version 2.0
        appendLe16(directory, versionNeeded);
        appendLe16(directory, utf8NamesFlag);
        appendLe16(directory, methodStored);
        appendLe16(directory, dosTime);
        appendLe16(directory, dosDate);
        appendLe32(directory, crc);
        appendLe32(directory, size);
        appendLe32(directory, size);
        appendLe16(directory, nameLength);
        appendLe16(directory, 0); // extra
        appendLe16(directory, 0); // comment
        appendLe16(directory, 0); // disk
        appendLe16(directory, 0); // internal attributes
        appendLe32(directory, 0); // external attributes
        appendLe32(directory, offset);
        directory.insert(directory.end(), entry.name.begin(), entry.name.end());
    }
    // Must be read before the directory is appended; the end record stores where the directory
    // starts.
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());

    appendLe32(out, endSignature);
    appendLe16(out, 0);
    appendLe16(out, 0);
    // Entries on this disk and entries in total, which agree because the archive is a single file.
    appendLe16(out, static_cast<std::uint16_t>(count));
    appendLe16(out, static_cast<std::uint16_t>(count));
    appendLe32(out, static_cast<std::uint32_t>(directory.size()));
    appendLe32(out, directoryOffset);
    appendLe16(out, 0);
    return out;
}

std::optional<std::vector<ArchiveEntry>> readBackupArchive(const std::vector<std::uint8_t>& data,
                                                           std::string& error) {
    const std::uint8_t* bytes = data.data();
    // Every position and size below is a 64-bit sum of 32-bit fields, so nothing wraps before the
    // comparison with the file size.
    const std::uint64_t fileSize = data.size();
    // Also keeps the subtraction below from wrapping on a short file.
    if (fileSize < endRecordSize) {
        error = "not a backup file";
        return std::nullopt;
    }

    // The end record may be followed by a comment of unknown length, so the search starts at the
    // last place it fits and walks backwards. A 100-byte file is tried from offset 78 down to 0.
    std::size_t end = data.size() - endRecordSize;
    const std::size_t lowest = data.size() > maxEndSearch ? data.size() - maxEndSearch : 0;
    while (le32(bytes + end) != endSignature) {
        // Tested before the decrement, so the unsigned position never drops below zero.
        if (end == lowest) {
            error = "not a backup file (no directory)";
            return std::nullopt;
        }
        --end;
    }

    // Neither the count nor the directory offset is trusted yet: the loop below compares each
    // record's position with the file size before reading it.
    const std::uint16_t count = le16(bytes + end + 10);
    std::uint64_t p = le32(bytes + end + 16);

    static constexpr const char* damagedText = "damaged backup file";
    const auto damaged = [&error]() -> std::optional<std::vector<ArchiveEntry>> {
        error = damagedText;
        return std::nullopt;
    };

    // First pass: every record, header and data range lies inside the file, and the unpacked total
    // stays within bounds; nothing is allocated for the entries until this holds. A broken record
    // only ends the pass: the entries before it are still unpacked and checked first, so that each
    // failure is reported in directory order.
    struct Located {
        std::uint16_t method;
        std::uint32_t crc;
        std::uint64_t dataStart;
        std::uint32_t compressedSize;
        std::uint32_t uncompressedSize;
        std::uint64_t nameStart;
        std::uint16_t nameLength;
    };
    std::vector<Located> located;
    // The claimed count is capped by how many records the file could hold: a 1000-byte file
    // reserves at most 1000 / 46 = 21, whatever the end record says.
    located.reserve(std::min<std::uint64_t>(count, fileSize / centralRecordSize));
    std::uint64_t unpacked = 0;
    const char* broken = nullptr;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (p + centralRecordSize > fileSize) {
            broken = damagedText;
            break;
        }
        const std::uint8_t* record = bytes + p;
        if (le32(record) != centralSignature) {
            broken = damagedText;
            break;
        }
        Located entry;
        entry.method = le16(record + 10);
        entry.crc = le32(record + 16);
        entry.compressedSize = le32(record + 20);
        entry.uncompressedSize = le32(record + 24);
        entry.nameLength = le16(record + 28);
        const std::uint16_t extraLength = le16(record + 30);
        const std::uint16_t commentLength = le16(record + 32);
        const std::uint64_t localOffset = le32(record + 42);
        entry.nameStart = p + centralRecordSize;
        if (entry.nameStart + entry.nameLength > fileSize) {
            broken = damagedText;
            break;
        }
        if (localOffset + localHeaderSize > fileSize) {
            broken = damagedText;
            break;
        }
        const std::uint8_t* local = bytes + localOffset;
        if (le32(local) != localSignature) {
            broken = damagedText;
            break;
        }
        // The local header has its own name and extra lengths, and the extra field may differ from
        // the directory's, so the data start has to be worked out from the local ones.
        entry.dataStart = localOffset + localHeaderSize + le16(local + 26) + le16(local + 28);
        if (entry.dataStart + entry.compressedSize > fileSize) {
            broken = damagedText;
            break;
        }
        if (entry.method != methodStored && entry.method != methodDeflated) {
            broken = "unsupported compression in the backup file";
            break;
        }
        // Counts what the second pass will hold in memory: a stored entry is copied at its
        // compressed size, a deflated one grows to its recorded size.
        unpacked += entry.method == methodStored ? entry.compressedSize : entry.uncompressedSize;
        // Unlike a broken record this returns at once, before the earlier entries are unpacked,
        // because unpacking is what the limit guards against.
        if (unpacked > maxBackupUnpackedSize) {
            error = "backup file too large";
            return std::nullopt;
        }
        located.push_back(entry);
        p = entry.nameStart + entry.nameLength + extraLength + commentLength;
    }

    std::vector<ArchiveEntry> entries;
    entries.reserve(located.size());
    for (const auto& entry : located) {
        ArchiveEntry out;
        out.name.assign(reinterpret_cast<const char*>(bytes + entry.nameStart), entry.nameLength);
        const std::uint8_t* packed = bytes + entry.dataStart;
        if (entry.method == methodStored) {
            out.data.assign(packed, packed + entry.compressedSize);
        } else {
            // rawInflate takes an int length. The total above counted a deflated entry's unpacked
            // size only, so its compressed size has not been limited yet.
            if (entry.compressedSize > static_cast<std::uint32_t>(INT_MAX)) return damaged();
            // The recorded size is the cap: a stream that inflates further is refused, not buffered.
            out.data = rawInflate(packed, static_cast<int>(entry.compressedSize), entry.uncompressedSize);
            if (out.data.size() != entry.uncompressedSize) {
                error = "damaged backup file (" + out.name + ")";
                return std::nullopt;
            }
        }
        if (crc32Of(out.data) != entry.crc) {
            error = "damaged backup file (" + out.name + ")";
            return std::nullopt;
        }
        // Folder entries are dropped only after their checksum has been compared, so a damaged one
        // still refuses the archive.
        if (!out.name.empty() && out.name.back() == '/') continue;
        entries.push_back(std::move(out));
    }
    // Reached only when every entry before the broken record unpacked correctly; an earlier
    // damaged entry has already been reported by name.
    if (broken) {
        error = broken;
        return std::nullopt;
    }
    return entries;
}

} // namespace tarven
