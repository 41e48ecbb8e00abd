/*
 * Records outgoing messages and plays back canned answers. The send methods fill in a Sent and
 * pass it to record(), which stamps it with host time, stores it and, for sysex and paced kinds,
 * runs the rule filed under the command. The frames a rule returns go through deliver(), so they
 * reach listeners from a Host timer after the send has returned. The query methods read the same
 * sent list, which stays in sending order.
 */
#include "tests/support/scripted_transport.h"

#include <memory>
#include <utility>

namespace tarven::test {

// Yields empty bytes when the chunks don't form a complete transfer, so a partial one can't pass
// for real data.
sysex::Bytes Sent::joined() const {
    sysex::Assembler as;
    for (const auto& chunk : chunks) as.add(sysex::Frame{command, a, b, c, chunk});
    return as.complete() ? as.join() : sysex::Bytes{};
}

ScriptedTransport::~ScriptedTransport() {
    *alive = false;
}

// State is set before the notice, so a listener that asks isConnected() or portName() in its
// callback sees the new link.
void ScriptedTransport::connect(const std::string& name) {
    setConnected(true, name);
    notifyConnectionChanged(true, name);
}

void ScriptedTransport::disconnect() {
    setConnected(false);
    notifyConnectionChanged(false, "");
}

// The link is checked when the timer fires, not when it is set: a frame due after disconnect() is
// dropped. The weak token is tested before any member is touched, since the timer may outlive this
// object.
void ScriptedTransport::deliver(const sysex::Frame& f, int delayMs) {
    std::weak_ptr<bool> token = alive;
    host.setTimeout(delayMs, [this, token, f] {
        auto live = token.lock();
        if (!live || !*live || !connected) return;
        notifySysEx(f);
    });
}

void ScriptedTransport::deliver(const Replies& replies) {
    for (const auto& r : replies) deliver(r.frame, r.delayMs);
}

// The pointers lead into sent, so another send or clearSent() can leave them dangling; use them
// before either.
std::vector<const Sent*> ScriptedTransport::sysex(std::uint8_t command) const {
    std::vector<const Sent*> out;
    for (const auto& s : sent)
        if ((s.kind == Sent::Kind::SysEx || s.kind == Sent::Kind::Paced) && s.command == command)
            out.push_back(&s);
    return out;
}

int ScriptedTransport::count(std::uint8_t command) const {
    return static_cast<int>(sysex(command).size());
}

std::vector<std::uint8_t> ScriptedTransport::commands() const {
    std::vector<std::uint8_t> out;
    for (const auto& s : sent)
        if (s.kind == Sent::Kind::SysEx || s.kind == Sent::Kind::Paced) out.push_back(s.command);
    return out;
}

void ScriptedTransport::record(Sent s) {
    s.at = host.now();
    sent.push_back(s);
    if (s.kind != Sent::Kind::SysEx && s.kind != Sent::Kind::Paced) return;
    auto it = rules.find(s.command);
    if (it == rules.end() || !it->second) return;
    // Copy first: a rule may replace itself.
    Rule rule = it->second;
    // Runs after the message is stored, so the rule can already find it in sent.
    deliver(rule(s));
}

void ScriptedTransport::sendControlChange(int channel, int controller, int value) {
    Sent s;
    s.kind = Sent::Kind::ControlChange;
    s.channel = channel;
    s.number = controller;
    s.value = value;
    record(std::move(s));
}

void ScriptedTransport::sendProgramChange(int channel, int bankMsb, int bankLsb, int program) {
    Sent s;
    s.kind = Sent::Kind::ProgramChange;
    s.channel = channel;
    s.bankMsb = bankMsb;
    s.bankLsb = bankLsb;
    s.number = program;
    record(std::move(s));
}

void ScriptedTransport::sendNote(int channel, int note, int velocity, bool on) {
    Sent s;
    s.kind = Sent::Kind::Note;
    s.channel = channel;
    s.number = note;
    s.value = velocity;
    s.on = on;
    record(std::move(s));
}

void ScriptedTransport::sendRaw(const unsigned char* data, int length) {
    Sent s;
    s.kind = Sent::Kind::Raw;
    // Null data or a length of zero or less is still recorded, with an empty payload.
    if (data && length > 0) s.payload.assign(data, data + length);
    record(std::move(s));
}

void ScriptedTransport::sendPitchBend(int channel, int value) {
    Sent s;
    s.kind = Sent::Kind::PitchBend;
    s.channel = channel;
    s.value = value;
    record(std::move(s));
}

void ScriptedTransport::sendSysEx(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                                  const std::vector<std::uint8_t>& payload) {
    Sent s;
    s.kind = Sent::Kind::SysEx;
    s.command = command;
    s.a = a;
    s.b = b;
    s.c = c;
    s.payload = payload;
    record(std::move(s));
}

// The whole transfer becomes one Sent, so its rule runs once, not once per chunk.
void ScriptedTransport::sendPaced(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                                  const std::vector<std::vector<std::uint8_t>>& payloads) {
    Sent s;
    s.kind = Sent::Kind::Paced;
    s.command = command;
    s.a = a;
    s.b = b;
    s.c = c;
    s.chunks = payloads;
    s.pace = pace.load();
    record(std::move(s));
}

void ScriptedTransport::sendSystemReset() {
    Sent s;
    s.kind = Sent::Kind::SystemReset;
    record(std::move(s));
}

sysex::Frame frame(std::uint8_t command, sysex::Bytes payload, std::uint8_t a, std::uint8_t b,
                   std::uint8_t c) {
    return sysex::Frame{command, a, b, c, std::move(payload)};
}

sysex::Frame statusFrame(std::uint8_t command, std::uint8_t status) {
    return frame(command, {status});
}

sysex::Frame textFrame(std::uint8_t command, const std::string& text) {
    return frame(command, sysex::Bytes(text.begin(), text.end()));
}

// With the default timing, three chunks arrive at 6, 9 and 12 ms.
Replies chunked(std::uint8_t command, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                const sysex::Bytes& data, int firstMs, int stepMs) {
    Replies out;
    const auto chunks = sysex::split(data);
    for (std::size_t i = 0; i < chunks.size(); ++i)
        out.push_back(
            Reply{sysex::Frame{command, a, b, c, chunks[i]}, firstMs + stepMs * static_cast<int>(i)});
    return out;
}

Rule always(Replies replies) {
    return [replies = std::move(replies)](const Sent&) { return replies; };
}

Rule inTurn(std::vector<Replies> sequence) {
    // The counter is shared because record() calls a copy of the rule; a counter held by value
    // would restart at 0 on each send. With two entries, three sends get entries 0, 1 and 1.
    auto n = std::make_shared<std::size_t>(0);
    return [sequence = std::move(sequence), n](const Sent&) -> Replies {
        if (sequence.empty()) return {};
        const std::size_t i = *n < sequence.size() ? *n : sequence.size() - 1;
        ++*n;
        return sequence[i];
    };
}

} // namespace tarven::test
