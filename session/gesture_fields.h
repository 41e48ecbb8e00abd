#pragma once
// Reading the fields of a page gesture. A missing field gives its default; a field that is present
// with a JSON type that cannot be read as asked throws std::invalid_argument, which fails the whole
// gesture at the gesture entry. Numbers from the page may be anything a double holds, so integers
// are cut toward zero and saturated in 64 bits before any narrowing.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tarven {

// Any JSON number as an integer: fractions cut toward zero, out-of-range values saturated, NaN 0.
std::int64_t integerValue(const nlohmann::json& value, const char* key);

std::string textField(const nlohmann::json& g, const char* key, const std::string& fallback = {});
bool boolField(const nlohmann::json& g, const char* key, bool fallback);
std::int64_t intField(const nlohmann::json& g, const char* key, std::int64_t fallback);
// intField limited to lo..hi.
int intField(const nlohmann::json& g, const char* key, int fallback, int lo, int hi);
double numberField(const nlohmann::json& g, const char* key, double fallback);
// numberField as a float limited to 0..1; NaN gives 0.
float unitField(const nlohmann::json& g, const char* key, float fallback);

} // namespace tarven
