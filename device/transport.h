/*
 * Separates the program from the way messages reach the instrument: commands go out through the
 * virtual calls, and what comes in reaches the registered listeners. An implementation reports
 * input through the protected notify methods, which call the listeners in the order of the list.
 * `pace` is atomic because other threads read it, but the listener list has no lock, so changing
 * it and dispatching over it must not happen at the same time on different threads.
 */
#pragma once
// The one link to the instrument as a MIDI device.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "model/sysex.h"

namespace tarven {

struct Transport {
    struct Listener {
        virtual ~Listener() = default;
        virtual void connectionChanged(bool connected, const std::string& portName) = 0;
        virtual void controlChangeReceived(int channel, int controller, int value) = 0;
        virtual void programChangeReceived(int channel, int program) = 0;
        // The reference may end with the call; a listener that needs the frame later must copy it.
        virtual void sysExReceived(const sysex::Frame& frame) = 0;
    };

    // Gap after each paced frame, milliseconds; read by sender threads.
    std::atomic<std::int32_t> pace{10};
    // Not owned; listeners add and remove themselves.
    std::vector<Listener*> listeners;

    virtual ~Transport() = default;
    virtual void rescan() = 0;
    virtual bool isConnected() = 0;
    virtual std::string portName() = 0;
    virtual void sendControlChange(int channel, int controller, int value) = 0;
    virtual void sendProgramChange(int channel, int bankMsb, int bankLsb, int program) = 0;
    virtual void sendNote(int channel, int note, int velocity, bool on) = 0;
    virtual void sendRaw(const unsigned char* data, int length) = 0;
    virtual void sendPitchBend(int channel, int value) = 0;
    virtual void sendSysEx(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                           const std::vector<std::uint8_t>& payload) = 0;
    // Keeps the gap at 1 ms or more: 0 and negative values become 1, while 2 and above are stored
    // as given.
    virtual void setPace(int ms) { pace.store(ms < 2 ? 1 : ms); }
    virtual void sendPaced(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                           const std::vector<std::vector<std::uint8_t>>& payloads) = 0;
    virtual void sendSystemReset() = 0;

protected:
    // Dispatch over a copy, so a listener may register or unregister others during the call.
    void notifyConnectionChanged(bool connected, const std::string& name) {
        // The copy holds bare pointers. A listener unregistered during the round may still be
        // called in it, so it must stay alive until the round ends.
        const auto copy = listeners;
        for (Listener* l : copy) l->connectionChanged(connected, name);
    }
    void notifyControlChange(int channel, int controller, int value) {
        const auto copy = listeners;
        for (Listener* l : copy) l->controlChangeReceived(channel, controller, value);
    }
    void notifyProgramChange(int channel, int program) {
        const auto copy = listeners;
        for (Listener* l : copy) l->programChangeReceived(channel, program);
    }
    void notifySysEx(const sysex::Frame& frame) {
        const auto copy = listeners;
        for (Listener* l : copy) l->sysExReceived(frame);
    }
};

} // namespace tarven
