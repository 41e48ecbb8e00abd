#pragma once
// Gestures against a session whose handshake has run on the scripted link: the edit buffer is read,
// then everything sent is forgotten, so that each test sees only what its gestures sent.
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/session/session_fixture.h"

namespace tarven::test {

// A short message as (channel, number, value); for notes the value is the velocity.
using Short = std::tuple<int, int, int>;

// A frame sent with sendSysEx.
struct Sx {
    int command, a, b, c;
    sysex::Bytes payload;
    bool operator==(const Sx&) const = default;
};

inline void PrintTo(const Sx& s, std::ostream* os) {
    *os << "cmd 0x" << std::hex << s.command << std::dec << " (" << s.a << "," << s.b << "," << s.c << ") {";
    for (auto b : s.payload) *os << int(b) << " ";
    *os << "}";
}

class GestureTest : public SessionTest {
protected:
    using json = nlohmann::json;

    void ready(const std::string& version = newFirmware, const PresetImage& image = sampleImage()) {
        handshake(version, image);
        ASSERT_TRUE(model.current.has_value());
        link.clearSent();
        host.logs.clear();
        changes = 0;
    }

    void gesture(const json& g) { session->handleGesture(g); }
    void gesture(const char* text) { session->handleGesture(json::parse(text)); }

    std::vector<Short> shorts(Sent::Kind kind = Sent::Kind::ControlChange) const {
        std::vector<Short> out;
        for (const auto& s : link.sent)
            if (s.kind == kind) out.emplace_back(s.channel, s.number, s.value);
        return out;
    }

    std::vector<Sx> frames(int command = -1) const {
        std::vector<Sx> out;
        for (const auto& s : link.sent)
            if (s.kind == Sent::Kind::SysEx && (command < 0 || s.command == command))
                out.push_back({s.command, s.a, s.b, s.c, s.payload});
        return out;
    }

    std::string lastLog() const { return host.logs.empty() ? std::string() : host.logs.back(); }
};

} // namespace tarven::test
