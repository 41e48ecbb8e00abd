/*
 * Turns JSON values into compact text through one fixed set of dump options.
 */
#include "model/json_text.h"

#include <nlohmann/json.hpp>

namespace tarven {

std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tarven
