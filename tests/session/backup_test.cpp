// Backup and restore against a scripted preset store: the ops each task queues, the archive handed
// to the page, entry names, settings pieces, pacing of the writes, failures and stops.
#include "tests/session/library_fixture.h"

using namespace tarven;
using namespace tarven::test;
using nlohmann::json;

namespace {

// Checks backup and restore by sending the page's gestures to a session whose instrument is a
// scripted store. The tests fill images and settings, connect, send a gesture, move the fake clock
// and then look at the queue, the sent messages and the model's status. Archives go in through
// archive and come back out through exported, both as base64 text. Order matters: a change to
// images after connectWithList is not in the list the session holds, which some tests use on
// purpose.
class BackupTest : public StoreTest {
protected:
    static std::string archive(const std::vector<ArchiveEntry>& entries) {
        // 33 is 1980-01-01 in the zip date format: month 1 shifted left by 5, plus day 1.
        return base64Encode(writeBackupArchive(entries, 33, 0));
    }

    std::vector<ArchiveEntry> exported() {
        std::string error;
        auto entries = readBackupArchive(base64Decode(model.exportData), error);
        EXPECT_TRUE(entries.has_value()) << error;
        // An unreadable archive has already failed the test here; the empty list lets the caller's
        // comparisons fail too instead of reading an absent value.
        return entries.value_or(std::vector<ArchiveEntry>{});
    }

    static std::vector<std::string> names(const std::vector<ArchiveEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.name);
        return out;
    }

    // The restore of these entries, with the first write's time and every later one's.
    std::vector<double> writeTimes() const {
        std::vector<double> out;
        for (const Sent* s : link.sysex(0x10)) out.push_back(s->at);
        return out;
    }
};

TEST_F(BackupTest, BackupReadsTheSettingsAndEveryUsedSlot) {
    images[0] = presetBytes("Alpha", 0);
    // Slots count 36 per bank and 6 per sub, and labels count from 1: slot 7 is 0_1_1 and shows as
    // 1.2.2, slot 100 is 2_4_4 and shows as 3.5.5.
    images[7] = presetBytes("Bravo", 7);
    images[100] = presetBytes("Charlie", 100);
    connectWithList();
    EXPECT_TRUE(probe->gestureBackup("backup", json::object()));
    // Read before the clock moves: the gesture itself queues all five ops, one for the settings,
    // one per used slot and one to close, which is also what taskTotal counts.
    EXPECT_EQ(labels(), (std::vector<std::string>{"reading the settings", "backing up 1.1.1 (1)",
                                                  "backing up 1.2.2 (2)", "backing up 3.5.5 (3)",
                                                  "backup of 3 presets and the settings"}));
    EXPECT_EQ(model.libraryTask, "backup");
    EXPECT_EQ(model.taskTotal, 5);
    const int seq = model.exportSeq;

    host.advance(1000);
    EXPECT_EQ(model.exportSeq, seq + 1);
    EXPECT_EQ(model.exportFileName, "tarven_backup.trvn-backup");
    const auto entries = exported();
    EXPECT_EQ(names(entries), (std::vector<std::string>{"global_settings.json", "preset_0_0_0.bin",
                                                        "preset_0_1_1.bin", "preset_2_4_4.bin"}));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].data, settings);
    EXPECT_EQ(entries[3].data, images[100]);
    // Stamped with 1980-01-01 00:00 unless the page says otherwise.
    const auto zip = base64Decode(model.exportData);
    EXPECT_EQ(zip[10] | zip[11] << 8, 0);
    EXPECT_EQ(zip[12] | zip[13] << 8, 33);
    EXPECT_EQ(model.libraryStatus, "backup of 3 presets and the settings done");
    EXPECT_FALSE(model.libraryError);
    EXPECT_TRUE(model.libraryTask.empty());
    EXPECT_FALSE(probe->backupTask().active);
}

