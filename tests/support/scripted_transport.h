#pragma once
// A Transport for session tests: it records everything sent to it and answers by rule, each answer
// delivered later through the Host's timers (never inside the send), and only while connected.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/host.h"
#include "device/transport.h"
#include "model/sysex.h"

namespace tarven::test {

struct Sent {
    enum class Kind { SysEx, Paced, ControlChange, ProgramChange, Note, PitchBend, Raw, SystemReset };
    Kind kind = Kind::SysEx;
    std::uint8_t command = 0;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint8_t c = 0;
    sysex::Bytes payload;             // SysEx payload; Raw bytes
    std::vector<sysex::Bytes> chunks; // Paced payloads in order
    int channel = 0;                  // short messages
    int number = 0;                   // controller, note, program
    int value = 0;                    // value, velocity, bend
    int bankMsb = 0;
    int bankLsb = 0;
    bool on = false;
    double at = 0; // Host::now when sent
    int pace = 0;  // Transport pace when a paced transfer was handed over

    // Joined data of a paced transfer, as the receiver would assemble it.
    sysex::Bytes joined() const;
};

struct Reply {
    sysex::Frame frame;
    int delayMs = 4;
};
using Replies = std::vector<Reply>;
// Answers to one sent message; may keep state in its captures (counters, sequences).
using Rule = std::function<Replies(const Sent&)>;

class ScriptedTransport : public Transport {
public:
    explicit ScriptedTransport(Host& host) : host(host) {}
    ~ScriptedTransport() override;

    // Link state; both notify the listeners at once, as a transport that opens or loses its ports.
    void connect(const std::string& name = "TARVEN test");
    void disconnect();
    // Puts the link up without telling anyone (for sessions constructed on an open link).
    void setConnected(bool on, const std::string& name = "TARVEN test") {
        connected = on;
        port = on ? name : std::string();
    }

    // The rule for a sysex or paced command; an empty rule means silence.
    void on(std::uint8_t command, Rule rule) { rules[command] = std::move(rule); }
    void silence(std::uint8_t command) { rules.erase(command); }

    // Frames from the instrument: later through a Host timer (only while connected then), or now.
    void deliver(const sysex::Frame& frame, int delayMs);
    void deliver(const Replies& replies);
    void deliverNow(const sysex::Frame& frame) { notifySysEx(frame); }
    void controlChangeNow(int channel, int controller, int value) {
        notifyControlChange(channel, controller, value);
    }
    void programChangeNow(int channel, int program) { notifyProgramChange(channel, program); }

    // What went out.
    std::vector<Sent> sent;
    std::vector<const Sent*> sysex(std::uint8_t command) const;
    int count(std::uint8_t command) const;
    std::vector<std::uint8_t> commands() const; // sysex and paced commands in order
    void clearSent() { sent.clear(); }

    // Transport
    void rescan() override { ++rescans; }
    bool isConnected() override { return connected; }
    std::string portName() override { return port; }
    void sendControlChange(int channel, int controller, int value) override;
    void sendProgramChange(int channel, int bankMsb, int bankLsb, int program) override;
    void sendNote(int channel, int note, int velocity, bool on) override;
    void sendRaw(const unsigned char* data, int length) override;
    void sendPitchBend(int channel, int value) override;
    void sendSysEx(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                   const std::vector<std::uint8_t>& payload) override;
    void sendPaced(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                   const std::vector<std::vector<std::uint8_t>>& payloads) override;
    void sendSystemReset() override;

    int rescans = 0;

private:
    void record(Sent s);

    Host& host;
    bool connected = false;
    std::string port;
    std::map<std::uint8_t, Rule> rules;
    // Shared with pending deliveries, so a delivery after destruction does nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// Building blocks for rules and replies.
sysex::Frame frame(std::uint8_t command, sysex::Bytes payload = {}, std::uint8_t a = 0, std::uint8_t b = 0,
                   std::uint8_t c = 0);
sysex::Frame statusFrame(std::uint8_t command, std::uint8_t status);
sysex::Frame textFrame(std::uint8_t command, const std::string& text);
// A chunked transfer as the instrument sends it: chunk i after firstMs + stepMs * i.
Replies chunked(std::uint8_t command, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                const sysex::Bytes& data, int firstMs = 6, int stepMs = 3);
// The same replies every time.
Rule always(Replies replies);
// The n-th sent message (0-based) gets sequence[n]; once the list is used up, the last entry repeats.
Rule inTurn(std::vector<Replies> sequence);

} // namespace tarven::test
