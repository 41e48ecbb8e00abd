// The model's part of the plug-in state that a host stores with its project.
#include <climits>
#include <cmath>

#include <nlohmann/json.hpp>

#include "model/base64.h"
#include "model/json_limits.h"
#include "model/json_text.h"
#include "model/model.h"

namespace tarven {

namespace {
// The state is an object holding one array; anything nested deeper is not one of ours.
constexpr int stateDepthLimit = 8;
} // namespace

std::string Model::saveState() const {
    nlohmann::json state = nlohmann::json::object();
    state["stateVersion"] = 2;
    nlohmann::json selected = nlohmann::json::array();
    for (int g : uiSelected) selected.push_back(g);
    state["uiSelected"] = std::move(selected);
    state["hostMidiIn"] = hostMidiIn;
    // A restored project the instrument does not hold yet is saved again rather than the edit buffer,
    // so that saving twice keeps the project's sound.
    const PresetImage* image = projectPending && project ? &*project : current ? &*current : nullptr;
    if (image) {
        const std::vector<std::uint8_t> bytes = image->encode();
        if (!bytes.empty()) state["image"] = base64Encode(bytes);
    }
    return jsonText(state);
}

bool Model::loadState(const std::string& text) {
    std::optional<nlohmann::json> parsed;
    try {
        std::string error;
        parsed = parseBoundedJson(text, error, stateDepthLimit);
    } catch (const std::exception&) {
        return false; // out of memory while parsing: nothing changed
    }
    if (!parsed || !parsed->is_object()) return false;
    const nlohmann::json& state = *parsed;
    try {
        uiSelected.clear();
        const auto selected = state.find("uiSelected");
        if (selected != state.end() && selected->is_array()) {
            for (const auto& element : *selected) {
                if (!element.is_number()) continue;
                // Limited while still a double: a huge or negative number must not reach the int
                // conversion, where it would be undefined.
                const double value = std::trunc(std::fmin(5.0, std::fmax(0.0, element.get<double>())));
                uiSelected.insert(static_cast<int>(value));
            }
        }
        if (uiSelected.empty()) uiSelected.insert(0);

        const auto midiIn = state.find("hostMidiIn");
        hostMidiIn = midiIn != state.end() && midiIn->is_boolean() && midiIn->get<bool>();

        const auto imageText = state.find("image");
        if (imageText == state.end() || !imageText->is_string()) return true;
        const std::string& encoded = imageText->get_ref<const std::string&>();
        if (encoded.empty()) return true;
        const std::vector<std::uint8_t> bytes = base64Decode(encoded);
        if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return true;
        std::string error;
        auto image = PresetImage::decode(bytes.data(), static_cast<int>(bytes.size()), error);
        if (!image) return true;

        project = std::move(*image);
        if (synced && current) {
            projectPending = !current->sameSound(*project);
            if (!projectPending) project.reset(); // the instrument already holds this sound
        } else {
            // Show the project's sound at once; the next edit buffer read is compared against it.
            applyPresetImage(*project);
            synced = false;
        }
        return true;
    } catch (const std::exception&) {
        // Only allocation can fail here; the state then stays as far as it was applied.
        return true;
    }
}

} // namespace tarven
