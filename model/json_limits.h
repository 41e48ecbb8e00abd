#pragma once
// JSON from outside (page messages, files, host states, servers) read with its nesting bounded while
// it is parsed: copying or printing a value recurses once per level, so a text nested thousands of
// levels deep must never become a value.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarven {

// Deeper than any text the program reads or writes needs (a page message is at most about five).
inline constexpr int jsonDepthLimit = 32;

// The value of `text`, or nullopt with the reason in `error` ("not JSON", or nested deeper than
// `maxDepth` arrays and objects). Iterative: the parser keeps its levels on the heap.
std::optional<nlohmann::json> parseBoundedJson(std::string_view text, std::string& error,
                                               int maxDepth = jsonDepthLimit);

} // namespace tarven
