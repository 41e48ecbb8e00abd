// The firmware view on the session: catalogue and change logs, an image from the server or a file,
// late answers that a newer choice supersedes, and the installation with its wait for the return.
#include "tests/session/firmware_fixture.h"

#include "device/simulated_transport.h"
#include "model/base64.h"

using namespace tarven;
using namespace tarven::test;

namespace {

// Gestures carry this base address, and the session appends the paths itself. The URLs below spell
// out the result, so a changed path shows up as a failed fetch comparison.
const std::string base = "http://updates.test";
const std::string catalogueUrl = base + "/firmwares.json";
const std::string firmwareLogUrl = base + "/firmware/CHANGELOG.md";
const std::string appLogUrl = base + "/CHANGELOG.md";

// Drives the session through the same JSON gestures the page sends and reads the outcome from the
// model. Network answers, time and the USB loader come from fakes, so the tests decide when each
// of them happens.
class FirmwareSessionTest : public ServiceTest {
protected:
    void list(bool beta = false) { gesture({{"type", "firmwareList"}, {"url", base}, {"beta", beta}}); }
    void fetch(const std::string& file, const std::string& version) {
        gesture({{"type", "firmwareFetch"}, {"url", base}, {"file", file}, {"version", version}});
    }
    // The bytes travel as Base64 inside the gesture, so the tests that load a file also cover the
    // decoding on the session's side.
    void file(const std::vector<std::uint8_t>& bytes, const std::string& name) {
        gesture({{"type", "firmwareFile"}, {"data", base64Encode(bytes)}, {"name", name}});
    }
    void install(bool direct = false) { gesture({{"type", "firmwareInstall"}, {"direct", direct}}); }
    const FirmwareUpdateState& update() const { return model.firmwareUpdate; }
    // Counts the command that switches the instrument to update mode. One per installation is the
    // sign that no second installation was started.
    int count0x79() const { return link.count(0x79); }
};

TEST_F(FirmwareSessionTest, ListFetchesTheCatalogueAndBothChangeLogsInAnyOrder) {
    start(false, false); // the view works without an instrument or USB
    list(true);
    EXPECT_TRUE(update().listLoading);
    // The vector comparison fixes the order of the requests as well as their number. The answers
    // below then come in a different order.
    EXPECT_EQ(host.fetches, (std::vector<std::string>{catalogueUrl, firmwareLogUrl, appLogUrl}));

    const int seq = update().changelogSeq;
    ASSERT_TRUE(host.answer(appLogUrl, true, "# app"));
    ASSERT_TRUE(host.answer(firmwareLogUrl, true, "# firmware"));
    // Both change logs are in by now, but the loading flag follows the catalogue alone.
    EXPECT_TRUE(update().listLoading);
    ASSERT_TRUE(host.answer(catalogueUrl, true,
                            R"({"1.2.0": "a.bin", "2.0.0": {"file": "b.bin", "visibility": "beta"}})"));
    EXPECT_FALSE(update().listLoading);
    EXPECT_EQ(update().listError, "");
    EXPECT_EQ(update().list,
              (std::vector<FirmwareListEntry>{{"2.0.0", "b.bin", true}, {"1.2.0", "a.bin", false}}));
    EXPECT_EQ(update().firmwareChangelog, "# firmware");
    EXPECT_EQ(update().appChangelog, "# app");
    // The counter rises once for each change log answer and not for the catalogue, hence two.
    EXPECT_EQ(update().changelogSeq, seq + 2);
}

TEST_F(FirmwareSessionTest, ListFailures) {
    start(false, false);
    list();
    host.answer(catalogueUrl, false, "", "HTTP 404");
    host.answer(firmwareLogUrl, false, "", "HTTP 500");
    host.answer(appLogUrl, true, "# app");
    // The catalogue and the change logs report errors in separate fields, so one failing does not
    // hide the other. The host's reason is added in brackets.
    EXPECT_EQ(update().listError, "the firmware list could not be read (HTTP 404)");
    EXPECT_EQ(update().changelogError, "the firmware change log could not be read (HTTP 500)");
    EXPECT_EQ(update().firmwareChangelog, "");

    // A catalogue that is not an object; an app change log that fails silently keeps the last one.
    list();
    // A new request clears the old error at once, before an answer arrives.
    EXPECT_EQ(update().listError, "");
    host.answer(catalogueUrl, true, R"(["1.0.0"])");
    host.answer(firmwareLogUrl, true, "# firmware");
    // Taken after the firmware log's answer, so the step of one expected below comes from the
    // failed app log alone. The counter therefore counts answers, failed ones included.
    const int seq = update().changelogSeq;
    host.answer(appLogUrl, false, "", "no connection");
    // The download succeeded and the text is valid JSON, but an array is not a catalogue. This
    // message differs from the one for a failed download.
    EXPECT_EQ(update().listError, "the firmware list is not valid");
    EXPECT_TRUE(update().list.empty());
    EXPECT_EQ(update().changelogError, "");
    EXPECT_EQ(update().appChangelog, "# app");
    EXPECT_EQ(update().changelogSeq, seq + 1);
}

// Both requests use the same three URLs, so the session cannot tell their answers apart by
// address. It has to remember which request each answer belongs to.
TEST_F(FirmwareSessionTest, AnOlderListRequestsAnswersAreDropped) {
    start(false, false);
    list(false);
    list(true);
    // The first request's answers arrive after the second was made.
    host.answer(catalogueUrl, true, R"({"9.9.9": "old.bin"})");
    host.answer(firmwareLogUrl, true, "old log");
    host.answer(appLogUrl, true, "old app log");
    // The dropped catalogue must not end the loading state, because the second request is still
    // open.
    EXPECT_TRUE(update().listLoading);
    EXPECT_TRUE(update().list.empty());
    EXPECT_EQ(update().firmwareChangelog, "");
    EXPECT_EQ(update().appChangelog, "");

    // This answer belongs to the second request and is accepted. The app log of that request is
    // left unanswered, which does not hold up the list.
    host.answer(catalogueUrl, true, R"({"1.0.0": "new.bin"})");
    host.answer(firmwareLogUrl, true, "new log");
    EXPECT_FALSE(update().listLoading);
    EXPECT_EQ(update().list, (std::vector<FirmwareListEntry>{{"1.0.0", "new.bin", false}}));
    EXPECT_EQ(update().firmwareChangelog, "new log");
}

TEST_F(FirmwareSessionTest, FetchLoadsACheckedImage) {
    start(false, false);
    changes = 0;
    // Without a file name the gesture is ignored completely: nothing is fetched and the page is
    // not told of a change. The change counter is set to 0 above so that earlier notifications do
    // not count.
    gesture({{"type", "firmwareFetch"}, {"url", base}, {"version", "2.0.0"}});
    EXPECT_TRUE(host.fetches.empty());
    EXPECT_EQ(changes, 0);

    // Leftovers of an earlier installation are planted here. A new fetch must clear both, or the
    // page would show an old result next to a new image.
    model.firmwareUpdate.result = "Firmware 1.0.0 installed";
    model.firmwareUpdate.progress.failed = true;
    fetch("fw.bin", "2.0.0");
    EXPECT_EQ(host.fetches.back(), base + "/firmware/fw.bin");
    EXPECT_TRUE(update().fetching);
    // The source name is set when the download starts, while the image and its version are checked
    // after the answer.
    EXPECT_EQ(update().fetchedFrom, "fw.bin");
    EXPECT_EQ(update().result, "");
    EXPECT_EQ(update().progress, FirmwareProgress{});
    const auto image = firmwareImage();
    host.answer(base + "/firmware/fw.bin", true, image);
    EXPECT_FALSE(update().fetching);
    EXPECT_EQ(update().fetchedImage, image);
    EXPECT_EQ(update().fetchedVersion, "2.0.0");
    EXPECT_EQ(update().fetchError, "");

    // An image that fails the check is dropped with the check's reason; so is a failed download.
    fetch("small.bin", "2.0.1");
    // Starting a new fetch drops the previous image right away, so it cannot be installed under
    // the new choice while the download runs.
    EXPECT_TRUE(update().fetchedImage.empty());
    // The download itself succeeds here. The image check refuses the 100 bytes, and its reason
    // lands in the same message form as a network error.
    host.answer(base + "/firmware/small.bin", true, std::vector<std::uint8_t>(100, 0));
    EXPECT_EQ(update().fetchError,
              "the firmware image could not be loaded (the file is too small to be a firmware image)");
    // A refused image leaves no source name behind, though one was set when the fetch began.
    EXPECT_EQ(update().fetchedFrom, "");
    EXPECT_TRUE(update().fetchedImage.empty());
    fetch("gone.bin", "2.0.2");
    host.answer(base + "/firmware/gone.bin", false, "", "HTTP 404");
    EXPECT_EQ(update().fetchError, "the firmware image could not be loaded (HTTP 404)");
    EXPECT_FALSE(update().fetching);
}

TEST_F(FirmwareSessionTest, ALateFetchDoesNotReplaceALaterChoice) {
    start(false, false);
    // The three images differ in length, so a comparison tells which of them ended up in the
    // model.
    const auto slow = firmwareImage(4096);
    const auto later = firmwareImage(8192);
    const auto chosen = firmwareImage(2048);

    // A later fetch wins over an earlier one that answers last.
    fetch("slow.bin", "1.0.0");
    fetch("later.bin", "2.0.0");
    host.answer(base + "/firmware/later.bin", true, later);
    // The earlier request answers last and with a good image. It must still be dropped, since the
    // user's latest choice decides and not the order of arrival.
    host.answer(base + "/firmware/slow.bin", true, slow);
    EXPECT_EQ(update().fetchedImage, later);
    EXPECT_EQ(update().fetchedVersion, "2.0.0");
    EXPECT_EQ(update().fetchedFrom, "later.bin");

    // A file chosen while a fetch runs wins too, and the page stops showing the download.
    fetch("slow.bin", "1.0.0");
    // Choosing a file is complete at once, so the fetching flag falls here even though the
    // download has not answered yet.
    file(chosen, "brenwick_tarven_v2_0_1_2611101200.bin");
    EXPECT_FALSE(update().fetching);
    // A late failure is dropped like a late success. Otherwise its error would appear beside a
    // file that loaded without trouble.
    host.answer(base + "/firmware/slow.bin", false, "", "HTTP 500");
    EXPECT_EQ(update().fetchedImage, chosen);
    EXPECT_EQ(update().fetchedVersion, "2.0.1");
    EXPECT_EQ(update().fetchError, "");
    EXPECT_FALSE(update().fetching);
}

TEST_F(FirmwareSessionTest, FileFromDisk) {
    start(false, false);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string version;
        std::string error;
    };
    // The cases run in one session, so boot.bin must also clear the image and version that
    // custom.bin left behind. Errors start with the file name here, unlike those of a download.
    // The second argument of firmwareImage makes an image that is not built for the application
    // region.
    const std::vector<Case> cases = {
        {"brenwick_tarven_v2_0_1_2611101200.bin", firmwareImage(), "2.0.1", ""},
        {"custom.bin", firmwareImage(), "custom.bin", ""},
        {"boot.bin", firmwareImage(4096, true), "",
         "boot.bin: this image is not built for the application region (a bootloader image?)"},
        {"tiny.bin", {1, 2, 3}, "", "tiny.bin: the file is too small to be a firmware image"},
    };
    for (const auto& c : cases) {
        file(c.bytes, c.name);
        EXPECT_EQ(update().fetchedVersion, c.version) << c.name;
        EXPECT_EQ(update().fetchError, c.error) << c.name;
        // The source name is kept for an accepted file and emptied for a refused one, so it goes
        // together with the image.
        EXPECT_EQ(update().fetchedFrom, c.error.empty() ? c.name : "") << c.name;
        EXPECT_EQ(update().fetchedImage.empty(), !c.error.empty()) << c.name;
    }
}

