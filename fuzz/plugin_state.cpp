// Arbitrary text as the host's stored plug-in state, into a new model and into a synced one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/model.h"

using namespace tarven;

namespace {

void check(const Model& model, bool roundTrip) {
    if (model.uiSelected.empty()) __builtin_trap();
    for (int g : model.uiSelected)
        if (g < 0 || g > 5) __builtin_trap();
    if (model.projectPending && !model.project) __builtin_trap();

    if (!roundTrip) return;
    // What is saved loads back to the same selection and forwarding.
    Model again;
    again.loadState(model.saveState());
    if (again.uiSelected != model.uiSelected || again.hostMidiIn != model.hostMidiIn) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    Model fresh;
    fresh.loadState(text);
    check(fresh, true);

    static const PresetImage onDevice = [] {
        PresetImage image;
        image.name = "On device";
        image.groups.resize(2);
        return image;
    }();
    Model synced;
    synced.applyPresetImage(onDevice);
    synced.loadState(text);
    check(synced, false);
    return 0;
}
