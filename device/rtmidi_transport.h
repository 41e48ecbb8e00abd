#pragma once
// The transport over the instrument's two USB-MIDI ports, on RtMidi.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/host.h"
#include "device/transport.h"

class RtMidi;
class RtMidiIn;
class RtMidiOut;

namespace tarven {

// Client name of every MIDI object we create; our own ports carry it (JACK may add "-NN").
inline constexpr const char* midiClientName = "TARVEN Configurator";
// Forces the MIDI API ("alsa" or "jack"); otherwise ALSA is tried first, then JACK.
inline constexpr const char* midiApiVariable = "TARVEN_MIDI_API";

// Index of the first port whose name holds "tarven" in any case and that is not one of our own,
// or -1.
int pickInstrumentPort(const std::vector<std::string>& names);
// Whether a listed port belongs to a client named like ours.
bool isOwnPort(const std::string& name);

class RtMidiTransport : public Transport {
public:
    // Where the MIDI libraries' complaints go, each text once in the process's life; may be empty.
    using Log = std::function<void(const std::string& message)>;

    explicit RtMidiTransport(Poster poster, Log log = {});
    ~RtMidiTransport() override;
    RtMidiTransport(const RtMidiTransport&) = delete;
    RtMidiTransport& operator=(const RtMidiTransport&) = delete;

    void rescan() override;
    bool isConnected() override { return connected; }
    std::string portName() override { return connectedPort; }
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

    // Received messages held for the UI thread are capped at this many bytes; more are dropped.
    static constexpr std::size_t inboxLimit = 16u << 20;

protected:
    // Opens the named ports (as the probes listed them) on fresh port objects and installs them.
    // False when the library failed in any way, by throwing or only through its error callback;
    // the caller then closes whatever was opened. Virtual so that tests can make an open fail.
    virtual bool openPorts(const std::string& inName, const std::string& outName);

private:
    friend struct RtMidiTransportAccess;

    // The probes of the first API whose MIDI system is there; none while no system is.
    void createProbes();
    int findPort(RtMidi& probe, std::atomic<bool>& error, std::string& name);
    void closePorts();
    void received(const std::vector<unsigned char>& message);
    void drainInbox();
    void sendBytes(const std::vector<std::uint8_t>& bytes);
    void senderLoop();
    static void onInput(double stamp, std::vector<unsigned char>* message, void* self);

    Poster poster;
    Log log;
    // The API the probes were created with; every port object uses it too.
    int api = 0;
    // Raised by the error callback of the object of the same name; RtMidi reports there instead
    // of throwing once a callback is installed. Declared before the port objects, so they outlive them.
    std::atomic<bool> inProbeError{false};
    std::atomic<bool> inputError{false};
    std::atomic<bool> outProbeError{false};
    std::atomic<bool> outputError{false};
    std::unique_ptr<RtMidiIn> inProbe;
    std::unique_ptr<RtMidiIn> input;
    std::unique_ptr<RtMidiOut> outProbe;
    std::unique_ptr<RtMidiOut> output;
    bool connected = false;
    std::string connectedPort;
    std::mutex outputLock;
    std::mutex inboxLock;
    std::vector<std::vector<unsigned char>> inbox;
    std::size_t inboxBytes = 0;
    std::shared_ptr<bool> alive;
    std::mutex paceLock;
    std::condition_variable paceSignal;
    std::deque<std::vector<std::uint8_t>> pending;
    bool stop = false;
    std::thread sender;
};

} // namespace tarven
