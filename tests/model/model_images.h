#pragma once
// Small images for the model's tests: n voice groups, group i numbered i and playing voice i.
#include "model/preset_image.h"

namespace tarven::testing {

inline PresetImage imageWithGroups(int n) {
    PresetImage image;
    for (int i = 0; i < n; ++i) {
        VoiceGroup g;
        g.header[0] = static_cast<std::uint8_t>(i);
        g.voices = {static_cast<std::uint8_t>(i)};
        image.groups.push_back(g);
    }
    return image;
}

} // namespace tarven::testing
