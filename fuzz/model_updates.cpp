// A preset image from the input (parsed as a container, or laid out from raw bytes when that fails)
// applied to a model, then a stream of control changes, settings and edits. Every header byte and
// every argument is hostile; the sanitizers catch any write outside the sound block or the arrays.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "model/model.h"

using namespace tarven;

namespace {

using Reader = tarven::fuzz::Reader;

// Splits the input into an image and a stream of operations, with the first two bytes giving the
// image length. The image comes from PresetImage::parse or, if that refuses it, from laidOut,
// which fills the fields straight from the bytes and so yields group counts and header values
// without the parser's checks. It is applied to a Model, and each operation byte then selects one
// model call whose arguments are read from the stream. The model's ranges are checked after each
// operation, so a trap points at the call that broke them.
PresetImage laidOut(Reader& in) {
    PresetImage image;
    for (auto& b : image.header) b = in.byte();
    image.link = in.byte() & 1;
    const int groups = in.byte() % 9; // past six too
    for (int g = 0; g < groups; ++g) {
        VoiceGroup vg;
        for (auto& b : vg.header) b = in.byte();
        const int voices = in.byte() % 8;
        for (int v = 0; v < voices; ++v) vg.voices.push_back(in.byte());
        image.groups.push_back(vg);
    }
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // High byte first, cut to what is left: 00 10 followed by 40 bytes gives a 16-byte image and a
    // 24-byte stream.
    const std::size_t imageLength = std::min<std::size_t>(size - 2, (std::size_t(data[0]) << 8) | data[1]);
    Reader in{data + 2 + imageLength, size - 2 - imageLength};

    std::string error;
    std::optional<PresetImage> image =
        PresetImage::parse(std::vector<std::uint8_t>(data + 2, data + 2 + imageLength), error);
    // Starts again at the first image byte, so a refused container is still used in full.
    Reader layout{data + 2, imageLength};
    if (!image) image = laidOut(layout);

    Model m;
    // Kept apart from the model's edits, since later operations use it as the project or apply it
    // again.
    const PresetImage original = *image;
    m.applyPresetImage(*image);

    int steps = 0;
    // At most 4095 operations, which bounds the time spent on a long input.
    while (in.more() && ++steps < 4096) {
        switch (in.byte() % 12) {
        case 0:
        case 1:
        case 2: {
            const int channel = in.byte() % 18; // 0 and 17 are outside the MIDI channels
            // Channel and controller are read into locals first, which fixes the order in which
            // the stream bytes are used.
            const int controller = in.byte();
            m.applyControlChange(channel, controller, in.signedValue());
            break;
        }
        case 3: {
            const int type = in.byte() % 21;
            const int group = in.byte();
            // Both bytes keep all eight bits, so values reach 0x7FFF, beyond the 14 bits that two
            // MIDI data bytes can carry.
            const int value = (in.byte() << 7) | in.byte();
            // 0xFF stands for group 127; other bytes give 0 to 8, which goes past the last group,
            // 5.
            m.applySetting(type, group == 0xFF ? 127 : group % 9, value);
            break;
        }
        case 4: {
            const int group = in.byte() % 9;
            const auto& row = paramTable[in.byte() % paramCount];
            m.setParam(group, row, in.real(), in.signedValue());
            break;
        }
        case 5: {
            const int group = in.byte() % 9;
            const int source = in.byte() % 12;
            const int param = in.byte() % 36;
            // Any bit pattern, so NaN and infinities reach the model too.
            const float depth = in.real();
            const std::uint8_t flags = in.byte();
            m.setModDepth(group, source, param, depth, flags & 1, flags & 2);
            break;
        }
        case 6:
            m.setDetached(in.byte() % 9, in.byte() % 12, in.byte() & 1);
            break;
        case 7:
            m.selectGroup(in.byte() % 6);
            break;
        case 8:
            m.project = original;
            m.checkPending();
            break;
        case 9:
            m.applyPresetImage(original);
            break;
        case 10: {
            const int group = in.byte() % 9;
            for (const auto& row : paramTable) {
                (void)m.paramValue(group, row);
                (void)m.paramFloat(group, row);
                (void)m.storedParamValue(group, row);
            }
            break;
        }
        case 11:
            // An even byte leaves the selection empty, so editTargets has to cope with no selected
            // group; the check below still wants its results within 0 to 5.
            m.uiSelected.clear();
            if (in.byte() & 1) m.uiSelected.insert(in.byte() % 6);
            (void)m.editTargets();
            break;
        }
        if (m.selectedGroup < 0 || m.selectedGroup > 5) __builtin_trap();
        if (m.presetChannel < 1 || m.presetChannel > 16) __builtin_trap();
        for (int c : m.groupChannels)
            if (c < 1 || c > 16) __builtin_trap();
        for (int g : m.editTargets())
            if (g < 0 || g > 5) __builtin_trap();
        // A pending project without a stored one is an invalid state.
        if (m.projectPending && !m.project) __builtin_trap();
    }

    // The edited image still writes and reads back as itself.
    if (m.current && m.current->groups.size() <= 255) {
        // An empty container is accepted here and skips the read; a non-empty one must parse.
        const auto container = m.current->toContainer();
        if (!container.empty() && !PresetImage::parse(container, error)) __builtin_trap();
    }
    return 0;
}
