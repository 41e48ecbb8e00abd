#pragma once
// Plug-in states as a host may hand them back damaged, made from one the plug-in saved: the
// framework's header (magic, version, parameter count, one double per parameter) and the state text
// behind it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tarven::test {

// The size of the framework's header at the start of a saved state; 0 when there is none.
inline std::size_t frameworkHeaderSize(const std::vector<std::uint8_t>& saved) {
    if (saved.size() < 12) return 0;
    std::uint32_t count = 0;
    std::memcpy(&count, saved.data() + 8, 4);
    const std::size_t size = 12 + std::size_t{count} * 8;
    return size <= saved.size() ? size : 0;
}

// The same state with every host value in the header far beyond its parameter's maximum, so that a
// restore which applied them would move every parameter.
inline std::vector<std::uint8_t> withHostValuesAtMaximum(std::vector<std::uint8_t> saved) {
    const std::size_t header = frameworkHeaderSize(saved);
    const double far = 1e9;
    for (std::size_t at = 12; at + 8 <= header; at += 8) std::memcpy(saved.data() + at, &far, 8);
    return saved;
}

struct BadState {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

// A good state's header with what cannot be a state text behind it.
inline std::vector<BadState> badStates(const std::vector<std::uint8_t>& saved) {
    const std::size_t header = frameworkHeaderSize(saved);
    const std::vector<std::uint8_t> head(saved.begin(), saved.begin() + static_cast<long>(header));
    const auto behind = [&](const std::string& text) {
        std::vector<std::uint8_t> bytes = head;
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    };
    const std::string text(saved.begin() + static_cast<long>(header), saved.end());
    std::vector<std::uint8_t> trailing = saved;
    trailing.insert(trailing.end(), {'\0', 'x', 0xFF, '}', ' ', '1', '\n'});
    return {
        {"the saved state without its last byte", std::vector<std::uint8_t>(saved.begin(), saved.end() - 1)},
        {"the saved state with 7 trailing bytes", trailing},
        {"the header alone", head},
        {"the header and garbage", behind("garbage")},
        {"the header and the text cut in the middle", behind(text.substr(0, text.size() / 2))},
        {"the header and a JSON array", behind("[]")},
    };
}

} // namespace tarven::test
