/*
 * Reads the instrument's version answer into a FirmwareVersion and prints one as text. parse
 * passes one position through three readInt calls, requiring a dot between the numbers, and then
 * searches for an optional build mark. A number or dot that is missing ends the parse without a
 * value.
 */
#include "model/version.h"

#include <charconv>

namespace tarven {
namespace {
bool isTrimSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Formatted-input white space: what the standard skips before a number.
bool isScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one number the way "%d" would (white space, optional sign, digits), with a range check.
bool readInt(const std::string& t, std::size_t& pos, std::int32_t& out) {
    while (pos < t.size() && isScanSpace(t[pos])) ++pos;
    bool negative = false;
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
        negative = t[pos] == '-';
        ++pos;
    }
    const std::size_t digits = pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    if (pos == digits) return false;
    // from_chars takes no '+'; parse the digits and apply the sign in 64 bits.
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(t.data() + digits, t.data() + pos, value);
    // More digits than 64 bits can hold fail here; smaller values outside 32 bits fail at the
    // range check below.
    if (ec != std::errc() || end != t.data() + pos) return false;
    // Negating in 64 bits lets -2147483648 through while 2147483648 is refused.
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<std::int32_t>(value);
    return true;
}
} // namespace

std::string trim(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isTrimSpace(text[b])) ++b;
    while (e > b && isTrimSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::optional<FirmwareVersion> FirmwareVersion::parse(const std::string& text) {
    std::string t = trim(text);
    if (!t.empty() && t[0] == 'v') t.erase(0, 1);
    FirmwareVersion v;
    std::size_t pos = 0;
    if (!readInt(t, pos, v.major)) return std::nullopt;
    if (pos >= t.size() || t[pos] != '.') return std::nullopt;
    ++pos;
    if (!readInt(t, pos, v.minor)) return std::nullopt;
    if (pos >= t.size() || t[pos] != '.') return std::nullopt;
    ++pos;
    if (!readInt(t, pos, v.patch)) return std::nullopt;
    // The shortest version, "1.2.3", has five characters, so a text of that length has no room for
    // a build.
    if (t.size() > 5) {
        const std::size_t marker = t.find("build:");
        if (marker != std::string::npos) {
            const std::size_t from = marker + 6;
            // The build ends at the first closing bracket, or at the end of the text without one:
            // "1.2.3 (build: 42)" gives "42".
            const std::size_t close = t.find(')', from);
            v.build = trim(t.substr(from, close == std::string::npos ? std::string::npos : close - from));
        }
    }
    return v;
}

std::string FirmwareVersion::toString() const {
    std::string s = "v" + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!build.empty()) s += " (build " + build + ")";
    return s;
}

} // namespace tarven
