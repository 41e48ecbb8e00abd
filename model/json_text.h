#pragma once
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarven {

// The compact text of a JSON value, keys sorted, non-ASCII text unescaped. Texts from the instrument
// and from files may hold invalid UTF-8: such bytes become U+FFFD instead of making the dump throw.
std::string jsonText(const nlohmann::json& value);

// Parses outside text without raising. Text that does not parse, holds a NUL, or nests arrays and
// objects more than maxDepth deep gives a discarded value; the depth is checked while parsing, so
// nothing recurses over what arrived.
nlohmann::json parseJsonBounded(const std::string& text, int maxDepth);

} // namespace tarven