TEST_F(BackupTest, BackupTakesNameAndStampFromTheGesture) {
    connectWithList();
    probe->gestureBackup("backup",
                         {{"fileName", "mine.trvn-backup"}, {"dosDate", 70000}, {"dosTime", 1234.9}});
    host.advance(500);
    EXPECT_EQ(model.exportFileName, "mine.trvn-backup");
    const auto zip = base64Decode(model.exportData);
    // The stamp keeps 16 bits and drops the fraction: 1234.9 becomes 1234, and 70000 - 65536 =
    // 4464.
    EXPECT_EQ(zip[10] | zip[11] << 8, 1234);
    EXPECT_EQ(zip[12] | zip[13] << 8, 4464);
    EXPECT_EQ(model.libraryStatus, "backup of 0 presets and the settings done");
}

TEST_F(BackupTest, SlotsThatAnswerEmptyAreLeftOutAndCounted) {
    images[0] = presetBytes("Alpha", 0);
    images[1] = presetBytes("Bravo", 1);
    connectWithList();
    images.erase(1); // listed, but it answers empty
    settings.clear();
    probe->gestureBackup("backup", json::object());
    host.advance(1000);
    EXPECT_EQ(names(exported()), std::vector<std::string>{"preset_0_0_0.bin"});
    // The 2 presets are the slots that were queued. The 2 that could not be read are slot 1 and
    // the empty settings, which get no entry either; neither makes the backup an error.
    EXPECT_EQ(model.libraryStatus, "backup of 2 presets and the settings done (2 slots could not be read)");
    EXPECT_FALSE(model.libraryError);
}

TEST_F(BackupTest, BackupWaitsForTheListAndTakesTheLatestRequest) {
    images[3] = presetBytes("Delta", 3);
    scriptStore();
    handshake();
    ASSERT_FALSE(model.libraryLoaded);
    const int lists = link.count(0x18);
    probe->gestureBackup("backup", {{"fileName", "first.trvn-backup"}});
    probe->gestureBackup("backup", {{"fileName", "second.trvn-backup"}});
    // One request is held, and the second replaces the first. The list is asked for at once, but
    // the backup itself starts when the list has arrived.
    EXPECT_TRUE(probe->pendingBackup().has_value());
    EXPECT_TRUE(probe->libraryWanted());
    EXPECT_TRUE(probe->queue().empty());
    EXPECT_GE(link.count(0x18), lists + 1);
    host.advance(1000);
    EXPECT_FALSE(probe->pendingBackup().has_value());
    EXPECT_EQ(model.exportFileName, "second.trvn-backup");
    EXPECT_EQ(names(exported()), (std::vector<std::string>{"global_settings.json", "preset_0_0_3.bin"}));
}

TEST_F(BackupTest, BackupAndRestoreAreDroppedWhileTheQueueIsBusy) {
    images[0] = presetBytes("Alpha", 0);
    connectWithList();
    probe->gestureLibrary("slotExport", slotJson(0, 0, 0));
    link.silence(0x11);
    const auto size = probe->queue().size();
    const int seq = model.libraryStatusSeq;
    // True tells that the name is a backup gesture, not that a task started. The unfinished export
    // keeps the queue busy, so both are dropped without a new status; slotExport does not belong
    // here and gives false.
    EXPECT_TRUE(probe->gestureBackup("backup", json::object()));
    EXPECT_TRUE(probe->gestureBackup("restore", {{"data", archive({{"preset_0_0_1.bin", images[0]}})}}));
    EXPECT_EQ(probe->queue().size(), size);
    EXPECT_EQ(model.libraryStatusSeq, seq);
    EXPECT_FALSE(probe->backupTask().active);
    EXPECT_FALSE(probe->restoreTask().active);
    EXPECT_FALSE(probe->gestureBackup("slotExport", json::object()));
}

TEST_F(BackupTest, SlotReadTimeOutDropsTheWholeBackup) {
    images[0] = presetBytes("Alpha", 0);
    images[1] = presetBytes("Bravo", 1);
    connectWithList();
    // Replaces the store's own handler: slot 1 never answers while slot 0 does, so the failure
    // comes with Alpha already read. Those bytes must be thrown away and no partial archive handed
    // out.
    link.on(0x11, [this](const Sent& s) {
        if (slotOfSent(s) == 1) return Replies{};
        return chunked(0x11, s.a, s.b, s.c, images[slotOfSent(s)]);
    });
    const int seq = model.exportSeq;
    probe->gestureBackup("backup", json::object());
    host.advance(12000);
    EXPECT_EQ(model.libraryStatus, "backing up 1.1.2 (2) failed: no answer from TARVEN");
    EXPECT_TRUE(model.libraryError);
    EXPECT_EQ(model.exportSeq, seq);
    EXPECT_TRUE(probe->queue().empty());
    EXPECT_FALSE(probe->backupTask().active);
    EXPECT_TRUE(probe->backupTask().entries.empty());
    EXPECT_TRUE(model.libraryTask.empty());
}