TEST_F(FirmwareSessionTest, InstallSwitchesToUpdateModeThenStartsAfter1500Ms) {
    start();
    file(firmwareImage(), "fw.bin");
    install();
    // The switch command goes out as soon as the gesture is handled. The USB side is not touched
    // until the delay below has passed.
    EXPECT_EQ(sentCommands(), (std::vector<std::uint8_t>{0x79}));
    EXPECT_TRUE(update().progress.running);
    EXPECT_EQ(update().progress.text, "Switching TARVEN to update mode");
    // An ordinary installation leaves the admin view's step empty. A direct one sets it, as a
    // later test shows.
    EXPECT_EQ(model.admin.bootloaderStep, "");

    // The instrument leaves MIDI on its way into update mode; the installation goes on.
    host.advance(300);
    // The lost connection is expected at this point. Treating it as an error would end each
    // installation before the loader is opened.
    link.disconnect();
    // 300 + 1199 = 1499 ms since the gesture, one short of the delay, so there is no attempt yet.
    // The next millisecond brings the first.
    host.advance(1199);
    EXPECT_EQ(loader->openAttempts, 0);
    host.advance(1);
    EXPECT_EQ(loader->openAttempts, 1);
    ASSERT_TRUE(advanceUntil([&] { return update().awaitingRestart; }));
    // Done means the image is written. The wait for the restart is a separate flag, so both hold
    // at the same time.
    EXPECT_TRUE(update().progress.done);
    EXPECT_EQ(update().progress.text, "Waiting for TARVEN to restart");
    EXPECT_EQ(loader->flashAt(FakeDfuLoader::applicationStart, 4096), firmwareImage());

    // The first version after the return ends the wait.
    link.connect();
    // Leaves time for the version answer after the link returns. The 1.2.0 in the result comes
    // from the instrument, since the file name fw.bin holds no version.
    host.advance(100);
    EXPECT_FALSE(update().awaitingRestart);
    EXPECT_EQ(update().result, "Firmware 1.2.0 installed");
    EXPECT_TRUE(update().fetchedImage.empty());
    // Runs well past the 45 s limit for the return. The timeout must have ended with the wait, or
    // it would mark a finished installation as failed.
    host.advance(60000);
    EXPECT_FALSE(update().progress.failed);
}

