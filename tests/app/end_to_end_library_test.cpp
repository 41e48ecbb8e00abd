// End to end through the preset library: the list of every slot and a backup saved by the page.
#include <gtest/gtest.h>

#include "model/base64.h"
#include "tests/app/end_to_end_fixture.h"
#include "tests/support/temp_dir.h"

namespace tarven::test {
namespace {

using nlohmann::json;

// Runs the library from a page gesture to the data the page gets back, on the simulated
// instrument. Both tests wait for the first sync before their gesture and then tick until the
// model shows the result. The list must have 6 * 6 * 6 = 216 entries, the last one at 5, 5, 5.
TEST_F(EndToEnd, TheLibraryListsEverySlot) {
    ASSERT_TRUE(runUntil([&] { return connectedAndSynced(); }));
    gesture({{"type", "manifest"}});
    ASSERT_TRUE(runUntil([&] { return model().libraryLoaded; }));
    const json library = call("requestLibrary");
    ASSERT_EQ(library["entries"].size(), 216u);
    EXPECT_EQ(library["entries"][215]["bank"], 5);
    EXPECT_EQ(library["entries"][215]["sub"], 5);
    EXPECT_EQ(library["entries"][215]["num"], 5);
}

// The handler answers the save dialog with a path in the temporary directory. The archive reaches
// the page as base64, so the saved file must equal the decoded bytes, and its first two bytes must
// be the ZIP mark PK.
TEST_F(EndToEnd, ABackupIsSavedThroughTheSaveCall) {
    TempDir dir;
    std::vector<DialogRequest> dialogs;
    setDialogHandler([&](const DialogRequest& r) {
        dialogs.push_back(r);
        return dir.file("chosen.trvn-backup");
    });
    ASSERT_TRUE(runUntil([&] { return connectedAndSynced(); }));
    gesture({{"type", "backup"}, {"fileName", "e2e.trvn-backup"}});
    ASSERT_TRUE(runUntil([&] { return model().exportSeq > 0; }, 600000));
    const json exported = call("requestLibrary")["export"];
    EXPECT_EQ(exported["fileName"], "e2e.trvn-backup");

    // The page hands the archive back for saving.
    EXPECT_EQ(callText("saveFile", json::array({exported["fileName"], exported["data"]})), "true");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Save TARVEN backup");
    const std::string archive = TempDir::read(dir.file("chosen.trvn-backup"));
    ASSERT_GT(archive.size(), 4u);
    EXPECT_EQ(archive.substr(0, 2), "PK");
    EXPECT_EQ(archive, [&] {
        const auto bytes = base64Decode(exported["data"].get<std::string>());
        return std::string(bytes.begin(), bytes.end());
    }());
}

} // namespace
} // namespace tarven::test
