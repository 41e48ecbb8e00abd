#pragma once
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarven {

// The compact text of a JSON value, keys sorted, non-ASCII text unescaped. Texts from the instrument
// and from files may hold invalid UTF-8: such bytes become U+FFFD instead of making the dump throw.
std::string jsonText(const nlohmann::json& value);

} // namespace tarven
