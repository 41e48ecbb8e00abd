// The update server's catalogue and firmware file names from arbitrary bytes: nothing may crash, a
// rejected catalogue leaves an empty list, and an accepted one is sorted newest first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "session/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool beta : {false, true}) {
        std::vector<tarven::FirmwareListEntry> list{{"1.0.0", "stale.bin", false}};
        const bool ok = tarven::parseFirmwareList(text, beta, list);
        if (!ok && !list.empty()) std::abort();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].file.empty() || (list[i].beta && !beta)) std::abort();
            if (i > 0 && tarven::compareVersions(list[i], list[i - 1])) std::abort();
        }
    }
    (void)tarven::versionFromFileName(text);
    return 0;
}
