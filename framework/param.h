#pragma once
// One host parameter: its kind, range and display, and a value that host, editor and audio threads
// may read and write at once.
#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

namespace iplug {

class IParam {
public:
    enum EParamType { kTypeNone = 0, kTypeBool, kTypeEnum, kTypeDouble };
    enum EFlags { kFlagsNone = 0, kFlagCannotAutomate = 1, kFlagStepped = 2 };
    // Unit codes a host may show; custom means the label says it.
    static constexpr int kUnitCustom = 21;
    // The only mapping between normalized and plain values offered.
    struct ShapeLinear {};

    IParam() = default;
    IParam(const IParam&) = delete;
    IParam& operator=(const IParam&) = delete;

    void InitBool(const std::string& name, bool defaultValue, const std::string& label = "",
                  int flags = kFlagsNone, const std::string& group = "", const std::string& offText = "off",
                  const std::string& onText = "on");
    // One display text per value 0..n-1; n is texts.size() (at least 1).
    void InitEnum(const std::string& name, int defaultValue, const std::vector<std::string>& texts,
                  const std::string& label = "", int flags = kFlagsNone, const std::string& group = "");
    void InitDouble(const std::string& name, double defaultValue, double minValue, double maxValue,
                    double step, const std::string& label = "", int flags = kFlagsNone,
                    const std::string& group = "", ShapeLinear shape = {}, int unit = kUnitCustom);

    EParamType Type() const { return type; }
    const std::string& GetName() const { return name; }
    const std::string& GetLabel() const { return label; }
    const std::string& GetGroup() const { return group; }
    int GetFlags() const { return flags; }
    bool GetCanAutomate() const { return (flags & kFlagCannotAutomate) == 0; }
    int Unit() const { return unit; }
    double GetMin() const { return minValue; }
    double GetMax() const { return maxValue; }
    double GetStep() const { return step; }
    double GetDefault(bool normalized = false) const {
        return normalized ? ToNormalized(defaultValue) : defaultValue;
    }
    // Values a host may step through; 0 for a continuous parameter.
    int NSteps() const;
    int NDisplayTexts() const { return static_cast<int>(displayTexts.size()); }
    // "" for an index without a text.
    std::string GetDisplayText(int index) const;

    // Plain value (min..max); any thread.
    double Value() const { return value.load(std::memory_order_acquire); }
    double GetNormalized() const { return ToNormalized(Value()); }
    // Both clamp; NaN leaves the value as it is. Enumerations and booleans keep whole values.
    void Set(double plain);
    void SetNormalized(double normalized);
    void SetToDefault() { Set(defaultValue); }

    double ToNormalized(double plain) const;
    double FromNormalized(double normalized) const;
    // The value's text as a host shows it, without the label.
    std::string GetDisplay(double plain) const;
    std::string GetDisplay() const { return GetDisplay(Value()); }
    // The plain value a text stands for (a display text or a number); false when it stands for none.
    bool ValueFromDisplay(const std::string& text, double& plain) const;

private:
    double Constrain(double plain) const;

    EParamType type = kTypeNone;
    std::string name;
    std::string label;
    std::string group;
    int flags = kFlagsNone;
    int unit = kUnitCustom;
    double minValue = 0;
    double maxValue = 1;
    double step = 1;
    double defaultValue = 0;
    std::vector<std::string> displayTexts;
    std::atomic<double> value{0};
};

} // namespace iplug
