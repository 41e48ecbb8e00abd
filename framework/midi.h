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
