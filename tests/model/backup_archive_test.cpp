/*
 * Checks the ZIP-format backup writer and reader against each other, against fixed byte offsets
 * and against Python's zipfile module. Small archives are written in memory, some are then patched
 * at computed offsets, and the reader's error text is compared. The offsets rest on one layout: a
 * 30-byte local header, name and data per entry, then a 46-byte directory record and name per
 * entry, then a 22-byte end record. If the writer ever emits extra bytes, the patches land in the
 * wrong fields. The two Python tests need python3 on the command path and a writable temporary
 * folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <unistd.h>

#include <zlib.h>

#include "model/backup_archive.h"
#include "model/preset_image.h"

using namespace tarven;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Overwrites two existing bytes, low byte first, so the buffer must already reach at + 1. Nothing
// is inserted, and the offsets of later fields stay valid after a patch.
void putLe16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The smaller bytes are promoted to int before shifting. The top byte is cast to unsigned first,
// since 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Yields six entries, the same on each call because the generator's seed is fixed. A slot number
// is split into three base-6 digits: 7 becomes preset_0_1_1.bin and 215 becomes preset_5_5_5.bin.
std::vector<ArchiveEntry> realisticEntries() {
    std::mt19937 rng(11);
    std::vector<ArchiveEntry> entries;
    for (int slot : {0, 7, 215}) {
        // The lengths come to 1500, 1507 and 1715 bytes, so swapped entries would differ in size
        // as well as in content.
        Bytes data(1500 + slot);
        for (auto& v : data) v = static_cast<std::uint8_t>(rng());
        entries.push_back({"preset_" + std::to_string(slot / 36) + "_" + std::to_string(slot / 6 % 6) + "_" +
                               std::to_string(slot % 6) + ".bin",
                           data});
    }
    entries.push_back({"global_settings.json", bytesOf("{\"brightness\":3}")});
    entries.push_back({"empty.bin", {}});
    // A hex escape takes in every hex digit after it. Here the letter m, a backslash and the dot
    // end the escapes; a following a to f would be swallowed.
    entries.push_back({"n\xC3\xA4me \xE2\x9C\x93.bin", bytesOf("utf-8 name")});
    return entries;
}

// A file in the temporary folder, removed with the object.
struct TempFile {
    std::filesystem::path path;
    // The process id keeps test programs running at the same time apart. Within one process each
    // stem must be used by one object at a time, or the first destructor removes the other's file.
    explicit TempFile(const std::string& stem)
        : path(std::filesystem::temp_directory_path() /
               ("tarven_" + stem + "_" + std::to_string(::getpid()) + ".trvn-backup")) {}
    ~TempFile() {
        // The overload with an error code does not throw, which matters in a destructor, and a
        // file that was never written is no problem either.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    // The stream closes on return, which flushes the bytes, so a command started afterwards reads
    // the whole file.
    void write(const Bytes& data) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    Bytes read() const {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

// Runs a command, returning its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
    // Output is read up to its end before pclose waits for the command; closing earlier could cut
    // off a command that is still writing. The first value is pclose's wait status, not the plain
    // exit code (exit code 1 shows as 256 on Linux), so compare it with 0 only. It is -1 if no
    // pipe could be opened.
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, output};
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    return {::pclose(pipe), output};
}

std::string readError(const Bytes& archive) {
    std::string error;
    const auto entries = readBackupArchive(archive, error);
    // EXPECT is required here, as the ASSERT macros return without a value and so work only in
    // void functions.
    EXPECT_FALSE(entries.has_value());
    return error;
}

} // namespace

TEST(BackupArchive, EmptyListIsAnEndRecordOnly) {
    const Bytes archive = writeBackupArchive({}, 0x5A21, 0x6000);
    ASSERT_EQ(archive.size(), 22u);
    EXPECT_EQ(le32(archive, 0), 0x06054B50u);
    std::string error;
    const auto entries = readBackupArchive(archive, error);
    ASSERT_TRUE(entries.has_value()) << error;
    EXPECT_TRUE(entries->empty());
}

// The nameless entry put in at index 1 is left out by the writer, so the result must equal the
// list from before the insertion.
TEST(BackupArchive, RoundTripKeepsNamesDataAndOrder) {
    auto entries = realisticEntries();
    auto withBlank = entries;
    withBlank.insert(withBlank.begin() + 1, ArchiveEntry{"", bytesOf("dropped")});
    const Bytes archive = writeBackupArchive(withBlank, 0x5A21, 0x6000);
    std::string error;
    const auto back = readBackupArchive(archive, error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(*back, entries);
}

TEST(BackupArchive, WrittenLayout) {
    const Bytes archive = writeBackupArchive({{"a", bytesOf("xyz")}}, 0x1234, 0x5678);
    // With a one-byte name and three data bytes the directory starts at 30 + 1 + 3 = 34 and the
    // end record at 34 + 46 + 1 = 81, for 103 bytes in all.
    ASSERT_EQ(archive.size(), 30u + 1 + 3 + 46 + 1 + 22);
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("xyz"), 3));
    // Local header.
    EXPECT_EQ(le32(archive, 0), 0x04034B50u);
    EXPECT_EQ(archive[4], 20);
    // High byte of the flags field; 0x08 is bit 11, which marks the name as UTF-8.
    EXPECT_EQ(archive[7], 0x08);
    EXPECT_EQ(archive[8] | archive[9], 0);
    // The second argument, 0x5678, is the time and comes first in the file. Read as one
    // little-endian number, the pair therefore has the date 0x1234 in its upper half.
    EXPECT_EQ(le32(archive, 10), 0x12345678u); // time, then date
    EXPECT_EQ(le32(archive, 14), crc);
    EXPECT_EQ(le32(archive, 18), 3u);
    EXPECT_EQ(le32(archive, 22), 3u);
    EXPECT_EQ(archive[26], 1);
    EXPECT_EQ(archive[28] | archive[29], 0);
    // Central directory record at 34.
    EXPECT_EQ(le32(archive, 34), 0x02014B50u);
    EXPECT_EQ(archive[34 + 4], 20);
    EXPECT_EQ(archive[34 + 5], 0);
    EXPECT_EQ(le32(archive, 34 + 12), 0x12345678u);
    EXPECT_EQ(le32(archive, 34 + 16), crc);
    EXPECT_EQ(le32(archive, 34 + 42), 0u);
    EXPECT_EQ(archive[34 + 46], 'a');
    // End record.
    EXPECT_EQ(le32(archive, 81), 0x06054B50u);
    EXPECT_EQ(archive[81 + 8], 1);
    EXPECT_EQ(archive[81 + 10], 1);
    // Directory size, 46 + 1 for the single record, followed by its offset.
    EXPECT_EQ(le32(archive, 81 + 12), 47u);
    EXPECT_EQ(le32(archive, 81 + 16), 34u);
}

TEST(BackupArchive, WriterRefusesWhatTheFormatCannotHold) {
    // Name lengths and entry counts are 16-bit fields, so 65535 is the largest value of each. The
    // writer reports a refusal by returning no bytes at all, whereas even an empty list gives 22.
    EXPECT_TRUE(writeBackupArchive({{std::string(65536, 'n'), {}}}, 0, 0).empty());
    EXPECT_FALSE(writeBackupArchive({{std::string(65535, 'n'), {}}}, 0, 0).empty());
    std::vector<ArchiveEntry> many(65536, ArchiveEntry{"x", {}});
    EXPECT_TRUE(writeBackupArchive(many, 0, 0).empty());
    many.pop_back();
    many.push_back({"", {}}); // left out, so not counted
    // Each kept entry takes 30 + 1 bytes for its local part and 46 + 1 in the directory, 78
    // together. The nameless one adds neither bytes nor to the count, which stays at the limit of
    // 65535.
    EXPECT_EQ(writeBackupArchive(many, 0, 0).size(), 65535u * (30 + 46 + 2) + 22);
}

TEST(BackupArchive, AppendLe32) {
    Bytes out{9};
    appendLe32(out, 0x11223344);
    EXPECT_EQ(out, (Bytes{9, 0x44, 0x33, 0x22, 0x11}));
}

TEST(BackupArchive, PythonZipfileAcceptsOurArchives) {
    const auto entries = realisticEntries();
    TempFile file("ours");
    // The date 0x5A21 holds 45 years since 1980, month 1 and day 1; the time 0x6000 holds hour 12
    // in its top five bits. That is the (2025, 1, 1, 12, 0, 0) expected from Python below.
    file.write(writeBackupArchive(entries, 0x5A21, 0x6000));
    const auto [status, tested] = run("python3 -m zipfile -t '" + file.path.string() + "' 2>&1");
    EXPECT_EQ(status, 0) << tested;

    // Python reads the contents back and computes the CRC itself, so the comparison covers the
    // data and not just the recorded fields. Error output is not merged in, as any extra line
    // would break the exact match.
    const auto [listStatus, listing] =
        run("python3 -c \"import sys, zipfile, zlib\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "for i in z.infolist(): print(i.filename, i.file_size, zlib.crc32(z.read(i)), i.date_time)\" '" +
            file.path.string() + "'");
    ASSERT_EQ(listStatus, 0);
    std::string expected;
    for (const auto& e : entries) {
        expected += e.name + " " + std::to_string(e.data.size()) + " " +
                    std::to_string(crc32(0, e.data.data(), static_cast<uInt>(e.data.size()))) +
                    " (2025, 1, 1, 12, 0, 0)\n";
    }
    EXPECT_EQ(listing, expected);
}

TEST(BackupArchive, ReadsWhatPythonZipfileWrites) {
    TempFile file("python");
    const auto [status, output] =
        run("python3 -c \"import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    z.writestr('presets/', '')\n"
            "    z.writestr('presets/preset_0_0_0.bin', bytes(range(256)) * 40)\n"
            "    z.writestr(zipfile.ZipInfo('stored.txt'), 'kept as is', zipfile.ZIP_STORED)\n"
            "    z.writestr('global_settings.json', '{\\\"local\\\": 1}')\n"
            "    z.comment = b'c' * 100\" '" +
            file.path.string() + "' 2>&1");
    ASSERT_EQ(status, 0) << output;

    const Bytes archive = file.read();
    std::string error;
    const auto entries = readBackupArchive(archive, error);
    ASSERT_TRUE(entries.has_value()) << error;
    // Python wrote four entries, but the folder presets/ is dropped by the reader. The others
    // cover a deflated entry, a stored one and a 100-byte archive comment.
    ASSERT_EQ(entries->size(), 3u);
    Bytes preset;
    for (int i = 0; i < 40; ++i)
        for (int v = 0; v < 256; ++v) preset.push_back(static_cast<std::uint8_t>(v));
    EXPECT_EQ((*entries)[0], (ArchiveEntry{"presets/preset_0_0_0.bin", preset}));
    EXPECT_EQ((*entries)[1], (ArchiveEntry{"stored.txt", bytesOf("kept as is")}));
    EXPECT_EQ((*entries)[2], (ArchiveEntry{"global_settings.json", bytesOf("{\"local\": 1}")}));
}

TEST(BackupArchive, EndRecordIsFoundBehindAComment) {
    Bytes archive = writeBackupArchive({{"a", bytesOf("xyz")}}, 0, 0);
    // The last two bytes of the end record give the comment length, so they are set before the
    // comment itself is appended.
    putLe16(archive, archive.size() - 2, 100);
    archive.insert(archive.end(), 100, 'c');
    std::string error;
    const auto entries = readBackupArchive(archive, error);
    ASSERT_TRUE(entries.has_value()) << error;
    EXPECT_EQ(entries->size(), 1u);

    // The search reaches 65,558 bytes before the end and no further.
    Bytes longest = writeBackupArchive({}, 0, 0);
    // The 30 bytes in front make sure that the search limit, not the start of the buffer, ends the
    // search. The record then starts 22 + 65536 = 65,558 bytes before the end. A 16-bit length
    // cannot hold 65536, so the reader accepts a record whose comment length does not match what
    // follows.
    longest.insert(longest.begin(), 30, 0);
    longest.insert(longest.end(), 65536, 'c');
    EXPECT_TRUE(readBackupArchive(longest, error).has_value()) << error;
    longest.push_back('c');
    EXPECT_EQ(readError(longest), "not a backup file (no directory)");
}

TEST(BackupArchive, FailureTexts) {
    // One stored entry "a" = "xyz": local header at 0, data at 31, directory at 34, end record at 81.
    const Bytes good = writeBackupArchive({{"a", bytesOf("xyz")}}, 0, 0);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::string error;
    };
    // Structural damage gives a general text; the entry's name is added once its contents fail the
    // check. In the wrapping cases a 32-bit sum would look valid: 0xFFFFFFF0 + 47 becomes 31,
    // inside the 103 bytes. The CRC case patches the directory alone, so that is the value the
    // data is compared with.
    const std::vector<Case> cases = {
        {"21 bytes", [](Bytes& b) { b.assign(21, 0); }, "not a backup file"},
        {"22 bytes, no end record", [](Bytes& b) { b.assign(22, 0); }, "not a backup file (no directory)"},
        {"directory past the end", [](Bytes& b) { putLe32(b, 81 + 16, 90); }, "damaged backup file"},
        {"directory offset that wraps 32 bits", [](Bytes& b) { putLe32(b, 81 + 16, 0xFFFFFFF0); },
         "damaged backup file"},
        {"wrong directory signature", [](Bytes& b) { b[34] = 'X'; }, "damaged backup file"},
        {"name past the end", [](Bytes& b) { putLe16(b, 34 + 28, 60); }, "damaged backup file"},
        {"local header past the end", [](Bytes& b) { putLe32(b, 34 + 42, 80); }, "damaged backup file"},
        {"local offset that wraps 32 bits", [](Bytes& b) { putLe32(b, 34 + 42, 0xFFFFFFFF); },
         "damaged backup file"},
        {"wrong local signature", [](Bytes& b) { b[1] = 'X'; }, "damaged backup file"},
        {"data past the end", [](Bytes& b) { putLe32(b, 34 + 20, 100); }, "damaged backup file"},
        {"data size that wraps 32 bits", [](Bytes& b) { putLe32(b, 34 + 20, 0xFFFFFFFF); },
         "damaged backup file"},
        {"local extra past the end", [](Bytes& b) { putLe16(b, 28, 0xFFFF); }, "damaged backup file"},
        {"a second record missing", [](Bytes& b) { b[81 + 10] = 2; }, "damaged backup file"},
        {"unknown method", [](Bytes& b) { b[34 + 10] = 12; }, "unsupported compression in the backup file"},
        {"stored data changed", [](Bytes& b) { b[32] = 'Y'; }, "damaged backup file (a)"},
        {"recorded CRC changed", [](Bytes& b) { b[34 + 16] ^= 1; }, "damaged backup file (a)"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so damage does not add up from one to the next.
        Bytes archive = good;
        c.damage(archive);
        EXPECT_EQ(readError(archive), c.error) << c.what;
    }
}

TEST(BackupArchive, FailuresAreReportedInDirectoryOrder) {
    // "a" = "xyz" and "b" = "uvw": data of "a" at 31, directory at 68, record of "b" at 68 + 47.
    const Bytes good = writeBackupArchive({{"a", bytesOf("xyz")}, {"b", bytesOf("uvw")}}, 0, 0);
    // The first directory record takes 46 + 1 bytes, which puts the second at 115.
    const std::size_t second = 68 + 47;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::string error;
    };
    // Whichever entry comes first in the directory decides the text, even when a later record
    // cannot be read at all.
    const std::vector<Case> cases = {
        {"first data changed, second record broken",
         [&](Bytes& b) {
             b[32] = 'Y';
             b[second] = 'X';
         },
         "damaged backup file (a)"},
        {"first data changed, second method unknown",
         [&](Bytes& b) {
             b[32] = 'Y';
             b[second + 10] = 12;
         },
         "damaged backup file (a)"},
        {"first method unknown, second data changed",
         [&](Bytes& b) {
             b[68 + 10] = 12;
             // This is offset 66, the middle byte of "uvw": the local part of "a" takes 34 bytes,
             // then come 30 of header, 1 of name and 1 of data.
             b[30 + 1 + 3 + 30 + 1 + 1] = 'Y';
         },
         "unsupported compression in the backup file"},
        {"second record broken only", [&](Bytes& b) { b[second] = 'X'; }, "damaged backup file"},
    };
    for (const auto& c : cases) {
        Bytes archive = good;
        c.damage(archive);
        EXPECT_EQ(readError(archive), c.error) << c.what;
    }
}

// A one-entry archive holding a raw deflate stream with the given recorded sizes and CRC.
Bytes deflatedArchive(const Bytes& plain, std::uint32_t recordedSize, std::uint32_t crc) {
    // The writer stores data as given, so the packed stream goes in as plain content and the
    // fields are patched afterwards. The method changes in both headers, but CRC and unpacked size
    // only in the directory. The local header keeps the values of the packed stream, so reading
    // succeeds only if the directory's are used.
    const Bytes packed = rawDeflate(plain);
    Bytes archive = writeBackupArchive({{"d.bin", packed}}, 0, 0);
    const std::size_t dir = 30 + 5 + packed.size();
    for (std::size_t at : {std::size_t{8}, dir + 10}) archive[at] = 8;
    putLe32(archive, dir + 16, crc);
    putLe32(archive, dir + 24, recordedSize);
    return archive;
}

TEST(BackupArchive, DeflatedEntries) {
    Bytes plain(20000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 / 13);
    const auto crc = static_cast<std::uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
    const auto size = static_cast<std::uint32_t>(plain.size());

    std::string error;
    const auto entries = readBackupArchive(deflatedArchive(plain, size, crc), error);
    ASSERT_TRUE(entries.has_value()) << error;
    EXPECT_EQ(*entries, (std::vector<ArchiveEntry>{{"d.bin", plain}}));

    // Inflating stops at the recorded size; shorter and longer streams are both refused.
    EXPECT_EQ(readError(deflatedArchive(plain, size - 1, crc)), "damaged backup file (d.bin)");
    EXPECT_EQ(readError(deflatedArchive(plain, size + 1, crc)), "damaged backup file (d.bin)");
    EXPECT_EQ(readError(deflatedArchive(plain, size, crc ^ 0x100)), "damaged backup file (d.bin)");
    Bytes garbage = deflatedArchive(plain, size, crc);
    // The first byte of the stream, after 30 bytes of header and 5 of name. In 0xFF the two bits
    // after the final-block bit are both set, a type deflate reserves.
    garbage[30 + 5] = 0xFF; // an invalid block type
    EXPECT_EQ(readError(garbage), "damaged backup file (d.bin)");
}

TEST(BackupArchive, RefusesHugeUnpackedTotalsBeforeInflating) {
    // A few bytes claiming 300 MiB, and two entries of 200 MiB each: both refused up front.
    EXPECT_EQ(readError(deflatedArchive(bytesOf("tiny"), 300u << 20, 0)), "backup file too large");

    Bytes one = deflatedArchive(bytesOf("tiny"), 200u << 20, 0);
    // Two directory records naming the same local entry.
    const std::size_t packedSize = rawDeflate(bytesOf("tiny")).size();
    const std::size_t dir = 30 + 5 + packedSize;
    const std::size_t recordSize = 46 + 5;
    Bytes two(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(dir + recordSize));
    two.insert(two.end(), one.begin() + static_cast<std::ptrdiff_t>(dir),
               one.begin() + static_cast<std::ptrdiff_t>(dir + recordSize));
    Bytes end(one.end() - 22, one.end());
    // Both counts, for this disk and in total, become 2 and the directory size 2 * 51 = 102. The
    // directory offset stays right, because the second record is added behind the first.
    end[8] = end[10] = 2;
    putLe32(end, 12, static_cast<std::uint32_t>(2 * recordSize));
    two.insert(two.end(), end.begin(), end.end());
    // Unpacking the first entry would give 4 bytes instead of 200 MiB and the text for damaged
    // data. Getting this text instead means that the sizes are added up beforehand.
    EXPECT_EQ(readError(two), "backup file too large");

    // Stored entries count what they copy, however often the directory names the same data.
    Bytes stored = writeBackupArchive({{"s", Bytes(1 << 20, 1)}}, 0, 0);
    const std::size_t storedDir = 30 + 1 + (1 << 20);
    Bytes record(stored.begin() + static_cast<std::ptrdiff_t>(storedDir),
                 stored.begin() + static_cast<std::ptrdiff_t>(storedDir + 47));
    Bytes repeated(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(storedDir));
    // An archive of about 1 MiB would be copied out as 257 MiB, since each of the 257 records
    // points at the same data.
    for (int i = 0; i < 257; ++i) repeated.insert(repeated.end(), record.begin(), record.end());
    end.assign(stored.end() - 22, stored.end());
    // 257 is 0x0101 and needs both bytes of the field, unlike the 2 above.
    putLe16(end, 8, 257);
    putLe16(end, 10, 257);
    putLe32(end, 12, 257 * 47);
    repeated.insert(repeated.end(), end.begin(), end.end());
    EXPECT_EQ(readError(repeated), "backup file too large");
}

TEST(BackupArchive, FolderEntriesAreDroppedEmptyNamesKept) {
    Bytes archive = writeBackupArchive({{"dir/", {}}, {"x", bytesOf("1")}}, 0, 0);
    std::string error;
    auto entries = readBackupArchive(archive, error);
    ASSERT_TRUE(entries.has_value()) << error;
    EXPECT_EQ(*entries, (std::vector<ArchiveEntry>{{"x", bytesOf("1")}}));

    // A tool may record an entry without a name; it is read back as such.
    archive = writeBackupArchive({{"x", bytesOf("1")}}, 0, 0);
    // The directory starts at 30 + 1 + 1 = 32. Only its name length is cleared; the local header
    // still says 1, and the reader must use that to find the data at 31. The leftover name byte
    // behind the record does no harm, as the count of one ends the reading.
    putLe16(archive, 32 + 28, 0);
    entries = readBackupArchive(archive, error);
    ASSERT_TRUE(entries.has_value()) << error;
    EXPECT_EQ(*entries, (std::vector<ArchiveEntry>{{"", bytesOf("1")}}));
}
