#include "model/json_limits.h"

namespace tarven {

std::optional<nlohmann::json> parseBoundedJson(std::string_view text, std::string& error, int maxDepth) {
    using json = nlohmann::json;
    bool tooDeep = false;
    // The callback sees how many arrays and objects enclose each one that starts; a refused one is
    // skipped whole, so nothing below the limit is ever built.
    const json::parser_callback_t bound = [&](int depth, json::parse_event_t event, json&) {
        if (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start)
            return true;
        if (depth < maxDepth) return true;
        tooDeep = true;
        return false;
    };
    json value = json::parse(text.begin(), text.end(), bound, false);
    if (tooDeep) {
        error = "nested deeper than " + std::to_string(maxDepth) + " levels";
        return std::nullopt;
    }
    if (value.is_discarded()) {
        error = "not JSON";
        return std::nullopt;
    }
    error.clear();
    return value;
}

} // namespace tarven
