#pragma once
// A session on the scripted link and the fake clock, with an instrument script that answers the
// handshake, and small builders for images and preset lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/manifest.h"
#include "model/model.h"
#include "model/preset_image.h"
#include "session/device_session.h"
#include "tests/support/fake_host.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/session_probe.h"

namespace tarven::test {

inline const std::string newFirmware = "v1.2.0 (build: 2610021200)";
inline const std::string oldFirmware = "v1.1.0 (build: 2500000000)";

// An image with `groups` voice groups, group i playing voice i.
inline PresetImage sampleImage(const std::string& name = "Scratch", int groups = 3) {
    PresetImage image;
    image.name = name;
    for (int i = 0; i < groups; ++i) {
        VoiceGroup g;
        g.header[0] = static_cast<std::uint8_t>(i);
        g.voices = {static_cast<std::uint8_t>(i)};
        g.setSoundParam(0, 0.25f * static_cast<float>(i));
        image.groups.push_back(g);
    }
    return image;
}

inline LibraryEntry namedEntry(int slot, const std::string& name) {
    LibraryEntry e;
    e.bank = static_cast<std::uint8_t>(slot / 36);
    e.sub = static_cast<std::uint8_t>((slot / 6) % 6);
    e.preset = static_cast<std::uint8_t>(slot % 6);
    e.name = name;
    e.author = "Tester";
    e.empty = name.empty();
    return e;
}

// The "PROM" table holding the given named slots, the rest empty (not yet deflated).
inline sysex::Bytes manifestTable(const std::vector<LibraryEntry>& named) {
    sysex::Bytes m(manifestSize, 0);
    const char magic[] = {'P', 'R', 'O', 'M'};
    std::copy(magic, magic + 4, m.begin());
    m[4] = 1;
    for (const auto& e : named) {
        const std::size_t at = 8 + (e.bank * 36 + e.sub * 6 + e.preset) * manifestEntrySize;
        m[at] = e.bank;
        m[at + 1] = e.sub;
        m[at + 2] = e.preset;
        std::copy(e.name.begin(), e.name.end(), m.begin() + static_cast<long>(at + 3));
        m[at + 35] = e.category;
        std::copy(e.description.begin(), e.description.end(), m.begin() + static_cast<long>(at + 36));
        std::copy(e.author.begin(), e.author.end(), m.begin() + static_cast<long>(at + 132));
    }
    return m;
}

inline sysex::Bytes manifestBytes(const std::vector<LibraryEntry>& named = {}) {
    return rawDeflate(manifestTable(named));
}

class SessionTest : public ::testing::Test {
protected:
    using Op = DeviceSession::Op;

    FakeHost host;
    Model model;
    ScriptedTransport link{host};
    int changes = 0;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<SessionProbe> probe;

    SessionTest() { make(); }

    void make() {
        probe.reset();
        session.reset();
        session = std::make_unique<DeviceSession>(model, link, host, [this] { ++changes; });
        probe = std::make_unique<SessionProbe>(*session);
    }

    // Answers the version request and edit-buffer reads (0x24, and 0x17 as 0x11) like an instrument.
    void scriptInstrument(const std::string& version = newFirmware,
                          const PresetImage& image = sampleImage()) {
        link.on(0x14, always({Reply{textFrame(0x14, version), 4}}));
        const auto bytes = image.encode();
        link.on(0x24, always(chunked(0x24, 0, 0, 0, bytes)));
        link.on(0x17, always(chunked(0x11, image.header[0], image.header[1], image.header[2], bytes)));
    }

    // Connects and lets the handshake run to its end: version, reads, first edit-buffer image.
    void handshake(const std::string& version = newFirmware, const PresetImage& image = sampleImage()) {
        scriptInstrument(version, image);
        link.connect();
        host.advance(300);
    }

    // An op that sends `command` and is decided by its status answer.
    Op statusOp(const std::string& label, std::uint8_t command, int timeoutMs = 3000, int maxRefusals = 3) {
        Op op;
        op.label = label;
        op.send = [this, command] { link.sendSysEx(command, 0, 0, 0, {}); };
        op.answerCommand = command;
        op.completesOnAnswer = true;
        op.answerTimeoutMs = timeoutMs;
        op.maxRefusals = maxRefusals;
        return op;
    }

    bool logged(const std::string& line) const {
        return std::find(host.logs.begin(), host.logs.end(), line) != host.logs.end();
    }
    int loggedCount(const std::string& line) const {
        return static_cast<int>(std::count(host.logs.begin(), host.logs.end(), line));
    }
};

} // namespace tarven::test
