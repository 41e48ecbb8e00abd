#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tarven {

// Without leading and trailing space, tab, CR and LF.
std::string trim(const std::string& text);

struct FirmwareVersion {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;
    std::string build;

    // The instrument's version answer: "[v]major.minor.patch[... build: B)]"; empty when unreadable,
    // including numbers outside the 32-bit range.
    static std::optional<FirmwareVersion> parse(const std::string& text);
    std::string toString() const;
    // The firmware generation with the editor command set.
    bool newerThan1_1() const { return major > 1 || (major == 1 && minor >= 2); }

    bool operator==(const FirmwareVersion&) const = default;
};

} // namespace tarven