TEST_F(BackupTest, StoppedBackupsClosingTimerStaysIdle) {
    images[0] = presetBytes("Alpha", 0);
    connectWithList();
    // Holding back the slot's answer lets the test deliver it by hand, with no clock step between
    // the answer and the cancel.
    link.silence(0x11);
    probe->gestureBackup("backup", json::object());
    host.advance(100);
    ASSERT_EQ(link.count(0x11), 1);

    // The slot's answer arrives now: the closing op runs at once and arms its finishing timer.
    const int seq = model.exportSeq;
    for (const auto& r : chunked(0x11, 0, 0, 0, images[0])) link.deliverNow(r.frame);
    EXPECT_EQ(model.exportSeq, seq + 1);
    // The archive is already handed over, yet the task counts as running until its finishing timer
    // fires, so cancel still reports a stop.
    probe->cancelTask();
    EXPECT_EQ(model.libraryStatus, "backup stopped");
    EXPECT_FALSE(model.libraryError);
    EXPECT_TRUE(model.libraryTask.empty());

    // A new op must not be finished by the stopped backup's timer.
    probe->enqueue(statusOp("probing", 0x1D));
    host.advance(1);
    EXPECT_EQ(probe->queue().size(), 1u);
    EXPECT_EQ(model.libraryStatus, "probing\u2026");
}

TEST_F(BackupTest, CancelMidBackupStopsAtOnce) {
    for (int slot : {0, 1, 2}) images[slot] = presetBytes("P", slot);
    connectWithList();
    const int seq = model.exportSeq;
    probe->gestureBackup("backup", json::object());
    host.advance(30);
    probe->cancelTask();
    EXPECT_EQ(model.libraryStatus, "backup stopped");
    // Both kinds of read state must be cleared, or a late answer could be taken for part of the
    // stopped backup.
    EXPECT_FALSE(probe->readTarget().has_value());
    EXPECT_FALSE(probe->settingsReadPending());
    EXPECT_TRUE(probe->queue().empty());
    const int reads = link.count(0x11);
    host.advance(3000);
    EXPECT_EQ(link.count(0x11), reads);
    EXPECT_EQ(model.exportSeq, seq);
}

TEST_F(BackupTest, SettingsPiecesAreJoinedByIndexOnce) {
    settings.assign(200, 'x');
    settings[0] = '{';
    // pack7 adds one byte per started group of 7, so 200 bytes become 229, cut here into 100 and
    // 129. The cut falls inside a packed group of 8, so the pieces have to be joined before they
    // are unpacked.
    const sysex::Bytes packed = sysex::pack7(settings);
    const sysex::Bytes head(packed.begin(), packed.begin() + 100);
    const sysex::Bytes tail(packed.begin() + 100, packed.end());
    const auto piece = [](int index, int count, const sysex::Bytes& data) {
        // Piece header: index in byte 0 and count in byte 2, with bytes 1 and 3 zero for numbers
        // this small.
        sysex::Bytes p{static_cast<std::uint8_t>(index), 0, static_cast<std::uint8_t>(count), 0};
        p.insert(p.end(), data.begin(), data.end());
        return Reply{frame(0x13, p), 5};
    };
    connectWithList();
    // A piece of another count first (dropped when the count changes), then out of order, one twice.
    link.on(0x13,
            always({piece(0, 3, {1, 2, 3}), piece(1, 2, tail), piece(1, 2, {9, 9}), piece(0, 2, head)}));
    // The piece of 3 is discarded when a count of 2 arrives, tail is kept as index 1, the repeat
    // {9, 9} is ignored, and head completes the set.
    probe->gestureBackup("backup", json::object());
    host.advance(500);
    const auto entries = exported();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "global_settings.json");
    EXPECT_EQ(entries[0].data, settings);

    // Outside a read the pieces are ignored.
    probe->settingsChunk(piece(0, 1, head).frame);
    EXPECT_FALSE(probe->settingsReadPending());
}