TEST_F(FirmwareSessionTest, NoReturnWithin45SecondsFails) {
    start();
    file(firmwareImage(), "fw.bin");
    install();
    host.advance(1500);
    link.disconnect();
    ASSERT_TRUE(advanceUntil([&] { return update().awaitingRestart; }));
    // The wait is noticed between steps of simulated time and may have begun slightly earlier.
    // That is why the lower bound below allows 10 ms less than 45 s.
    const double waitStart = host.now();
    ASSERT_TRUE(advanceUntil([&] { return !update().awaitingRestart; }, 50000));
    EXPECT_GE(host.now() - waitStart, 44990);
    EXPECT_LE(host.now() - waitStart, 45000);
    EXPECT_TRUE(update().progress.failed);
    // The flag was true while waiting, because the image had been written. The timeout has to take
    // it back, so that progress does not read as done and failed at once.
    EXPECT_FALSE(update().progress.done);
    EXPECT_EQ(update().progress.error, "TARVEN did not come back: switch it off and on again");

    // A return after that writes no result.
    link.connect();
    // The handshake completes as usual, but the wait it would have ended is already over, so the
    // result stays empty.
    host.advance(100);
    EXPECT_EQ(update().result, "");
}

TEST_F(FirmwareSessionTest, NoBootloaderWriteWhileTheInstalledFirmwareStarts) {
    start();
    unlock();
    file(firmwareImage(), "fw.bin");
    install();
    host.advance(1500);
    link.disconnect();
    ASSERT_TRUE(advanceUntil([&] { return update().awaitingRestart; }));
    // The instrument is unlocked, so the restart wait is the one thing that blocks this gesture.
    // The refusal must come before the fetch and must leave the progress of the running wait as it
    // is.
    gesture({{"type", "bootloaderFlash"}, {"url", base}, {"file", "fw.bin"}});
    EXPECT_TRUE(host.fetches.empty());
    EXPECT_EQ(model.admin.status, "the installed firmware is still starting: wait until TARVEN is back");
    EXPECT_TRUE(model.admin.error);
    EXPECT_EQ(update().progress.text, "Waiting for TARVEN to restart");
    EXPECT_EQ(model.admin.bootloaderStep, "");

    // Once it is back, the bootloader may be written.
    link.connect();
    host.advance(100);
    ASSERT_EQ(update().result, "Firmware 1.2.0 installed");
    gesture({{"type", "bootloaderFlash"}, {"url", base}, {"file", "fw.bin"}});
    // The same gesture now gets as far as fetching its image, which shows that the earlier refusal
    // was tied to the wait.
    EXPECT_EQ(host.fetches.size(), 1u);
    EXPECT_EQ(model.admin.bootloaderStep, "bootloader");
}

