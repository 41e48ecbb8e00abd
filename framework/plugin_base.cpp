/*
 * Stores a plug-in's parameters, saves and restores them together with the plug-in's own data, and
 * passes parameter changes on to the plug-in and the host. A saved state is a magic, a version and
 * a count of 32 bits each, that many 64-bit values, then whatever SaveState appended.
 * UnserializeState reads in the same order but sets the parameters last, once nothing can be
 * refused any more. Changes from the editor, the host and a restore all end in OnParamChange, told
 * apart by their source.
 */
#include "framework/plugin_base.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

namespace iplug {

IPluginBase::IPluginBase(const Config& c) : config(c) {
    // A negative count gives no parameters and a huge one stops at 65536. The list is filled only
    // here, so pointers from GetParam stay valid as long as the plug-in does.
    const int n = std::clamp(c.nParams, 0, 1 << 16);
    params.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) params.push_back(std::make_unique<IParam>());
}

IParam* IPluginBase::GetParam(int index) {
    return index >= 0 && index < NParams() ? params[static_cast<std::size_t>(index)].get() : nullptr;
}

const IParam* IPluginBase::GetParam(int index) const {
    return index >= 0 && index < NParams() ? params[static_cast<std::size_t>(index)].get() : nullptr;
}

bool IPluginBase::SaveState(IByteChunk&) {
    return true;
}

// Returning startPos means success with nothing read, which matches a SaveState that writes
// nothing.
int IPluginBase::RestoreState(const IByteChunk&, int startPos) {
    return startPos;
}

bool IPluginBase::SerializeState(IByteChunk& chunk) {
    const int start = chunk.Size();
    bool ok = chunk.PutU32(kStateMagic) >= 0 && chunk.PutU32(kStateVersion) >= 0 &&
              chunk.PutU32(static_cast<std::uint32_t>(NParams())) >= 0;
    // Plain values are stored, not normalized ones, so a parameter whose range has since changed
    // keeps its value, clamped by Set.
    for (int i = 0; ok && i < NParams(); ++i) ok = chunk.PutF64(GetParam(i)->Value()) >= 0;
    ok = ok && SaveState(chunk);
    // A failed save leaves the chunk as it was, rather than a header without its data.
    if (!ok) chunk.Resize(start);
    return ok;
}

int IPluginBase::UnserializeState(const IByteChunk& chunk, int startPos) {
    std::uint32_t magic = 0, version = 0, count = 0;
    int pos = chunk.GetU32(magic, startPos);
    if (pos >= 0) pos = chunk.GetU32(version, pos);
    if (pos >= 0) pos = chunk.GetU32(count, pos);
    if (pos < 0 || magic != kStateMagic || version != kStateVersion) return -1;
    // The count is checked against what the chunk holds before anything is read or set.
    if (count > static_cast<std::uint32_t>((chunk.Size() - pos) / 8)) return -1;
    // With 20 bytes left the division above allows 2 values, so a damaged count can neither force
    // a huge allocation nor make these reads run short.
    std::vector<double> values(count);
    for (auto& v : values) pos = chunk.GetF64(v, pos);
    // The plug-in's part first: a state it refuses changes no parameter either.
    const int end = RestoreState(chunk, pos);
    if (end < 0) return -1;
    if (!config.restoreParamsFromState) return end;
    // A state of a build with other parameters sets those both know.
    const int n = std::min(NParams(), static_cast<int>(count));
    for (int i = 0; i < n; ++i) {
        // Set would clamp an infinity to an end of the range; skipping it keeps the current value
        // and reports no change.
        if (!std::isfinite(values[static_cast<std::size_t>(i)])) continue;
        GetParam(i)->Set(values[static_cast<std::size_t>(i)]);
        OnParamRestored(i);
    }
    return end;
}

IPlugAPIBase::IPlugAPIBase(const InstanceInfo& info, const Config& config)
    : IPluginBase(config), instanceInfo(info) {}

void IPlugAPIBase::OnParamChange(int, EParamSource, int) {}

bool IPlugAPIBase::SetParameterValue(int index, double normalized) {
    IParam* p = GetParam(index);
    if (!p) return false;
    p->SetNormalized(normalized);
    OnParamChange(index, kUI, -1);
    // The value is read back, so the host hears what was really stored after clamping or rounding,
    // including any change OnParamChange made to it.
    InformHostOfParamChange(index, p->GetNormalized());
    return true;
}

bool IPlugAPIBase::SetParameterFromHost(int index, double normalized, int sampleOffset) {
    IParam* p = GetParam(index);
    if (!p) return false;
    p->SetNormalized(normalized);
    // The host is not informed here, since it would get its own change back.
    OnParamChange(index, kHost, sampleOffset);
    return true;
}

void IPlugAPIBase::SetHost(const std::string& productName, int version) {
    hostProductName = productName;
    hostShortName = HostShortName(productName);
    hostVersion = version;
    // Comes last because the hook may read the names and version set above.
    OnHostKnown();
}

namespace {

struct HostNameRow {
    const char* needle; // lower case, found anywhere in the product name
    const char* shortName;
};

// Earlier rows win: products that carry another's name in theirs come first.
constexpr HostNameRow hostNames[] = {
    {"mixbus", "mixbus"},        {"ardour", "ardour"},       {"bitwig", "bitwig"},
    {"reaper", "reaper"},        {"qtractor", "qtractor"},   {"carla", "carla"},
    {"renoise", "renoise"},      {"zrythm", "zrythm"},       {"lmms", "lmms"},
    {"waveform", "waveform"},    {"tracktion", "waveform"},  {"cubase", "cubase"},
    {"nuendo", "nuendo"},        {"ableton", "live"},        {"fl studio", "fl"},
    {"studio one", "studioone"}, {"reason", "reason"},       {"audacity", "audacity"},
    {"mulab", "mulab"},          {"musescore", "musescore"},
};

} // namespace

std::string HostShortName(const std::string& productName) {
    std::string lower = productName;
    // The cast matters: tolower is undefined for negative values, which bytes of non-ASCII names
    // can be. "Ableton Live" becomes "ableton live" and gives "live".
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& row : hostNames) {
        if (lower.find(row.needle) != std::string::npos) return row.shortName;
    }
    return "Unknown";
}

} // namespace iplug
