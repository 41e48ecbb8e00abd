/*
 * Checks the pace setting and listener dispatch that a transport base class supplies, using a
 * derived stub whose own overrides do nothing. Recorders enter themselves in the transport's
 * public listener list and write each connection change and frame into one shared log, so the log
 * shows who was called and in which order.
 */
#include "device/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarven;

namespace {
// The smallest transport: only the shared base behaviour is under test.
struct BareTransport : Transport {
    void rescan() override {}
    bool isConnected() override { return false; }
    std::string portName() override { return {}; }
    void sendControlChange(int, int, int) override {}
    void sendProgramChange(int, int, int, int) override {}
    void sendNote(int, int, int, bool) override {}
    void sendRaw(const unsigned char*, int) override {}
    void sendPitchBend(int, int) override {}
    void sendSysEx(unsigned char, unsigned char, unsigned char, unsigned char,
                   const std::vector<std::uint8_t>&) override {}
    void sendPaced(unsigned char, unsigned char, unsigned char, unsigned char,
                   const std::vector<std::vector<std::uint8_t>>&) override {}
    void sendSystemReset() override {}
    using Transport::notifyConnectionChanged;
    using Transport::notifySysEx;
};

struct Recorder : Transport::Listener {
    Transport& t;
    std::vector<std::string>& log;
    std::string name;
    bool leaveOnConnect = false;
    Recorder(Transport& t, std::vector<std::string>& log, std::string name)
        : t(t), log(log), name(std::move(name)) {
        // Stores this object's address, so a Recorder must not be moved or copied and has to die
        // before the transport and the log, which the test therefore declares first.
        t.listeners.push_back(this);
    }
    ~Recorder() override { leave(); }
    // Erasing by value does nothing once the pointer is gone, so the destructor can repeat this
    // after a departure during a callback.
    void leave() { std::erase(t.listeners, this); }
    void connectionChanged(bool connected, const std::string& port) override {
        log.push_back(name + (connected ? ":up:" : ":down:") + port);
        if (leaveOnConnect) leave();
    }
    void controlChangeReceived(int, int, int) override {}
    void programChangeReceived(int, int) override {}
    void sysExReceived(const sysex::Frame& f) override {
        log.push_back(name + ":frame:" + std::to_string(f.command));
    }
};
} // namespace

TEST(Transport, PaceHasAFloorOfOne) {
    BareTransport t;
    EXPECT_EQ(t.pace.load(), 10);
    for (auto [in, stored] :
         std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {-5, 1}, {2, 2}, {100000, 100000}}) {
        t.setPace(in);
        EXPECT_EQ(t.pace.load(), stored) << in;
    }
}

TEST(Transport, ListenerLeavingDuringDispatchDoesNotDisturbTheRest) {
    BareTransport t;
    std::vector<std::string> log;
    Recorder first(t, log, "a");
    Recorder second(t, log, "b");
    first.leaveOnConnect = true;
    t.notifyConnectionChanged(true, "TARVEN");
    // If dispatch walked the live list by index, erasing "a" would shift "b" into slot 0 and skip
    // it.
    EXPECT_EQ(log, (std::vector<std::string>{"a:up:TARVEN", "b:up:TARVEN"}));
    log.clear();
    t.notifySysEx(sysex::Frame{0x19, 0, 0, 0, {}});
    EXPECT_EQ(log, (std::vector<std::string>{"b:frame:25"}));
}
