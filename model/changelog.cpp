/*
 * Builds the JSON for the change log view, taking each fetched text if there is one and the
 * built-in text otherwise.
 */
#include "model/changelog.h"

#include <string>

#include <nlohmann/json.hpp>

#include "model/model.h"

namespace tarven {

nlohmann::json Model::changelogsJson() const {
    nlohmann::json versions = nlohmann::json::array();
    for (const auto& entry : firmwareUpdate.list)
        versions.push_back({{"version", entry.version}, {"beta", entry.beta}});

    // An empty fetched text counts as not fetched. The flag and the text chosen below share this
    // test, so they cannot disagree.
    const bool firmwareShipped = firmwareUpdate.firmwareChangelog.empty();
    nlohmann::json out = nlohmann::json::object();
    // The view is copied into a string because both branches need a common type.
    out["configurator"] =
        firmwareUpdate.appChangelog.empty() ? std::string(appChangelog()) : firmwareUpdate.appChangelog;
    out["firmware"] = firmwareShipped ? std::string(firmwareChangelog()) : firmwareUpdate.firmwareChangelog;
    out["firmwareShipped"] = firmwareShipped;
    out["shippedList"] = std::string(shippedFirmwareList());
    out["versions"] = std::move(versions);
    out["firmwareError"] = firmwareUpdate.changelogError;
    return out;
}

} // namespace tarven
