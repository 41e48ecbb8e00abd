#pragma once
// The audio side of a plug-in: channels, the block's time information, audio and host MIDI.
// Everything here runs on the host's audio thread unless said otherwise.
#include <string>
#include <vector>

#include "framework/config.h"
#include "framework/midi.h"

namespace iplug {

enum ERoute { kInput = 0, kOutput = 1 };

class IPlugProcessor {
public:
    explicit IPlugProcessor(const Config& config);
    virtual ~IPlugProcessor() = default;

    // Fills every output channel for nFrames samples; a channel the host did not connect is null.
    // Silence unless overridden.
    virtual void ProcessAudio(double** inputs, double** outputs, int nFrames);
    // A MIDI message from the host (or the standalone's MIDI input device).
    virtual void ProcessHostMidi(const IMidiMsg& msg);

    int NInChannels() const { return nIn; }
    int NOutChannels() const { return nOut; }
    bool IsChannelConnected(ERoute route, int channel) const;
    const ITimeInfo& GetTimeInfo() const { return timeInfo; }
    double GetSampleRate() const { return sampleRate; }
    int GetBlockSize() const { return blockSize; }
    int GetLatency() const { return latency; }

    // For wrappers.
    void SetChannelConnections(ERoute route, int first, int count, bool connected);
    void SetTimeInfo(const ITimeInfo& info) { timeInfo = info; }
    void SetSampleRate(double rate) { sampleRate = rate; }
    void SetBlockSize(int size) { blockSize = size; }
    // Runs ProcessAudio with the channels the host did not connect given as null.
    void ProcessBuffers(double** inputs, double** outputs, int nFrames);

private:
    int nIn = 0;
    int nOut = 0;
    int latency = 0;
    std::vector<char> inConnected;
    std::vector<char> outConnected;
    std::vector<double*> inPointers;
    std::vector<double*> outPointers;
    ITimeInfo timeInfo;
    double sampleRate = 44100.0;
    int blockSize = 512;
};

// Inputs and outputs of the first configuration in a channel I/O text such as "0-2" or "2-2 1-1";
// false when it cannot be read.
bool ParseChannelIO(const std::string& text, int& inputs, int& outputs);

} // namespace iplug
