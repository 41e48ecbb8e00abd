#include "model/json_limits.h"

namespace tarven {

namespace {
struct TooDeep {};
} // namespace

std::optional<nlohmann::json> parseBoundedJson(std::string_view text, std::string& error, int maxDepth) {
    using json = nlohmann::json;
    // The parser would end the text at a NUL and take what follows for nothing; no JSON text holds one.
    if (text.find('\0') != std::string_view::npos) {
        error = "not JSON";
        return std::nullopt;
    }
    // The callback sees how many arrays and objects enclose each one that starts; one too deep ends
    // the parse there, before anything below it is read or built.
    const json::parser_callback_t bound = [maxDepth](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= maxDepth)
            throw TooDeep{};
        return true;
    };
    json value;
    try {
        value = json::parse(text.begin(), text.end(), bound, false);
    } catch (const TooDeep&) {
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
