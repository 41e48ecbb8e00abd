// The admin lock on the session: lock-outs, the automatic lock, gestures refused while locked, the
// advanced settings, the serial number and the bootloader write.
#include "tests/session/firmware_fixture.h"

using namespace tarven;
using namespace tarven::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives the session as the page does, through gestures, and reads the outcome from the model's
// admin state, the log and the frames on the link. Time moves only when a test advances the host,
// so timers can be checked to the millisecond.
class AdminSessionTest : public ServiceTest {
protected:
    void tryPassword(const std::string& password) {
        gesture({{"type", "adminUnlock"}, {"password", password}});
    }
    const AdminState& admin() const { return model.admin; }

    // The defaulted comparison lets a whole list of frames be checked at once, including its order
    // and length.
    struct Frame {
        std::uint8_t command;
        Bytes payload;
        bool operator==(const Frame&) const = default;
    };
    // Keeps the payloads, for tests where the bytes sent matter as well as the order of the
    // commands. Entries of other kinds on the link are left out.
    std::vector<Frame> sentFrames() const {
        std::vector<Frame> out;
        for (const auto& s : link.sent)
            if (s.kind == Sent::Kind::SysEx) out.push_back({s.command, s.payload});
        return out;
    }
};

TEST_F(AdminSessionTest, WrongPasswordsLockOutLongerEachTimeUntilACorrectOne) {
    start();
    // Empty passwords fail without a derivation and count like any wrong one.
    const std::vector<std::int32_t> lockouts = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (const auto expected : lockouts) {
        // The status text is the same after each failure, so the sequence number is what shows
        // that a new one was reported.
        const int seq = admin().statusSeq;
        tryPassword("");
        EXPECT_EQ(admin().lockoutMs, expected);
        EXPECT_EQ(admin().status, "wrong password");
        EXPECT_TRUE(admin().error);
        EXPECT_EQ(admin().statusSeq, seq + 1);
        // Stopping 1 ms short and then taking the last step pins the end of the lock-out exactly.
        // It must be over before the next round, since a try during it would be refused without
        // being counted.
        host.advance(expected - 1);
        EXPECT_EQ(admin().lockoutMs, expected);
        host.advance(1);
        EXPECT_EQ(admin().lockoutMs, 0);
        // The end of the lock-out clears the wait but leaves the message standing.
        EXPECT_EQ(admin().status, "wrong password");
    }
    EXPECT_EQ(probe->adminFailures(), 7);

    tryPassword(testPassword);
    EXPECT_TRUE(admin().unlocked);
    EXPECT_EQ(admin().status, "");
    EXPECT_FALSE(admin().error);
    EXPECT_EQ(probe->adminFailures(), 0);
    gesture({{"type", "adminLock"}});
    // The correct password has set the count back to zero, so this failure starts again at 2 s
    // instead of staying at the 60 s cap.
    tryPassword("wrong");
    EXPECT_EQ(admin().lockoutMs, 2000);
}

TEST_F(AdminSessionTest, DuringALockoutThePasswordIsNotChecked) {
    start();
    tryPassword("");
    // The first lock-out has to run out, or the second wrong password would not count and the wait
    // would stay at 2 s.
    host.advance(2000);
    tryPassword("");
    ASSERT_EQ(admin().lockoutMs, 4000);
    // However much of it is left.
    for (const int step : {0, 1000, 2999}) {
        // The steps add up to 0, 1000 and 3999 ms, the last being 1 ms before the end. The field
        // holds the full length, not the time left, so the text says 4 s each time.
        host.advance(step);
        tryPassword(testPassword);
        EXPECT_EQ(admin().status, "wait 4 s before trying again");
        EXPECT_TRUE(admin().error);
        EXPECT_FALSE(admin().unlocked);
    }
    // The three refused tries added nothing to the two real failures; otherwise impatience would
    // lengthen the next lock-out.
    EXPECT_EQ(probe->adminFailures(), 2);

    // The wait text rounds the lock-out up to whole seconds.
    model.admin.lockoutMs = 60000;
    tryPassword(testPassword);
    EXPECT_EQ(admin().status, "wait 60 s before trying again");
    // Set directly to reach the smallest value: cutting 1 ms down to whole seconds would tell the
    // user to wait 0 s.
    model.admin.lockoutMs = 1;
    tryPassword(testPassword);
    EXPECT_EQ(admin().status, "wait 1 s before trying again");
}

