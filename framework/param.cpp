/*
 * Keeps a parameter's value inside its range and converts it between plain, normalized and text
 * form. An Init method sets the range and texts first; only the value is atomic, so it must finish
 * before other threads use the parameter. After that, writes go through Set and Constrain, which
 * clamp the value and round it for lists and switches.
 */
#include "framework/param.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "framework/config.h"

namespace iplug {

std::string VersionText(int vendorVersion) {
    // One byte each for minor and patch: 0x00010203 gives "1.2.3". The unsigned cast keeps a set
    // top bit from making the major number negative.
    const unsigned v = static_cast<unsigned>(vendorVersion);
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

void IParam::InitBool(const std::string& n, bool defaultOn, const std::string& l, int f, const std::string& g,
                      const std::string& offText, const std::string& onText) {
    // A switch is a list of two that reports itself as a switch.
    InitEnum(n, defaultOn ? 1 : 0, {offText, onText}, l, f, g);
    // Must follow InitEnum, which sets the type to kTypeEnum.
    type = kTypeBool;
}

void IParam::InitEnum(const std::string& n, int defaultIndex, const std::vector<std::string>& texts,
                      const std::string& l, int f, const std::string& g) {
    type = kTypeEnum;
    name = n;
    label = l;
    group = g;
    flags = f | kFlagStepped;
    unit = kUnitCustom;
    // An empty list becomes one empty text; otherwise size() - 1 below would wrap around to a huge
    // maximum.
    displayTexts = texts.empty() ? std::vector<std::string>{""} : texts;
    minValue = 0;
    maxValue = static_cast<double>(displayTexts.size() - 1);
    step = 1;
    defaultValue = std::clamp(static_cast<double>(defaultIndex), minValue, maxValue);
    value.store(defaultValue, std::memory_order_release);
}

void IParam::InitDouble(const std::string& n, double defaultPlain, double lo, double hi, double s,
                        const std::string& l, int f, const std::string& g, ShapeLinear, int u) {
    type = kTypeDouble;
    name = n;
    label = l;
    group = g;
    flags = f;
    unit = u;
    minValue = std::isfinite(lo) ? lo : 0;
    // An upper bound that is not above the lower one is replaced, so 5..5 becomes 5..6.
    maxValue = std::isfinite(hi) && hi > minValue ? hi : minValue + 1;
    step = std::isfinite(s) && s > 0 ? s : 0;
    displayTexts.clear();
    defaultValue = std::isfinite(defaultPlain) ? std::clamp(defaultPlain, minValue, maxValue) : minValue;
    value.store(defaultValue, std::memory_order_release);
}

int IParam::NSteps() const {
    // Counts the steps between values, not the values: three texts give 2, a switch gives 1.
    if (type == kTypeBool || type == kTypeEnum) return static_cast<int>(maxValue - minValue);
    return 0;
}

std::string IParam::GetDisplayText(int index) const {
    if (index < 0 || index >= NDisplayTexts()) return "";
    return displayTexts[static_cast<std::size_t>(index)];
}

double IParam::Constrain(double plain) const {
    // std::clamp lets NaN through, so callers must sort it out first.
    plain = std::clamp(plain, minValue, maxValue);
    if (type == kTypeBool || type == kTypeEnum) plain = std::round(plain);
    return plain;
}

void IParam::Set(double plain) {
    if (std::isnan(plain)) return;
    value.store(Constrain(plain), std::memory_order_release);
}

void IParam::SetNormalized(double normalized) {
    if (std::isnan(normalized)) return;
    Set(FromNormalized(normalized));
}

double IParam::ToNormalized(double plain) const {
    const double span = maxValue - minValue;
    // A list with one text has no span; 0 is returned instead of dividing by zero.
    if (!(span > 0) || std::isnan(plain)) return 0;
    return std::clamp((plain - minValue) / span, 0.0, 1.0);
}

double IParam::FromNormalized(double normalized) const {
    if (std::isnan(normalized)) return defaultValue;
    // With three texts, 0.6 becomes 1.2 and is rounded to 1.
    return Constrain(minValue + std::clamp(normalized, 0.0, 1.0) * (maxValue - minValue));
}

std::string IParam::GetDisplay(double plain) const {
    if (std::isnan(plain)) plain = defaultValue;
    if (type == kTypeBool || type == kTypeEnum) return GetDisplayText(static_cast<int>(Constrain(plain)));
    // As many decimals as the step shows, at most 6.
    int decimals = 2;
    if (step > 0) {
        decimals = 0;
        // A step of 0.25 gives 2.5, then 25, so two decimals. The tolerance absorbs binary
        // rounding in steps such as 0.1.
        while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) -
                                         std::round(step * std::pow(10.0, decimals))) > 1e-9)
            ++decimals;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, Constrain(plain));
    return text;
}

bool IParam::ValueFromDisplay(const std::string& text, double& plain) const {
    // Texts are tried before numbers: in a list of "2", "4" and "8", the text "4" means index 1,
    // not the number 4.
    for (int i = 0; i < NDisplayTexts(); ++i) {
        if (displayTexts[static_cast<std::size_t>(i)] == text) {
            plain = minValue + i;
            return true;
        }
    }
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return false;
    double parsed = 0;
    const char* first = text.data() + begin;
    const char* last = text.data() + text.size();
    // from_chars ignores the locale and stops at the first character that does not fit, so "3.5
    // dB" gives 3.5.
    const auto [end, ec] = std::from_chars(first, last, parsed);
    if (ec != std::errc() || end == first || !std::isfinite(parsed)) return false;
    plain = Constrain(parsed);
    return true;
}

} // namespace iplug