TEST_F(FirmwareSessionTest, DirectInstallOnlyWhenUnlocked) {
    start();
    file(firmwareImage(), "fw.bin");
    // Locked: "direct" is ignored.
    install(true);
    // The switch command went out and the admin step is empty, so this ran as an ordinary
    // installation in spite of the flag.
    EXPECT_EQ(count0x79(), 1);
    EXPECT_EQ(model.admin.bootloaderStep, "");
    ASSERT_TRUE(advanceUntil([&] { return update().awaitingRestart; }));
    // Leaving and returning ends the wait of the first installation. Until then a second install
    // gesture would be ignored.
    link.disconnect();
    link.connect();
    host.advance(100);
    ASSERT_FALSE(update().awaitingRestart);

    unlock();
    // The image has to be chosen again, because a finished installation empties it.
    file(firmwareImage(), "fw.bin");
    link.disconnect(); // a direct install needs no MIDI link
    install(true);
    // No switch command is sent, as a direct install expects the instrument to be in update mode
    // already.
    EXPECT_EQ(count0x79(), 0);
    EXPECT_EQ(update().progress.text, "Looking for TARVEN in update mode");
    EXPECT_EQ(model.admin.bootloaderStep, "firmware");
    // The first installation has opened the loader before, so the check compares with this count
    // and not with 0.
    const int opened = loader->openAttempts;
    // 99 ms is still too early and 100 ms is enough. The 1500 ms pause is not needed when no mode
    // switch takes place.
    host.advance(99);
    EXPECT_EQ(loader->openAttempts, opened);
    host.advance(1);
    EXPECT_EQ(loader->openAttempts, opened + 1);
}

