// Feeds arbitrary files to the restore gesture of a session on the simulated instrument. Nothing may
// crash, a file that does not read as a backup must write nothing, and what a readable one writes
// must be exactly a preset or the settings it holds.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/simulated_transport.h"
#include "fuzz/fuzz_support.h"
#include "model/backup_archive.h"
#include "model/base64.h"
#include "model/model.h"
#include "model/preset_image.h"
#include "session/device_session.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using ClockHost = tarven::fuzz::ClockHost;

// The image the fuzzer's presets are compared against: a slot entry that decodes.
bool decodes(const Bytes& data) {
    std::string error;
    return data.size() < 64u * 1024 * 1024 &&
           tarven::PresetImage::decode(data.data(), static_cast<int>(data.size()), error).has_value();
}

std::string lowerBase(const std::string& name) {
    std::string base = name.substr(name.rfind('/') + 1);
    for (char& ch : base)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return base;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ClockHost host;
    tarven::Model model;
    tarven::SimulatedTransport sim(host);
    auto session = std::make_unique<tarven::DeviceSession>(model, sim, host, [] {});
    session->handleGesture({{"type", "manifest"}});
    sim.rescan();
    host.advance(2500);

    const auto slotsBefore = sim.slots;
    const auto imagesBefore = sim.slotImages;
    const auto settingsBefore = sim.settings;

    const Bytes file(data, data + size);
    session->handleGesture({{"type", "restore"}, {"data", tarven::base64Encode(file)}});
    for (int step = 0; step < 3000 && (!model.libraryTask.empty()); ++step) host.advance(100);
    host.advance(3000);

    std::string error;
    const auto entries = tarven::readBackupArchive(file, error);
    if (!entries) {
        if (sim.slotImages != imagesBefore || sim.settings != settingsBefore || sim.slots != slotsBefore)
            std::abort();
        return 0;
    }
    // Every slot that changed holds a preset of the file, as stored there.
    for (const auto& [slot, image] : sim.slotImages) {
        const auto before = imagesBefore.find(slot);
        if (before != imagesBefore.end() && before->second == image) continue;
        const std::string name = "preset_" + std::to_string(slot / 36) + "_" +
                                 std::to_string((slot / 6) % 6) + "_" + std::to_string(slot % 6) + ".bin";
        bool found = false;
        for (const auto& e : *entries)
            if (lowerBase(e.name) == name && e.data == image && decodes(e.data)) found = true;
        if (!found) std::abort();
    }
    if (sim.settings != settingsBefore) {
        bool found = false;
        for (const auto& e : *entries)
            if (lowerBase(e.name) == "global_settings.json" && e.data == sim.settings) found = true;
        if (!found) std::abort();
    }
    session.reset();
    return 0;
}
