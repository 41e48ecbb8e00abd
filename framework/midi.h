#pragma once
// A short MIDI message as hosts pass it, and what a host says about its transport for one block.
#include <cstdint>

namespace iplug {

struct IMidiMsg {
    int offset = 0; // samples into the block
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;

    IMidiMsg() = default;
    IMidiMsg(int sampleOffset, std::uint8_t s, std::uint8_t d1, std::uint8_t d2)
        : offset(sampleOffset), status(s), data1(d1), data2(d2) {}

    // The upper four bits of the status byte (0x8 note off .. 0xE pitch bend, 0xF system).
    int StatusMsg() const { return status >> 4; }
    // Bytes of the message, status included: program change, channel pressure, time code quarter
    // frame and song select 2; song position and the other channel messages 3; tune request, the
    // undefined system bytes and real time 1. 0 for a data byte and for the two ends of system
    // exclusive, which never travel as a short message.
    int Length() const {
        if (status < 0x80) return 0;
        if (status < 0xF0) return StatusMsg() == 0xC || StatusMsg() == 0xD ? 2 : 3;
        switch (status) {
        case 0xF0:
        case 0xF7:
            return 0;
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        default:
            return 1;
        }
    }
    int Channel() const { return status & 0x0F; }
    void Clear() { *this = IMidiMsg(); }
};

struct ITimeInfo {
    double tempo = 120.0; // beats per minute
    double samplePos = 0;
    double ppqPos = 0;
    int numerator = 4;
    int denominator = 4;
    bool transportIsRunning = false;
    bool transportLoopEnabled = false;
};

} // namespace iplug