TEST_F(FirmwareSessionTest, ASecondInstallWhileOneRunsOrWaitsDoesNothing) {
    start();
    file(firmwareImage(), "fw.bin");
    install();
    // Kept to compare identity. A second installation would create another installer, which the
    // count of switch commands alone might not reveal.
    const auto* first = probe->installer();
    install();
    EXPECT_EQ(count0x79(), 1);

    // Choosing another image meanwhile keeps the running installation's progress, and its guard.
    host.advance(1500);
    ASSERT_TRUE(update().progress.running);
    // A new choice normally resets the progress, but not during an installation. If it did, the
    // running flag that blocks the next install gesture would be lost with it.
    file(firmwareImage(2048), "other.bin");
    EXPECT_TRUE(update().progress.running);
    install();
    EXPECT_EQ(count0x79(), 1);
    EXPECT_EQ(probe->installer(), first);

    ASSERT_TRUE(advanceUntil([&] { return update().awaitingRestart; }));
    // Writing is over by now, yet the restart wait still blocks a new installation.
    install();
    EXPECT_EQ(count0x79(), 1);
    EXPECT_EQ(probe->installer(), first);
    // What was written is the image chosen when the installation started.
    EXPECT_EQ(loader->flashAt(FakeDfuLoader::applicationStart, 4096), firmwareImage());
}

TEST_F(FirmwareSessionTest, InstallNeedsUsb) {
    // Without USB the page is told that installing is not available. The gesture is ignored as
    // well, so the session does not rely on the page to hold it back.
    start(false);
    EXPECT_FALSE(model.firmwareUpdate.available);
    file(firmwareImage(), "fw.bin");
    install();
    EXPECT_EQ(count0x79(), 0);
    EXPECT_FALSE(update().progress.running);
}

