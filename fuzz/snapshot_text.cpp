// Arbitrary texts and numbers in a model: the directly written snapshot must be the document's dump.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "model/json_text.h"
#include "model/model.h"
#include "model/snapshot.h"

using namespace tarven;

namespace {

// Reads the input front to back; zeros once it runs out.
struct Input {
    const std::uint8_t* data;
    std::size_t size;

    // A short rest fills only the first bytes of the value and the others stay zero. Copying bytes
    // needs no alignment and lets every bit pattern through, so a double can also be a NaN or an
    // infinity.
    template <typename T> T number() {
        T value{};
        const std::size_t n = std::min(sizeof value, size);
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
    std::string text() {
        // std::min takes its arguments by reference, so it compares with the size left after the
        // length byte was read. A length byte of 200 asks for 200 % 24 = 8 bytes. The bytes need
        // not be valid UTF-8.
        const std::size_t n = std::min<std::size_t>(number<std::uint8_t>() % 24, size);
        std::string out(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return out;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    Model m;
    m.host = in.text();
    m.port = in.text();
    m.busy = in.text();
    m.admin.status = in.text();
    m.libraryStatus = in.text();
    m.firmwareUpdate.progress.text = in.text();
    // A braced list is evaluated left to right, so the input bytes map to the fields in a fixed
    // order.
    m.firmwareUpdate.list.push_back({in.text(), in.text(), (in.number<std::uint8_t>() & 1) != 0});
    m.tempo = in.number<double>();
    m.firmwareUpdate.progress.percent = in.number<float>();
    m.admin.advanced.catchupDelta = in.number<double>();
    m.admin.advanced.moveThreshold = in.number<double>();
    m.automationTarget = in.number<std::int32_t>();
    // The cast can give a number that no enumerator names; both writers must still agree on it.
    m.connection = static_cast<ConnectionState>(in.number<std::int32_t>());
    m.voiceBits[0] = in.number<std::int32_t>();
    if (in.number<std::uint8_t>() & 1)
        m.firmware = FirmwareVersion{in.number<std::int32_t>(), 2, 0, in.text()};
    if (in.number<std::uint8_t>() & 1) {
        PresetImage image;
        image.name = in.text();
        image.author = in.text();
        image.description = in.text();
        image.groups.resize(1);
        VoiceGroup& vg = image.groups[0];
        // Touches the first four sound parameters and, for modulation, only the pairs with equal
        // indices.
        for (int n = 0; n < 4; ++n) {
            vg.setSoundParam(n, in.number<float>());
            vg.setMod(n, n, in.number<float>(), in.number<float>(), (in.number<std::uint8_t>() & 1) != 0);
        }
        m.applyPresetImage(image);
    }
    // The comparison is byte for byte, so key order, number format and the treatment of invalid
    // text must match as well as the values.
    if (snapshotText(m) != jsonText(m.snapshotJson())) __builtin_trap();
    return 0;
}