TEST_F(AdminSessionTest, ALockoutRunsOnAcrossAReconnect) {
    start();
    tryPassword("");
    host.advance(2000);
    tryPassword("");
    ASSERT_EQ(admin().lockoutMs, 4000);
    host.advance(1000);
    link.disconnect();
    link.connect();
    // The time before and after the reconnect counts towards the same 4000 ms: 1000 + 300 + 2699
    // leaves 1 ms to go.
    host.advance(300);
    // Neither the lock-out nor the count of failures starts afresh.
    tryPassword(testPassword);
    EXPECT_FALSE(admin().unlocked);
    EXPECT_EQ(admin().status, "wait 4 s before trying again");
    EXPECT_EQ(probe->adminFailures(), 2);
    host.advance(2699);
    EXPECT_EQ(admin().lockoutMs, 4000);
    host.advance(1);
    EXPECT_EQ(admin().lockoutMs, 0);
    // The third failure in all, hence 8000; a count restarted by the reconnect would give 2000.
    tryPassword("");
    EXPECT_EQ(admin().lockoutMs, 8000);
}

TEST_F(AdminSessionTest, UnlockReadsTheAdvancedValuesAndTheSerial) {
    start();
    unlock();
    tryPassword(testPassword); // already open: nothing
    gesture({{"type", "adminRefresh"}});
    const std::vector<std::uint8_t> reads = {0x67, 0x68, 0x69, 0x6A, 0x6C, 0x6D, 0x6E, 0x16};
    // The set of reads is expected once, so a password given while the lock is already open must
    // not add a second one.
    EXPECT_EQ(sentCommands(), reads);

    gesture({{"type", "adminLock"}});
    // Cleared so that the list below can come only from the unlocking itself, which sends the same
    // reads as a refresh.
    link.clearSent();
    tryPassword(testPassword);
    EXPECT_EQ(sentCommands(), reads);

    link.disconnect();
    gesture({{"type", "adminRefresh"}});
    EXPECT_EQ(admin().status, "no TARVEN connected");
    EXPECT_TRUE(admin().error);
}

TEST_F(AdminSessionTest, LocksAfter15MinutesWithoutAnAdminGesture) {
    start();
    unlock();
    // Ten minutes in, so that an unrestarted timer would run out during the long advance below.
    host.advance(600000);
    gesture({{"type", "adminSet"}, {"id", "thdLevel"}, {"value", 1}}); // restarts the 15 minutes
    tryPassword(testPassword);                                         // does not
    gesture({{"type", "setMode"}, {"mode", 1}});                       // not an admin gesture
    link.disconnect();                                                 // connection changes do not lock
    link.connect();
    // 15 minutes are 900000 ms, counted from the adminSet gesture: the lock is still open 1 ms
    // before that and closes on the next.
    host.advance(899999);
    EXPECT_TRUE(admin().unlocked);
    const int seq = admin().statusSeq;
    host.advance(1);
    EXPECT_FALSE(admin().unlocked);
    EXPECT_EQ(admin().status, "locked after 15 minutes without use");
    // The automatic lock is reported as a plain notice, not as an error, but it still raises the
    // sequence number.
    EXPECT_FALSE(admin().error);
    EXPECT_EQ(admin().statusSeq, seq + 1);
}

TEST_F(AdminSessionTest, WhileOpenAnyGestureLeftForTheAdminHandlerRestartsThe15Minutes) {
    start();
    unlock();
    host.advance(600000);
    // The gesture is still logged as unknown, yet it passes through the admin handler on the way
    // and so counts as use.
    gesture({{"type", "noSuchGesture"}});
    EXPECT_TRUE(logged("DeviceSession: unknown gesture 'noSuchGesture'"));
    host.advance(899999);
    EXPECT_TRUE(admin().unlocked);
    host.advance(1);
    EXPECT_FALSE(admin().unlocked);
}