TEST_F(BackupTest, RestoreMatchesEntryNamesStrictly) {
    connectWithList();
    const auto good = presetBytes("Good", 0);
    // A folder prefix and capitals are allowed, so the first entry matches and goes to slot 0 * 36
    // + 1 * 6 + 2 = 8. The second has a valid name but bytes that do not decode: it is logged,
    // skipped and left out of the "1 of 1".
    std::vector<ArchiveEntry> entries{{"backup/PRESET_0_1_2.BIN", good}, {"preset_0_0_3.bin", {1, 2, 3}}};
    // These must not match: a bank above 5, a missing number, a sign, a space, a leading zero,
    // extra text before or after, or an unrelated name.
    for (const char* name : {"preset_6_0_0.bin", "preset_0_0.bin", "preset_+1_0_0.bin", "preset_ 1_0_0.bin",
                             "preset_1_0_0.bin.old", "preset_01_0_0.bin", "preset_1_0_0.binx",
                             "xpreset_1_0_0.bin", "preset_1_0_-0.bin", "presets/", "notes.txt"})
        entries.push_back({name, good});
    EXPECT_TRUE(probe->gestureBackup("restore", {{"data", archive(entries)}}));
    EXPECT_EQ(labels(), (std::vector<std::string>{"restoring 1.2.3 (1 of 1)", "waiting for TARVEN",
                                                  "restore of 1 presets"}));
    const auto skipped = std::find_if(host.logs.begin(), host.logs.end(), [](const std::string& line) {
        return line.rfind("DeviceSession: restore skips preset_0_0_3.bin: ", 0) == 0;
    });
    EXPECT_NE(skipped, host.logs.end());
    host.advance(5000);
    EXPECT_EQ(writes, std::vector<int>{8});
    EXPECT_EQ(images[8], good); // as stored in the file, its own slot bytes included
    EXPECT_EQ(model.libraryStatus, "restore of 1 presets done");
}

TEST_F(BackupTest, RestoreOfSettingsAloneSendsThemInPieces) {
    connectWithList();
    const sysex::Bytes blob(300, 'a');
    EXPECT_TRUE(probe->gestureBackup("restore", {{"data", archive({{"global_settings.json", blob}})}}));
    EXPECT_EQ(labels(), (std::vector<std::string>{"restoring the settings", "waiting for TARVEN",
                                                  "restore of 0 presets and the settings"}));
    // The op lasts a fixed time, 5 pieces at the link's pace plus 400 ms: 410 ms at a pace of 2.
    EXPECT_EQ(probe->queue().front().fixedDurationMs, 5 * link.pace.load() + 400);
    ASSERT_EQ(link.sysex(0x12).size(), 1u);
    std::vector<std::size_t> sizes;
    for (const auto& chunk : link.sysex(0x12)[0]->chunks) sizes.push_back(chunk.size());
    // 300 bytes pack to 343. Each piece has a 4-byte header and up to 81 packed bytes, so four
    // pieces of 85 carry 324 and the last is 4 + 19 = 23.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{85, 85, 85, 85, 23}));
    EXPECT_EQ(link.sysex(0x12)[0]->chunks[4][0], 4);
    EXPECT_EQ(link.sysex(0x12)[0]->chunks[4][2], 5);
    host.advance(3000);
    EXPECT_EQ(settings, blob);
    EXPECT_EQ(model.libraryStatus, "restore of 0 presets and the settings done");
    EXPECT_TRUE(writes.empty());
}

