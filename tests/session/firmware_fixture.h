#pragma once
// A session for the firmware and service pages: its Host holds every fetch until the test answers it
// and can carry a fake DFU loader as its USB link; the link is the scripted instrument.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/device_session.h"
#include "tests/session/session_fixture.h"
#include "tests/support/fake_dfu_loader.h"
#include "tests/support/fake_host.h"
#include "tests/support/firmware_images.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/session_probe.h"

namespace tarven::test {

class ServiceHost : public FakeHost {
public:
    void fetch(const std::string& url, FetchCallback cb) override {
        FakeHost::fetch(url, nullptr);
        held.push_back({url, std::move(cb)});
    }
    Usb* usb() override { return device; }

    // Answers the oldest held fetch of url; false when none waits for it.
    bool answer(const std::string& url, bool ok, const std::string& body, const std::string& error = {}) {
        return answer(url, ok, std::vector<std::uint8_t>(body.begin(), body.end()), error);
    }
    bool answer(const std::string& url, bool ok, std::vector<std::uint8_t> body,
                const std::string& error = {}) {
        const auto at = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.url == url; });
        if (at == held.end()) return false;
        FetchCallback cb = std::move(at->cb);
        held.erase(at);
        cb(ok, std::move(body), ok ? std::string() : error);
        return true;
    }

    struct Held {
        std::string url;
        FetchCallback cb;
    };
    std::deque<Held> held;
    Usb* device = nullptr;
};

// "open sesame" under the salt 00 01 ... 0f.
inline AdminCredentials testCredentials() {
    AdminCredentials c;
    const std::uint8_t key[32] = {0xd0, 0x42, 0x5a, 0xe1, 0x2b, 0xbf, 0xe7, 0x11, 0x9f, 0x19, 0x8f,
                                  0x61, 0xb5, 0x00, 0x3f, 0xb2, 0xda, 0x5b, 0xb5, 0xb8, 0x28, 0x54,
                                  0x16, 0x52, 0x9f, 0x78, 0xa2, 0x05, 0xcb, 0x27, 0x37, 0xdb};
    for (std::size_t i = 0; i < c.salt.size(); ++i) c.salt[i] = static_cast<std::uint8_t>(i);
    std::copy(key, key + 32, c.key.begin());
    c.configured = true;
    return c;
}
inline const std::string testPassword = "open sesame";

class ServiceTest : public ::testing::Test {
protected:
    using json = nlohmann::json;

    ServiceHost host;
    Model model;
    ScriptedTransport link{host};
    std::unique_ptr<FakeDfuLoader> loader;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<SessionProbe> probe;
    int changes = 0;

    ~ServiceTest() override {
        probe.reset();
        session.reset();
    }

    // A session with a USB link to a fake loader (the instrument's own, or the chip's ROM loader) or
    // none, connected through the handshake.
    void start(bool withUsb = true, bool connect = true, bool romLoader = false) {
        if (withUsb) {
            loader = std::make_unique<FakeDfuLoader>(
                [this](std::function<void()> fn) { host.setTimeout(0, std::move(fn)); }, romLoader);
            host.device = loader.get();
        }
        session = std::make_unique<DeviceSession>(model, link, host, [this] { ++changes; });
        probe = std::make_unique<SessionProbe>(*session);
        probe->adminCredentials() = testCredentials();
        if (!connect) return;
        link.on(0x14, always({Reply{textFrame(0x14, newFirmware), 4}}));
        const auto bytes = sampleImage().encode();
        link.on(0x24, always(chunked(0x24, 0, 0, 0, bytes)));
        link.connect();
        host.advance(300);
        ASSERT_TRUE(model.firmware.has_value());
        link.clearSent();
        host.logs.clear();
    }

    void gesture(const json& g) { session->handleGesture(g); }

    void unlock() {
        gesture({{"type", "adminUnlock"}, {"password", testPassword}});
        ASSERT_TRUE(model.admin.unlocked);
        link.clearSent();
    }

    // Commands of the sysex frames sent so far, in order.
    std::vector<std::uint8_t> sentCommands() const {
        std::vector<std::uint8_t> out;
        for (const auto& s : link.sent)
            if (s.kind == Sent::Kind::SysEx) out.push_back(s.command);
        return out;
    }

    // Moves the clock in small steps until done() holds; false when limitMs passed first.
    bool advanceUntil(const std::function<bool()>& done, double limitMs = 120000, double stepMs = 10) {
        const double end = host.now() + limitMs;
        while (!done()) {
            if (host.now() >= end) return false;
            host.advance(stepMs);
        }
        return true;
    }

    bool logged(const std::string& line) const {
        return std::find(host.logs.begin(), host.logs.end(), line) != host.logs.end();
    }
};

} // namespace tarven::test
