// Connection changes and the version handshake: retries and the silent series, what a version answer
// sends, keepalive, pacing and group-unison boundaries, the old-firmware paths.
#include "tests/session/session_fixture.h"

using namespace tarven;
using namespace tarven::test;

namespace {

using ConnectionTest = SessionTest;

// Checks how a session opens, keeps and drops a connection, with a scripted link and a fake clock.
// Connecting sends a version request (0x14), and its answer starts the rest: pacing, feature
// checks, the reads and the keepalive. A disconnect has to undo that, since the same session
// serves the next connection. Several delays are checked one millisecond before the event and
// again at it, so a changed delay fails here.
TEST_F(ConnectionTest, SilentInstrumentIsAskedThreeTimesThenEveryFiveSeconds) {
    link.connect();
    EXPECT_EQ(model.connection, ConnectionState::Connecting);
    EXPECT_EQ(model.port, "TARVEN test");
    EXPECT_EQ(link.count(0x14), 1);
    // Requests go out at 0, 2000 and 4000 ms, and NoResponse comes at 6000, when the third has had
    // its 2 s too.
    host.advance(4000);
    EXPECT_EQ(link.count(0x14), 3);
    EXPECT_EQ(model.connection, ConnectionState::Connecting);
    host.advance(2000);
    EXPECT_EQ(model.connection, ConnectionState::NoResponse);
    EXPECT_EQ(link.count(0x14), 3);
    host.advance(4999);
    EXPECT_EQ(link.count(0x14), 3);
    // The second series starts 5 s after NoResponse, at 11000, with repeats at 13000 and 15000. It
    // runs out at 17000, so the seventh request falls at 22000.
    host.advance(1);
    EXPECT_EQ(link.count(0x14), 4);
    host.advance(4000);
    EXPECT_EQ(link.count(0x14), 6);
    host.advance(7000);
    EXPECT_EQ(link.count(0x14), 7);

    // A late answer ends the series and the state follows once the edit buffer arrives.
    scriptInstrument();
    // The seventh request went out before the script was set, so the answer comes to its repeat 2
    // s later.
    host.advance(3000);
    EXPECT_TRUE(model.firmware.has_value());
    EXPECT_EQ(model.connection, ConnectionState::Connected);
    const int asked = link.count(0x14);
    host.advance(30000);
    EXPECT_EQ(link.count(0x14), asked);
}

TEST_F(ConnectionTest, FirstVersionAnswerAsksForEverythingOnceAndTheEditBuffer) {
    // The first request gets no answer and the repeat at 2000 is answered after 4 ms, hence 2004
    // below.
    link.on(0x14, inTurn({{}, {Reply{textFrame(0x14, newFirmware), 4}}}));
    link.connect();
    host.advance(2004);
    ASSERT_TRUE(model.firmware.has_value());
    EXPECT_EQ(model.firmware->build, "2610021200");
    EXPECT_TRUE(logged("DeviceSession: TARVEN v1.2.0 (build 2610021200)"));
    EXPECT_TRUE(logged("DeviceSession: image chunks 2 ms apart"));
    EXPECT_EQ(link.pace.load(), 2);
    EXPECT_EQ(link.commands(), (std::vector<std::uint8_t>{0x14, 0x14, 0x16, 0x15, 0x20, 0x60, 0x61, 0x6F,
                                                          0x62, 0x63, 0x64, 0x65, 0x66, 0x2A}));
    EXPECT_EQ(link.sysex(0x2A).front()->payload, sysex::Bytes{2});
    host.advance(99);
    EXPECT_EQ(link.count(0x24), 0);
    // The scratchpad read (0x24) starts 100 ms after the version answer, not along with the other
    // requests.
    host.advance(1);
    EXPECT_EQ(link.count(0x24), 1);
    EXPECT_EQ(model.busy, "reading the scratchpad");
    EXPECT_TRUE(model.readingScratchpad);

    // A repeated answer: only the version and the pacing.
    link.clearSent();
    // This answer names an older build, so the pace goes back to 10 ms; the reads are not repeated
    // and the version is not logged again.
    link.deliverNow(textFrame(0x14, "v1.3.0 (build: 2609201646)"));
    EXPECT_EQ(model.firmware->minor, 3);
    EXPECT_EQ(link.pace.load(), 10);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(loggedCount("DeviceSession: TARVEN v1.2.0 (build 2610021200)"), 1);
    EXPECT_FALSE(logged("DeviceSession: TARVEN v1.3.0 (build 2609201646)"));
}

TEST_F(ConnectionTest, KeepaliveEveryTenSecondsOnlyWithTheEditorInterface) {
    handshake();
    const auto keepalives = [this] {
        int n = 0;
        // 0x2A is also sent with payload 2 after the version answer; counting payload 1 leaves
        // that one out.
        for (const Sent* s : link.sysex(0x2A)) n += s->payload == sysex::Bytes{1};
        return n;
    };
    host.advance(9704);
    EXPECT_EQ(keepalives(), 1);
    host.advance(20000);
    EXPECT_EQ(keepalives(), 3);

    link.disconnect();
    link.clearSent();
    handshake(oldFirmware);
    host.advance(30000);
    EXPECT_EQ(link.count(0x2A), 0);
    EXPECT_GE(probe->keepaliveTimer(), 0);
    EXPECT_EQ(link.count(0x24), 0);
    EXPECT_EQ(link.count(0x17), 1);
    EXPECT_EQ(model.connection, ConnectionState::Connected);
}

TEST_F(ConnectionTest, PacingAndGroupUnisonFollowTheBuild) {
    struct Case {
        std::string version;
        int pace;
        bool groupUnison;
    };
    // Two limits, each tried on both sides: the 2 ms pace starts at build 2609201647, even for
    // version 1.1.9, and group unison at 2610020000, but not for 1.1.9. A build that is absent,
    // unreadable, negative or too large for the number type gets neither; trailing text, as in
    // 2700000000x, is ignored.
    const std::vector<Case> cases = {
        {"v1.2.0 (build: 2609201646)", 10, false}, {"v1.2.0 (build: 2609201647)", 2, false},
        {"v1.2.0 (build: 2610019999)", 2, false},  {"v1.2.0 (build: 2610020000)", 2, true},
        {"v1.1.9 (build: 2700000000)", 2, false},  {"v1.2.0", 10, false},
        {"v1.2.0 (build: soon)", 10, false},       {"v1.2.0 (build: 99999999999999999999999)", 10, false},
        {"v2.0.0 (build: 2700000000x)", 2, true},  {"v2.0.0 (build: -5)", 10, false},
    };
    for (const auto& c : cases) {
        // One session goes through all cases, so the disconnect must clear the pace and firmware
        // of the case before.
        link.disconnect();
        link.on(0x14, always({Reply{textFrame(0x14, c.version), 4}}));
        link.connect();
        EXPECT_EQ(link.pace.load(), 10) << "every connection starts at 10 ms";
        EXPECT_FALSE(probe->hasGroupUnison());
        host.advance(10);
        ASSERT_TRUE(model.firmware.has_value()) << c.version;
        EXPECT_EQ(link.pace.load(), c.pace) << c.version;
        EXPECT_EQ(probe->hasGroupUnison(), c.groupUnison) << c.version;
    }
}

TEST_F(ConnectionTest, BuildNumberReadsLeadingDigitsOnly) {
    EXPECT_EQ(DeviceSession::buildNumber("2610021200"), 2610021200);
    EXPECT_EQ(DeviceSession::buildNumber("  +42abc"), 42);
    EXPECT_EQ(DeviceSession::buildNumber("-7"), -7);
    // The largest signed 64-bit value still reads; one more gives no number rather than a clamped
    // one. A sign without digits gives none either.
    EXPECT_EQ(DeviceSession::buildNumber("9223372036854775807"), INT64_MAX);
    EXPECT_FALSE(DeviceSession::buildNumber("9223372036854775808"));
    EXPECT_FALSE(DeviceSession::buildNumber(""));
    EXPECT_FALSE(DeviceSession::buildNumber("+"));
    EXPECT_FALSE(DeviceSession::buildNumber("x1"));
}

TEST_F(ConnectionTest, UnreadableVersionIsLoggedAndAskedAgain) {
    link.on(0x14, inTurn({{Reply{textFrame(0x14, "hello"), 4}}, {Reply{textFrame(0x14, newFirmware), 4}}}));
    link.connect();
    host.advance(10);
    EXPECT_TRUE(logged("DeviceSession: unparseable version 'hello'"));
    EXPECT_FALSE(model.firmware.has_value());
    // An unreadable answer does not stop the retries: the next request goes out at 2000 and is
    // answered at 2004.
    host.advance(2000);
    ASSERT_TRUE(model.firmware.has_value());

    // Once known, an unreadable repeat keeps the version: nothing would ask for it again.
    link.deliverNow(textFrame(0x14, "garbage"));
    EXPECT_TRUE(model.firmware.has_value());
    EXPECT_TRUE(logged("DeviceSession: unparseable version 'garbage'"));
}

TEST_F(ConnectionTest, VersionEndsFactoryResetAndFirmwareInstallation) {
    // A reset and an installation are marked as under way before connecting, since both end when
    // the instrument comes back and gives its version.
    model.factoryResetting = true;
    model.firmwareUpdate.awaitingRestart = true;
    model.firmwareUpdate.fetchedImage = {1, 2, 3};
    model.firmwareUpdate.fetchedVersion = "1.2.0";
    model.firmwareUpdate.fetchedFrom = "file";
    model.admin.unlocked = true;
    link.on(0x14, always({Reply{textFrame(0x14, newFirmware), 4}}));
    link.connect();
    host.advance(4);
    EXPECT_FALSE(model.factoryResetting);
    EXPECT_EQ(probe->factoryResetGeneration(), 1u);
    EXPECT_EQ(model.libraryStatus,
              "factory reset complete: TARVEN is back with its original presets and settings");
    EXPECT_FALSE(model.libraryError);
    EXPECT_FALSE(model.firmwareUpdate.awaitingRestart);
    EXPECT_EQ(probe->installGeneration(), 1u);
    EXPECT_EQ(model.firmwareUpdate.result, "Firmware 1.2.0 installed");
    EXPECT_TRUE(model.firmwareUpdate.fetchedImage.empty());
    EXPECT_TRUE(model.firmwareUpdate.fetchedVersion.empty());
    EXPECT_TRUE(model.firmwareUpdate.fetchedFrom.empty());
    const auto cmds = link.commands();
    // Skips the version request itself. With admin unlocked, these eight requests come ahead of
    // the usual reads.
    const std::vector<std::uint8_t> admin(cmds.begin() + 1, cmds.begin() + 9);
    EXPECT_EQ(admin, (std::vector<std::uint8_t>{0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E}));
    host.advance(7999);
    EXPECT_FALSE(model.libraryStatus.empty());
    host.advance(1);
    EXPECT_TRUE(model.libraryStatus.empty());

    // A newer status survives the clean-up timer.
    model.factoryResetting = true;
    link.disconnect();
    link.connect();
    host.advance(4);
    model.libraryStatus = "something else";
    // The counter goes up with the text to mark a newer status; the 8 s timer of the second reset
    // must then leave it alone.
    ++model.libraryStatusSeq;
    host.advance(9000);
    EXPECT_EQ(model.libraryStatus, "something else");
}

TEST_F(ConnectionTest, ConnectionChangeResetsTheSession) {
    handshake();
    model.subscribed = true;
    model.serial = "S1";
    model.powerUps = 5;
    model.libraryLoaded = true;
    model.libraryStatus = "x";
    // State is planted directly, so the reset is tested for work this test never starts. The
    // checks after the disconnect run without a clock step: the disconnect itself does the
    // clearing.
    probe->undoStack().push_back(sampleImage());
    model.undo = 1;
    probe->pendingBackup() = nlohmann::json::object();
    probe->restoreTask().active = true;
    probe->predictedList().emplace();
    probe->touchedSlots().insert(3);
    probe->readTarget() = SlotAddress{1, 2, 3};
    link.disconnect();
    EXPECT_EQ(model.connection, ConnectionState::NoPort);
    EXPECT_TRUE(model.port.empty());
    EXPECT_FALSE(model.firmware.has_value());
    EXPECT_TRUE(model.serial.empty());
    EXPECT_EQ(model.powerUps, -1);
    EXPECT_FALSE(model.subscribed);
    EXPECT_FALSE(model.synced);
    EXPECT_FALSE(model.libraryLoaded);
    EXPECT_TRUE(model.libraryStatus.empty());
    EXPECT_EQ(model.undo, 0);
    EXPECT_TRUE(probe->undoStack().empty());
    EXPECT_FALSE(probe->pendingBackup().has_value());
    EXPECT_FALSE(probe->restoreTask().active);
    EXPECT_FALSE(probe->predictedList().has_value());
    EXPECT_TRUE(probe->touchedSlots().empty());
    EXPECT_FALSE(probe->readTarget().has_value());
    // The images stay.
    EXPECT_TRUE(model.current.has_value());
    // Nothing armed before the disconnect acts afterwards.
    link.clearSent();
    host.advance(60000);
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(ConnectionTest, ConstructorOnAnOpenLinkAndDestructorGoodbye) {
    session.reset();
    // The link is already open when the session is made, so no connect event will come: the
    // constructor has to take the port name and ask for the version itself.
    link.setConnected(true, "TARVEN open");
    scriptInstrument();
    make();
    EXPECT_EQ(model.port, "TARVEN open");
    EXPECT_EQ(link.count(0x14), 1);
    EXPECT_FALSE(model.firmwareUpdate.available);
    EXPECT_EQ(link.listeners.size(), 1u);
    host.advance(300);
    link.deliverNow(frame(0x2A, {1}));
    EXPECT_TRUE(model.subscribed);

    link.clearSent();
    session.reset();
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].command, 0x2A);
    EXPECT_EQ(link.sent[0].payload, sysex::Bytes{0});
    EXPECT_TRUE(link.listeners.empty());
    // Timers that outlive the session find it gone.
    host.advance(60000);
    EXPECT_EQ(link.sent.size(), 1u);
}

TEST_F(ConnectionTest, InitImageDecodesOrDisablesInit) {
    session->setInitImage(sampleImage("Init").encode());
    EXPECT_TRUE(model.initAvailable);
    ASSERT_TRUE(probe->initImage().has_value());
    EXPECT_EQ(probe->initImage()->name, "Init");

    // A rejected image also takes back the availability that the good one gave, rather than
    // leaving init on offer.
    session->setInitImage({1, 2, 3});
    EXPECT_FALSE(model.initAvailable);
    EXPECT_TRUE(logged("DeviceSession: init image rejected: image does not inflate"));
}

} // namespace
