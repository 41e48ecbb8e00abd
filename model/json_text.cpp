#include "model/json_text.h"

#include <nlohmann/json.hpp>

namespace tarven {

namespace {
struct TooDeep {};
} // namespace

std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json parseJsonBounded(const std::string& text, int maxDepth) {
    using Event = nlohmann::json::parse_event_t;
    // The depth is the number of containers around the one that starts; too deep ends the parse.
    const nlohmann::json::parser_callback_t bound = [maxDepth](int depth, Event event, nlohmann::json&) {
        if ((event == Event::object_start || event == Event::array_start) && depth >= maxDepth)
            throw TooDeep{};
        return true;
    };
    // The parser would end the text at a NUL and take what follows for nothing; no JSON text holds one.
    if (text.find('\0') != std::string::npos) return nlohmann::json(nlohmann::json::value_t::discarded);
    try {
        return nlohmann::json::parse(text, bound, false);
    } catch (const TooDeep&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

} // namespace tarven
