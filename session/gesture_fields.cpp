/*
 * Turns JSON values into strings, booleans, integers and floats under one rule: a missing key
 * gives the caller's fallback and a present value of the wrong type throws. The typed readers find
 * their key through field() and branch on the pointer it returns, and the limited variants build
 * on the plain ones. Limits come last: 1e300 read with lo 0 and hi 5 saturates in 64 bits and then
 * clamps to 5.
 */
#include "session/gesture_fields.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tarven {

namespace {
using json = nlohmann::json;
using Limits = std::numeric_limits<std::int64_t>;

[[noreturn]] void wrongType(const char* key, const char* what) {
    throw std::invalid_argument(std::string("field '") + key + "' is not " + what);
}

// The pointer leads into g, so it is good only while g lives unchanged. A JSON null counts as
// present and then fails the type checks.
const json* field(const json& g, const char* key) {
    if (!g.is_object()) return nullptr;
    const auto it = g.find(key);
    return it == g.end() ? nullptr : &*it;
}
} // namespace

std::int64_t integerValue(const json& value, const char* key) {
    // This test must come first: is_number_integer is also true for unsigned values, and reading
    // one above 2^63-1 as signed would turn it negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(Limits::max()) ? Limits::max() : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_number_float()) wrongType(key, "a number");
    const double d = value.get<double>();
    if (std::isnan(d)) return 0;
    // 2^63 is exact as a double; every double below it in magnitude converts without overflow.
    if (d >= 9223372036854775808.0) return Limits::max();
    if (d <= -9223372036854775808.0) return Limits::min();
    return static_cast<std::int64_t>(d);
}

std::string textField(const json& g, const char* key, const std::string& fallback) {
    const json* v = field(g, key);
    if (!v) return fallback;
    if (!v->is_string()) wrongType(key, "a string");
    return v->get<std::string>();
}

bool boolField(const json& g, const char* key, bool fallback) {
    const json* v = field(g, key);
    if (!v) return fallback;
    if (!v->is_boolean()) wrongType(key, "a boolean");
    return v->get<bool>();
}

std::int64_t intField(const json& g, const char* key, std::int64_t fallback) {
    const json* v = field(g, key);
    return v ? integerValue(*v, key) : fallback;
}

int intField(const json& g, const char* key, int fallback, int lo, int hi) {
    // The fallback passes through the clamp too, and lo must not exceed hi.
    return static_cast<int>(std::clamp<std::int64_t>(intField(g, key, std::int64_t{fallback}), lo, hi));
}

double numberField(const json& g, const char* key, double fallback) {
    const json* v = field(g, key);
    if (!v) return fallback;
    if (!v->is_number()) wrongType(key, "a number");
    return v->get<double>();
}

float unitField(const json& g, const char* key, float fallback) {
    const double d = numberField(g, key, fallback);
    if (!(d > 0.0)) return 0.0f; // also NaN
    return d >= 1.0 ? 1.0f : static_cast<float>(d);
}

} // namespace tarven