TEST_F(AdminSessionTest, LockClearsTheStatusEvenWhenLocked) {
    start();
    tryPassword("");
    ASSERT_EQ(admin().status, "wrong password");
    const int seq = admin().statusSeq;
    // The lock was never open here, but the gesture still takes away the old error and reports the
    // empty status as a new one.
    gesture({{"type", "adminLock"}});
    EXPECT_FALSE(admin().unlocked);
    EXPECT_EQ(admin().status, "");
    EXPECT_FALSE(admin().error);
    EXPECT_EQ(admin().statusSeq, seq + 1);

    // A lock before the 15 minutes are up leaves nothing for the old timer to do.
    host.advance(2000);
    unlock();
    gesture({{"type", "adminLock"}});
    unlock();
    host.advance(899999);
    EXPECT_TRUE(admin().unlocked);
}

TEST_F(AdminSessionTest, LockedAdminGesturesAreUnknownToTheDispatcher) {
    start();
    const std::vector<json> gestures = {
        {{"type", "adminSet"}, {"id", "thdLevel"}, {"value", 2}},
        {{"type", "adminRefresh"}},
        {{"type", "adminSetSerial"}, {"serial", "ABC"}},
        {{"type", "bootloaderFlash"}, {"url", "http://u"}, {"file", "fw.bin"}},
    };
    // While locked, these gestures must look just like ones that do not exist: a log entry, but no
    // frame, no fetch and no status that would tell the page they are known.
    for (const auto& g : gestures) {
        gesture(g);
        EXPECT_TRUE(logged("DeviceSession: unknown gesture '" + g["type"].get<std::string>() + "'"));
    }
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(host.fetches.empty());
    EXPECT_EQ(admin().statusSeq, 0);
}

TEST_F(AdminSessionTest, AdvancedSettingEncodings) {
    start();
    unlock();
    struct Case {
        const char* id;
        double value;
        std::uint8_t set;
        Bytes payload;
        std::uint8_t read;
    };
    // Each set command has a read command 0x30 above it, such as 0x37 and 0x67. Fractions travel
    // as two 7-bit halves: 0.75 * 16383 is cut to 12287 = 95 * 128 + 127. Levels take a single
    // byte.
    const Case cases[] = {
        {"catchupDelta", 0.5, 0x37, {63, 127}, 0x67},
        {"catchupDelta", 1.2, 0x37, {127, 127}, 0x67},
        {"catchupDelta", -0.1, 0x37, {0, 0}, 0x67},
        {"moveDetectDelta", 0.25, 0x38, {31, 127}, 0x68},
        {"moveThreshold", 1.0, 0x39, {127, 127}, 0x69},
        {"moveHysteresis", 0.0, 0x3A, {0, 0}, 0x6A},
        {"voiceLevelExponent", 0.75, 0x3E, {95, 127}, 0x6E},
        {"thdLevel", 7.9, 0x3C, {4}, 0x6C},
        {"thdLevel", 2.5, 0x3C, {2}, 0x6C},
        {"extInConsumerLevel", 0.99, 0x3D, {0}, 0x6D},
        {"extInConsumerLevel", 1, 0x3D, {1}, 0x6D},
    };
    for (const auto& c : cases) {
        link.clearSent();
        gesture({{"type", "adminSet"}, {"id", c.id}, {"value", c.value}});
        // The order matters: the read follows its set, so that the answer shows the value the
        // instrument holds afterwards.
        EXPECT_EQ(sentFrames(), (std::vector<Frame>{{c.set, c.payload}, {c.read, {}}}))
            << c.id << " " << c.value;
    }

    // An unknown id sends nothing and says nothing; the model waits for the read answers.
    link.clearSent();
    const int seq = admin().statusSeq;
    gesture({{"type", "adminSet"}, {"id", "brightness"}, {"value", 1}});
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(admin().statusSeq, seq);
    // Still -1 after the two thdLevel gestures above, because no read was answered; the session
    // does not fill in the value it sent.
    EXPECT_EQ(admin().advanced.thdLevel, -1);

    link.disconnect();
    gesture({{"type", "adminSet"}, {"id", "thdLevel"}, {"value", 1}});
    EXPECT_EQ(admin().status, "no TARVEN connected");
}

