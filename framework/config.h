#pragma once
// What a plug-in is built with, and the small vocabulary every part of the framework shares.
#include <cstdint>
#include <string>

namespace iplug {

// Which wrapper a plug-in object runs in.
enum EAPI { kAPIAPP = 0, kAPIVST3 = 1, kAPICLAP = 2, kAPITest = 3 };

// Who changed a parameter; OnParamChange receives one of these.
enum EParamSource { kUnknown = 0, kHost = 1, kUI = 2, kPresetRecall = 3, kReset = 4 };

// Plug-in type codes.
enum EPlugType { kEffect = 0, kInstrument = 1, kMIDIEffect = 2 };

// Four characters as one big-endian number, as plug-in ids are usually given.
constexpr std::uint32_t FourCC(const char (&text)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

struct Config {
    int nParams = 0;
    int nPresets = 0;
    std::string channelIOStr = "0-2"; // inputs "-" outputs
    std::string pluginName;
    std::string productName;
    std::string mfrName;
    int vendorVersion = 0; // 0xMMMMmmbb: major, minor, bug fix
    std::uint32_t uniqueID = 0;
    std::uint32_t mfrID = 0;
    int latency = 0;
    bool plugDoesMidiIn = false;
    bool plugDoesMidiOut = false;
    bool plugDoesMPE = false;
    bool plugDoesChunks = false;
    // False for a plug-in that derives its parameters from its own state: a restore then leaves
    // them to RestoreState, and the values in the framework's header are not applied.
    bool restoreParamsFromState = true;
    int plugType = kEffect;
    bool plugHasUI = false;
    int plugWidth = 0;
    int plugHeight = 0;
    int minWidth = 0;
    int maxWidth = 0;
    int minHeight = 0;
    int maxHeight = 0;
    bool plugHostResize = false;
    std::string bundleID;
    std::string appGroupID;
    // The standalone names its single-instance guard, window class and settings folder after it.
    std::string bundleName;
};

// What a wrapper hands to the plug-in's constructor and gets back in its bases; only the wrapper
// that made it reads it.
struct InstanceInfo {
    void* hostContext = nullptr;
};

// "major.minor.bugfix" of a vendor version.
std::string VersionText(int vendorVersion);

} // namespace iplug