TEST_F(BackupTest, RestoreWritesASecondApartThenWaitsForTheInstrument) {
    connectWithList();
    // Unlocked admin widens the read after the restore: 0x67 to 0x6E are then asked for as well,
    // apart from 0x6B.
    model.admin.unlocked = true;
    std::vector<ArchiveEntry> entries{{"global_settings.json", {'{', '}'}}};
    // Slot 200 becomes preset_5_3_2.bin: 200 / 36 = 5, 33 % 6 = 3 and 200 % 6 = 2.
    for (int slot : {4, 40, 200})
        entries.push_back({"preset_" + std::to_string(slot / 36) + "_" + std::to_string((slot / 6) % 6) +
                               "_" + std::to_string(slot % 6) + ".bin",
                           presetBytes("R" + std::to_string(slot), slot)});
    probe->gestureBackup("restore", {{"data", archive(entries)}});
    EXPECT_EQ(model.libraryTask, "restore");
    EXPECT_EQ(model.taskTotal, 6);
    // List refreshes are held off while the writes run; the hold is gone by the end, when the list
    // shows R200.
    EXPECT_TRUE(probe->listRefreshSuppressed());
    const double start = host.now();
    host.advance(10000);

    const auto at = writeTimes();
    ASSERT_EQ(at.size(), 3u);
    // Each write ends at its done frame (40 ms); the next starts a second later.
    EXPECT_EQ(at[1] - at[0], 1040);
    EXPECT_EQ(at[2] - at[1], 1040);
    EXPECT_GT(at[0], start);
    for (int slot : {4, 40, 200}) EXPECT_EQ(decoded(images[slot]).name, "R" + std::to_string(slot));
    EXPECT_EQ(settings, (sysex::Bytes{'{', '}'}));

    // The version request waits 800 ms after the last write; then the global values are read again.
    const auto versions = link.sysex(0x14);
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(versions.back()->at, at[2] + 40 + 800);
    std::vector<std::uint8_t> after;
    // Strictly later than the last version request, which leaves out the same commands sent while
    // connecting.
    for (const Sent& s : link.sent)
        if (s.kind == Sent::Kind::SysEx && s.at > versions.back()->at && s.command >= 0x60 &&
            s.command <= 0x6F)
            after.push_back(s.command);
    EXPECT_EQ(after, (std::vector<std::uint8_t>{0x60, 0x61, 0x6F, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
                                                0x69, 0x6A, 0x6C, 0x6D, 0x6E}));
    // Then the edit buffer returns to the stored preset and is read again.
    std::vector<std::array<int, 2>> keys;
    for (const Sent* s : link.sysex(0x2D))
        if (s->at > versions.back()->at) keys.push_back({s->a, s->b});
    EXPECT_EQ(keys, (std::vector<std::array<int, 2>>{{1, 1}, {1, 0}}));
    EXPECT_EQ(model.libraryStatus, "restore of 3 presets and the settings done");
    EXPECT_FALSE(probe->listRefreshSuppressed());
    EXPECT_FALSE(probe->restoreTask().active);
    EXPECT_EQ(model.library[200].name, "R200");
}

TEST_F(BackupTest, RestoreClosingTextNamesWritesTheListDoesNotShow) {
    connectWithList();
    probe->gestureLibrary("manifest", json::object());
    images[4] = presetBytes("Old", 4);
    // The store records this write but keeps the old image, so no op fails on the way. The list
    // read at the end reveals it, and the closing text then names the slot, what it holds and what
    // was expected, with the error flag set.
    dropped = {4};
    std::vector<ArchiveEntry> entries;
    for (int slot : {4, 40})
        entries.push_back({"preset_" + std::to_string(slot / 36) + "_" + std::to_string((slot / 6) % 6) +
                               "_" + std::to_string(slot % 6) + ".bin",
                           presetBytes("R" + std::to_string(slot), slot)});
    probe->gestureBackup("restore", {{"data", archive(entries)}});
    host.advance(10000);
    EXPECT_EQ(writes, (std::vector<int>{4, 40}));
    EXPECT_EQ(model.library[40].name, "R40");
    EXPECT_EQ(model.libraryStatus,
              "restore of 2 presets done, but the preset list shows 1.1.5 holds \"Old\" (expected \"R4\")");
    EXPECT_TRUE(model.libraryError);
}

