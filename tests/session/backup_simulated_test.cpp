// Backup and restore end to end on the simulated instrument: what was backed up comes back after the
// slots and settings were changed, and the archive is one that common zip tools accept.
#include "tests/session/session_fixture.h"

#include "device/simulated_transport.h"
#include "model/backup_archive.h"
#include "model/base64.h"
#include "tests/support/temp_dir.h"

using namespace tarven;
using namespace tarven::test;
using nlohmann::json;

namespace {

// Drives a whole session against the simulated instrument on a fake clock, from connecting to a
// finished backup and restore. The constructor connects and leaves the preset list loaded; the
// test then takes a backup, changes slots and settings, restores and compares. The archive travels
// through model.exportData, which later feeds the restore as well. Timed work moves on when
// host.advance is called, which settle repeats until the work has drained.
class BackupSimulatedTest : public ::testing::Test {
protected:
    FakeHost host;
    Model model;
    SimulatedTransport sim{host};
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<SessionProbe> probe;

    BackupSimulatedTest() {
        sim.setInitImage(sampleImage("Init", 3).encode());
        session = std::make_unique<DeviceSession>(model, sim, host, [] {});
        probe = std::make_unique<SessionProbe>(*session);
        // Set before the rescan so that the list is already wanted when the link comes up; the
        // test's first assertion needs it loaded.
        probe->libraryWanted() = true;
        sim.rescan();
        host.advance(2500);
    }
    ~BackupSimulatedTest() override {
        probe.reset();
        session.reset();
    }

    // Runs until the long task and the queue are done.
    void settle(double limitMs) {
        // The limit keeps a stuck task from looping forever: settle(10000) gives up after 100
        // steps of 100 ms.
        for (double t = 0; t < limitMs && (probe->busy() || !model.libraryTask.empty()); t += 100)
            host.advance(100);
        host.advance(2000);
    }
};

TEST_F(BackupSimulatedTest, RestoreBringsBackWhatWasBackedUp) {
    ASSERT_TRUE(model.libraryLoaded);
    int used = 0;
    for (const auto& e : model.library) used += e.empty ? 0 : 1;
    ASSERT_GT(used, 2);

    probe->gestureBackup("backup", {{"fileName", "all.trvn-backup"}});
    settle(60000);
    EXPECT_EQ(model.libraryStatus, "backup of " + std::to_string(used) + " presets and the settings done");
    ASSERT_EQ(model.exportFileName, "all.trvn-backup");
    const auto zip = base64Decode(model.exportData);
    TempDir dir;
    EXPECT_EQ(runProgram({"python3", "-m", "zipfile", "-t", dir.write("all.trvn-backup", zip)}), 0);

    std::string error;
    const auto entries = readBackupArchive(zip, error);
    ASSERT_TRUE(entries.has_value()) << error;
    ASSERT_EQ(entries->size(), static_cast<std::size_t>(used) + 1);
    EXPECT_EQ((*entries)[0].name, "global_settings.json");
    EXPECT_EQ((*entries)[0].data, sim.settings);
    // Copies, because the simulator's own settings and slots are overwritten below.
    const auto backedUpSettings = sim.settings;
    const auto backedUpSlots = sim.slots;

    // Change slots and settings.
    probe->gestureLibrary("slotDelete", {{"bank", 0}, {"sub", 0}, {"preset", 0}});
    json import = {
        {"bank", 0}, {"sub", 0}, {"preset", 1}, {"data", base64Encode(sampleImage("Intruder").encode())}};
    probe->gestureLibrary("slotImport", import);
    settle(10000);
    const std::string changed = "{\"changed\":true}";
    sim.settings.assign(changed.begin(), changed.end());
    // Without proof that both changes landed, the comparisons after the restore could pass without
    // it having written anything.
    ASSERT_TRUE(sim.slots[0].empty);
    ASSERT_EQ(sim.slots[1].name, "Intruder");

    probe->gestureBackup("restore", {{"data", model.exportData}});
    EXPECT_EQ(model.libraryTask, "restore");
    settle(200000);
    EXPECT_EQ(model.libraryStatus, "restore of " + std::to_string(used) + " presets and the settings done");
    EXPECT_FALSE(model.libraryError);
    EXPECT_EQ(sim.settings, backedUpSettings);
    for (std::size_t i = 1; i < entries->size(); ++i) {
        const auto& e = (*entries)[i];
        // The three single digits sit at 7, 9 and 11 of the name: preset_2_4_4.bin gives 2 * 36 +
        // 4 * 6 + 4 = slot 100.
        const int slot = (e.name[7] - '0') * 36 + (e.name[9] - '0') * 6 + (e.name[11] - '0');
        ASSERT_TRUE(sim.slotImages.count(slot)) << e.name;
        EXPECT_EQ(sim.slotImages.at(slot), e.data) << e.name;
    }
    EXPECT_EQ(sim.slots, backedUpSlots);
    // The list read after the restore shows it too.
    EXPECT_EQ(model.library[0].name, backedUpSlots[0].name);
    EXPECT_EQ(model.library[1].name, backedUpSlots[1].name);
}

} // namespace