TEST_F(FirmwareSessionTest, InstallNeedsAnImageAndForASwitchTheInstrument) {
    start(true, false);
    EXPECT_TRUE(model.firmwareUpdate.available);
    install();
    // With no image the gesture changes nothing, not even an error. With an image but no
    // instrument it fails with a message, as checked below.
    EXPECT_EQ(update().progress, FirmwareProgress{});
    file(firmwareImage(), "fw.bin");
    install();
    EXPECT_TRUE(update().progress.failed);
    EXPECT_EQ(update().progress.error, "no TARVEN connected");
    EXPECT_FALSE(update().progress.running);
    // The failure is found before an installer is created, so there is nothing to stop or clean
    // up.
    EXPECT_EQ(probe->installer(), nullptr);
}

TEST_F(FirmwareSessionTest, AFailedInstallationEndsWithoutARestartWait) {
    start();
    file(firmwareImage(), "fw.bin");
    loader->visibleFromAttempt = 0; // the loader never shows up
    install();
    // The installer keeps looking for a while before it gives up, so this allows up to 600 s of
    // simulated time in steps of 100 ms.
    ASSERT_TRUE(advanceUntil([&] { return update().progress.failed; }, 600000, 100));
    EXPECT_FALSE(update().awaitingRestart);
    // The restart wait belongs to a written image. After a failure neither the wait nor the
    // installer may remain active.
    EXPECT_FALSE(probe->installing());
    EXPECT_EQ(update().progress.error,
              "TARVEN did not appear in update mode (no TARVEN in update mode on USB)");
}

// The whole way on the simulated instrument: it leaves MIDI 300 ms after 0x79 and comes back after 12 s.
TEST(FirmwareSimulated, InstallAndReturn) {
    ServiceHost host;
    // The loader's callbacks are posted through the host's timer queue with no delay, so they run
    // when the test advances the clock and not inside the call that caused them.
    FakeDfuLoader loader([&host](std::function<void()> fn) { host.setTimeout(0, std::move(fn)); }, false);
    host.device = &loader;
    Model model;
    SimulatedTransport sim{host};
    sim.setInitImage(sampleImage("Init", 3).encode());
    DeviceSession session(model, sim, host, [] {});
    sim.rescan();
    // Gives the handshake up to 3 s of simulated time and stops as soon as it is complete.
    for (int i = 0; i < 300 && model.connection != ConnectionState::Connected; ++i) host.advance(10);
    ASSERT_EQ(model.connection, ConnectionState::Connected);

    const auto image = firmwareImage(6000);
    session.handleGesture(
        {{"type", "firmwareFile"}, {"data", base64Encode(image)}, {"name", "fw_v1_2_0.bin"}});
    session.handleGesture({{"type", "firmwareInstall"}});
    // 1000 ms lies between the instrument leaving MIDI at 300 ms and the first USB attempt at 1500
    // ms, so both sides of the switch can be checked.
    host.advance(1000);
    EXPECT_FALSE(sim.isConnected());
    EXPECT_EQ(loader.openAttempts, 0);
    host.advance(500);
    EXPECT_EQ(loader.openAttempts, 1);
    // 10,500 ms after the gesture the image is written, but the instrument is not back yet.
    host.advance(9000);
    EXPECT_TRUE(model.firmwareUpdate.awaitingRestart);
    EXPECT_EQ(loader.flashAt(FakeDfuLoader::applicationStart, image.size()), image);

    // 13,500 ms after the gesture is past the instrument's return, so the wait has ended with the
    // version it reported.
    host.advance(3000);
    EXPECT_TRUE(sim.isConnected());
    EXPECT_FALSE(model.firmwareUpdate.awaitingRestart);
    EXPECT_EQ(model.firmwareUpdate.result, "Firmware 1.2.0 installed");
    EXPECT_FALSE(model.firmwareUpdate.progress.failed);
    EXPECT_TRUE(model.firmwareUpdate.fetchedImage.empty());
}

} // namespace