TEST_F(BackupTest, SilentInstrumentEndsTheRestoreAfterFiftyOneTries) {
    connectWithList();
    link.silence(0x14);
    probe->gestureBackup("restore", {{"data", archive({{"preset_0_0_0.bin", presetBytes("A")}})}});
    const int versions = link.count(0x14);
    const int silent = model.silentRetries;
    // The first request and 50 retries make 51, and silentRetries counts just the retries. Failure
    // must also lift the hold on list refreshes, as success does.
    host.advance(110000);
    EXPECT_EQ(link.count(0x14) - versions, 51);
    EXPECT_EQ(model.silentRetries - silent, 50);
    EXPECT_EQ(model.libraryStatus, "waiting for TARVEN failed: no answer from TARVEN");
    EXPECT_FALSE(probe->restoreTask().active);
    EXPECT_FALSE(probe->listRefreshSuppressed());
}

TEST_F(BackupTest, RestoreRefusals) {
    connectWithList();
    const std::string oversized = archive({{"global_settings.json", sysex::Bytes(1200000, 'z')}});
    const struct {
        std::string data;
        const char* text;
    } cases[] = {
        {"", "not a backup file"},
        {base64Encode(presetBytes("A")), "not a backup file (no directory)"},
        {archive({{"notes.txt", {'h', 'i'}}, {"preset_0_0_0.bin", {0}}}),
         "the file holds no TARVEN presets or settings"},
        {oversized, "the settings in the file are too large for TARVEN"},
    };
    // The cases share one session, each overwriting the status of the one before. A refusal has to
    // leave the queue empty, or the next restore would be dropped as busy and its text never
    // appear.
    for (const auto& c : cases) {
        probe->gestureBackup("restore", {{"data", c.data}});
        EXPECT_EQ(model.libraryStatus, c.text);
        EXPECT_TRUE(model.libraryError);
        EXPECT_TRUE(probe->queue().empty());
        EXPECT_FALSE(probe->restoreTask().active);
    }
    link.disconnect();
    probe->gestureBackup("restore", {{"data", archive({{"preset_0_0_0.bin", presetBytes("A")}})}});
    EXPECT_EQ(model.libraryStatus, "no TARVEN connected");
    // Both counts cover the whole test, so the refused archives above sent nothing either.
    EXPECT_EQ(link.count(0x10), 0);
    EXPECT_EQ(link.count(0x12), 0);
}

TEST_F(BackupTest, LostLinkMidRestoreWritesNothingAfterIt) {
    connectWithList();
    std::vector<ArchiveEntry> entries;
    for (int slot : {1, 2, 3})
        entries.push_back({"preset_0_0_" + std::to_string(slot) + ".bin", presetBytes("L", slot)});
    probe->gestureBackup("restore", {{"data", archive(entries)}});
    // By 200 ms the first write is done and the second, due a second after it, is still waiting.
    // It must not go out on the new connection.
    host.advance(200);
    ASSERT_EQ(writes.size(), 1u);
    link.disconnect();
    EXPECT_FALSE(probe->restoreTask().active);
    EXPECT_FALSE(probe->listRefreshSuppressed());
    link.connect();
    host.advance(10000);
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_TRUE(model.libraryTask.empty());
}

TEST_F(BackupTest, CancelMidRestoreKeepsWhatWasWritten) {
    connectWithList();
    std::vector<ArchiveEntry> entries;
    for (int slot : {1, 2, 3})
        entries.push_back({"preset_0_0_" + std::to_string(slot) + ".bin", presetBytes("C", slot)});
    probe->gestureBackup("restore", {{"data", archive(entries)}});
    host.advance(200);
    ASSERT_EQ(writes.size(), 1u);
    const int lists = link.count(0x18);
    probe->cancelTask();
    EXPECT_EQ(model.libraryStatus, "restore stopped; the presets already written are in place");
    EXPECT_FALSE(model.libraryError);
    EXPECT_FALSE(probe->restoreTask().active);
    EXPECT_FALSE(probe->listRefreshSuppressed());
    // The list is read again 500 ms after the cancel, not at once: no request at 499 ms, one at
    // 500. It picks up slot 1, which was written before the stop.
    host.advance(499);
    EXPECT_EQ(link.count(0x18), lists);
    host.advance(1);
    EXPECT_EQ(link.count(0x18), lists + 1);
    host.advance(5000);
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_EQ(model.library[1].name, "C");
}

} // namespace
