/*
 * Holds the audio side's channel layout and connection flags, and hands each block to the plug-in.
 * The constructor sizes the flag and pointer lists once from the channel text. A wrapper then
 * marks channels connected or not, and ProcessBuffers turns those flags into null pointers before
 * it calls ProcessAudio.
 */
#include "framework/processor.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace iplug {

bool ParseChannelIO(const std::string& text, int& inputs, int& outputs) {
    std::istringstream in(text);
    std::string first;
    if (!(in >> first)) return false;
    const auto dash = first.find('-');
    // Both sides need at least one digit: "-2" and "2-" are refused. Nothing is written to the
    // results until every check has passed.
    if (dash == std::string::npos || dash == 0 || dash + 1 >= first.size()) return false;
    const std::string a = first.substr(0, dash), b = first.substr(dash + 1);
    // At most three digits, all decimal, so stoi can neither throw nor overflow.
    if (a.size() > 3 || b.size() > 3 || a.find_first_not_of("0123456789") != std::string::npos ||
        b.find_first_not_of("0123456789") != std::string::npos)
        return false;
    inputs = std::stoi(a);
    outputs = std::stoi(b);
    return true;
}

IPlugProcessor::IPlugProcessor(const Config& config) : latency(config.latency) {
    if (!ParseChannelIO(config.channelIOStr, nIn, nOut)) nIn = nOut = 0;
    inConnected.assign(static_cast<std::size_t>(nIn), 1);
    outConnected.assign(static_cast<std::size_t>(nOut), 1);
    inPointers.resize(static_cast<std::size_t>(nIn));
    outPointers.resize(static_cast<std::size_t>(nOut));
}

void IPlugProcessor::ProcessAudio(double**, double** outputs, int nFrames) {
    if (!outputs || nFrames <= 0) return;
    for (int c = 0; c < nOut; ++c)
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(double) * static_cast<std::size_t>(nFrames));
}

void IPlugProcessor::ProcessHostMidi(const IMidiMsg&) {}

bool IPlugProcessor::IsChannelConnected(ERoute route, int channel) const {
    const auto& v = route == kInput ? inConnected : outConnected;
    return channel >= 0 && channel < static_cast<int>(v.size()) && v[static_cast<std::size_t>(channel)];
}

void IPlugProcessor::SetChannelConnections(ERoute route, int first, int count, bool connected) {
    auto& v = route == kInput ? inConnected : outConnected;
    const int n = static_cast<int>(v.size());
    // The range is cut to the channels that exist: first -1 with count 3 reaches channels 0 and 1.
    for (int c = std::max(first, 0); c < n && c < first + count; ++c)
        v[static_cast<std::size_t>(c)] = connected ? 1 : 0;
}

void IPlugProcessor::ProcessBuffers(double** inputs, double** outputs, int nFrames) {
    // The pointer lists keep their size from the constructor, so filling them allocates nothing
    // during a block.
    for (int c = 0; c < nIn; ++c)
        inPointers[static_cast<std::size_t>(c)] =
            inputs && IsChannelConnected(kInput, c) ? inputs[c] : nullptr;
    for (int c = 0; c < nOut; ++c)
        outPointers[static_cast<std::size_t>(c)] =
            outputs && IsChannelConnected(kOutput, c) ? outputs[c] : nullptr;
    ProcessAudio(inPointers.data(), outPointers.data(), std::max(nFrames, 0));
}

} // namespace iplug
