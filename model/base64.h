#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tarven {

std::string base64Encode(const std::vector<std::uint8_t>& data);
// Never fails: skips characters outside the alphabet and stops at the first '=' or NUL.
std::vector<std::uint8_t> base64Decode(const std::string& text);

} // namespace tarven