TEST_F(AdminSessionTest, SerialNumbersAreCheckedBeforeTheyAreSent) {
    start();
    unlock();
    struct Case {
        std::string serial;
        std::string status;
    };
    const Case refused[] = {
        {std::string(65, 'A'), "the serial must be 1 to 64 characters"},
        {"", "the serial must be 1 to 64 characters"},
        {"AB-12", "the serial takes ASCII letters and digits only"},
    };
    for (const auto& c : refused) {
        gesture({{"type", "adminSetSerial"}, {"serial", c.serial}});
        EXPECT_EQ(admin().status, c.status) << c.serial;
        EXPECT_TRUE(admin().error);
    }
    EXPECT_TRUE(link.sent.empty());

    // 64 characters, the longest serial accepted, using both a letter and a digit.
    const std::string serial = std::string(32, 'Z') + std::string(32, '7');
    gesture({{"type", "adminSetSerial"}, {"serial", serial}});
    // The payload is the bare text, with no length in front and no zero at the end.
    EXPECT_EQ(sentFrames(), (std::vector<Frame>{{0x1F, Bytes(serial.begin(), serial.end())}}));
    // Progress goes to the library status; the admin status is used for the outcome.
    EXPECT_EQ(model.libraryStatus, "setting the serial number\u2026");

    link.disconnect();
    gesture({{"type", "adminSetSerial"}, {"serial", "ABC"}});
    EXPECT_EQ(admin().status, "no TARVEN connected");
}

TEST_F(AdminSessionTest, SerialAnswers) {
    start();
    unlock();
    struct Case {
        const char* what;
        std::string before; // the serial the session knew when the write was queued
        std::string answer; // the instrument's 0x16 answer; "-" for none
        std::string status;
        bool error;
    };
    // The outcome depends on the serial reported back or, without an answer, on the one known
    // before. A lone dash as the known serial counts as none, so it must not turn up in a message
    // as a kept serial.
    const Case cases[] = {
        {"taken", "", "TRV123", "serial number set: TRV123", false},
        {"kept", "OLD999", "OLD999", "TARVEN kept serial OLD999: the firmware writes one only once", true},
        {"no answer, none before", "", "-", "TARVEN did not take the serial number", true},
        {"no answer, none reported", "\u2014", "-", "TARVEN did not take the serial number", true},
        {"no answer, one before", "OLD999", "-",
         "TARVEN kept serial OLD999: the firmware writes one only once", true},
    };
    for (const auto& c : cases) {
        // Must come before the gesture, because the session compares against the serial it knew
        // when the write was queued.
        model.serial = c.before;
        gesture({{"type", "adminSetSerial"}, {"serial", "TRV123"}});
        // A second op behind the serial write shows that the queue goes on.
        DeviceSession::Op next;
        next.label = "next";
        // Sends nothing and ends by its fixed 10 ms, so it needs no answer and can finish only
        // once the serial write has left the queue.
        next.send = [] {};
        next.fixedDurationMs = 10;
        bool nextRan = false;
        next.onDone = [&] { nextRan = true; };
        probe->enqueue(std::move(next));
        if (c.answer != "-") {
            link.deliverNow(textFrame(0x16, c.answer));
            EXPECT_EQ(model.serial, c.answer) << c.what;
        } else {
            // With no answer delivered, the write has to time out before its outcome is reported.
            host.advance(3000);
        }
        EXPECT_EQ(admin().status, c.status) << c.what;
        EXPECT_EQ(admin().error, c.error) << c.what;
        // Longer than the 10 ms of the second operation. The queue has to be empty again, or the
        // next case would start behind leftovers.
        host.advance(20);
        EXPECT_TRUE(nextRan) << c.what;
        EXPECT_FALSE(probe->busy()) << c.what;
    }
}

