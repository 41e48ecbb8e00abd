/*
 * Sets up the model and answers parameter reads per voice group. Reads go through lookups that
 * yield null for a group the image lacks, and then use a fallback value instead of failing.
 * Ordinary reads use the current image, stored ones try the reference first.
 */
#include "model/model.h"

namespace tarven {

int clamp(int lo, int hi, int v) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

Model::Model() : uiSelected{0} {
    // 0 is a valid source and destination, so the arrays must not start zeroed.
    channelModSource.fill(-1);
    channelModDest.fill(-1);
}

VoiceGroup* Model::currentGroup(int group) {
    // An image may carry more groups than the instrument has; the per-group arrays hold six.
    if (!current || group < 0 || group >= 6 || static_cast<std::size_t>(group) >= current->groups.size())
        return nullptr;
    return &current->groups[static_cast<std::size_t>(group)];
}

const VoiceGroup* Model::currentGroup(int group) const {
    return const_cast<Model*>(this)->currentGroup(group);
}

namespace {

int defaultOf(const ParamDescriptor& row) {
    return row.defaultValue == -1 ? 0 : row.defaultValue;
}

const VoiceGroup* groupOf(const std::optional<PresetImage>& image, int group) {
    if (!image || group < 0 || group >= 6 || static_cast<std::size_t>(group) >= image->groups.size())
        return nullptr;
    return &image->groups[static_cast<std::size_t>(group)];
}

} // namespace

int Model::paramValue(int group, const ParamDescriptor& row) const {
    if (const VoiceGroup* g = currentGroup(group)) return tarven::paramValue(*g, row);
    return defaultOf(row);
}

float Model::paramFloat(int group, const ParamDescriptor& row) const {
    const VoiceGroup* g = currentGroup(group);
    if (!g) return 0.5f;
    const ParamKind kind = resolveParam(row).kind;
    // Only these two kinds are read as floats; the others give their integer value converted.
    if (kind == ParamKind::SoundParam || kind == ParamKind::VoiceField) return tarven::paramFloat(*g, row);
    return static_cast<float>(paramValue(group, row));
}

int Model::storedParamValue(int group, const ParamDescriptor& row) const {
    // A reference that lacks this group falls through to current, just as a missing reference
    // does.
    if (const VoiceGroup* g = groupOf(reference, group)) return tarven::paramValue(*g, row);
    if (const VoiceGroup* g = groupOf(current, group)) return tarven::paramValue(*g, row);
    return defaultOf(row);
}

} // namespace tarven
