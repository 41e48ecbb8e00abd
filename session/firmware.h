#pragma once
// The firmware catalogue of the update server, and version texts of firmware files.
#include <string>
#include <vector>

#include "model/model.h"

namespace tarven {

// Reads a catalogue into list, newest first: public versions, and beta ones when beta is set. False
// (and an empty list) when the text is not a JSON object.
bool parseFirmwareList(const std::string& text, bool beta, std::vector<FirmwareListEntry>& list);
// Sort order of the list: a before b when a's version is higher.
bool compareVersions(const FirmwareListEntry& a, const FirmwareListEntry& b);
// "2.0.1" for "brenwick_tarven_v2_0_1_2611101200.bin"; the name itself when it carries no version.
std::string versionFromFileName(const std::string& name);

} // namespace tarven