TEST_F(AdminSessionTest, BootloaderFileNameAndFetch) {
    start();
    unlock();
    gesture({{"type", "bootloaderFlash"}, {"url", "http://u"}, {"file", "fw.bin"}});
    EXPECT_EQ(host.fetches, (std::vector<std::string>{"http://u/firmware/fw_bootloader.bin"}));
    EXPECT_TRUE(model.firmwareUpdate.progress.running);
    EXPECT_EQ(model.firmwareUpdate.progress.text, "Loading fw_bootloader.bin");
    EXPECT_EQ(admin().bootloaderStep, "bootloader");
    // One at a time.
    gesture({{"type", "bootloaderFlash"}, {"url", "http://u"}, {"file", "other.bin"}});
    EXPECT_EQ(host.fetches.size(), 1u);

    // The failure also ends the running state, which is what allows the next bootloader gesture to
    // fetch again.
    host.answer("http://u/firmware/fw_bootloader.bin", false, "", "HTTP 404");
    EXPECT_FALSE(model.firmwareUpdate.progress.running);
    EXPECT_TRUE(model.firmwareUpdate.progress.failed);
    EXPECT_EQ(model.firmwareUpdate.progress.error, "the bootloader image could not be loaded (HTTP 404)");

    gesture({{"type", "bootloaderFlash"}, {"url", "http://u"}, {"file", ".bin"}});
    EXPECT_EQ(host.fetches.back(), "http://u/firmware/.bin_bootloader.bin");
    host.answer(host.fetches.back(), false, "", "HTTP 404");
    const auto fetched = host.fetches.size();
    // Without a file name there is nothing to build the address from, so no fetch starts.
    gesture({{"type", "bootloaderFlash"}, {"url", "http://u"}});
    EXPECT_EQ(host.fetches.size(), fetched);
}

TEST_F(AdminSessionTest, ABootloaderThatFailsTheCheckNeverReachesTheInstaller) {
    start();
    unlock();
    gesture({{"type", "bootloaderFlash"}, {"url", "http://u"}, {"file", "fw.bin"}});
    // The download itself succeeds; the image is refused for its content, and the reason from the
    // check appears inside the loading error.
    host.answer("http://u/firmware/fw_bootloader.bin", true, firmwareImage(4096, false));
    EXPECT_TRUE(model.firmwareUpdate.progress.failed);
    EXPECT_EQ(model.firmwareUpdate.progress.error,
              "the bootloader image could not be loaded (this image is not a bootloader (its code is not at "
              "the start of flash))");
    // Gives a delayed start time to show itself before the absence of an installer and of loader
    // requests is checked.
    host.advance(1000);
    EXPECT_EQ(probe->installer(), nullptr);
    EXPECT_TRUE(loader->requests.empty());
}

TEST_F(AdminSessionTest, ABootloaderIsWrittenAtTheStartOfFlashWithoutARestartWait) {
    start(true, true, true); // a bootloader goes in through the chip's ROM loader
    unlock();
    gesture({{"type", "bootloaderFlash"}, {"url", "http://u"}, {"file", "fw.bin"}});
    const auto image = firmwareImage(4096, true);
    host.answer("http://u/firmware/fw_bootloader.bin", true, image);
    EXPECT_EQ(sentCommands(), std::vector<std::uint8_t>{}); // no switch to update mode
    EXPECT_EQ(model.firmwareUpdate.progress.text, "Looking for TARVEN in update mode");
    // The search for the device does not begin at once: after 99 ms no attempt to open it has been
    // made.
    host.advance(99);
    EXPECT_EQ(loader->openAttempts, 0);
    // An assertion, since the flash contents and result below mean nothing until the write is
    // done.
    ASSERT_TRUE(advanceUntil([&] { return model.firmwareUpdate.progress.done; }));
    // Reads back as many bytes as the image has, from the very start of flash, so a wrong address
    // or a missing block would show.
    EXPECT_EQ(loader->flashAt(FakeDfuLoader::flashStart, image.size()), image);
    EXPECT_FALSE(model.firmwareUpdate.awaitingRestart);
    EXPECT_EQ(model.firmwareUpdate.result,
              "Bootloader written; TARVEN restarts into update mode, now write the firmware");
    EXPECT_EQ(admin().bootloaderStep, "bootloader");
}

TEST_F(AdminSessionTest, BootloaderNeedsAUsbLink) {
    start(false);
    unlock();
    gesture({{"type", "bootloaderFlash"}, {"url", "http://u"}, {"file", "fw.bin"}});
    // Refused before the download, and no progress is shown for a write that cannot happen.
    EXPECT_TRUE(host.fetches.empty());
    EXPECT_FALSE(model.firmwareUpdate.progress.running);
}

} // namespace
