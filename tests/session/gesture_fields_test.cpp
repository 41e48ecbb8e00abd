// Reading gesture fields: defaults, clamping, fractions, wrong JSON types, and the gesture entry's
// handling of what cannot be read.
#include <cmath>
#include <limits>

#include "session/gesture_fields.h"
#include "tests/session/gesture_fixture.h"

using namespace tarven;
using namespace tarven::test;
using json = nlohmann::json;

namespace {

// The rows around the limits matter because converting an out-of-range double to an integer is
// undefined in C++, so the range has to be tested first. 9223372036854775808.0 is 2 to the 63rd,
// one more than the largest value, and the largest unsigned value would turn into -1 if simply
// converted. Not-a-number has no nearest integer and gives 0.
TEST(GestureFields, IntegersAreCutTowardZeroAndSaturated) {
    constexpr auto maxI = std::numeric_limits<std::int64_t>::max();
    constexpr auto minI = std::numeric_limits<std::int64_t>::min();
    const struct {
        json value;
        std::int64_t expected;
    } cases[] = {
        {json(7), 7},
        {json(-7), -7},
        {json(2.9), 2},
        {json(-2.9), -2},
        {json(-0.5), 0},
        {json(1e300), maxI},
        {json(-1e300), minI},
        {json(9223372036854775808.0), maxI},
        {json(std::numeric_limits<std::uint64_t>::max()), maxI},
        {json(std::numeric_limits<double>::quiet_NaN()), 0},
        {json(std::numeric_limits<double>::infinity()), maxI},
    };
    for (const auto& c : cases) EXPECT_EQ(integerValue(c.value, "x"), c.expected) << c.value.dump();
    // Only JSON numbers pass: a numeric string, a boolean and null throw instead of being
    // converted.
    EXPECT_THROW(integerValue(json("3"), "x"), std::invalid_argument);
    EXPECT_THROW(integerValue(json(true), "x"), std::invalid_argument);
    EXPECT_THROW(integerValue(json(nullptr), "x"), std::invalid_argument);
}

// The arguments after the field name are the default and then the lowest and highest value
// allowed. The default stands in for a missing field only; a field that is present with another
// type throws, so a mistyped value cannot pass for an absent one.
TEST(GestureFields, ReadersTakeDefaultsAndRefuseOtherTypes) {
    const json g = {{"n", 12.75}, {"s", "text"}, {"b", true}, {"big", 1e30}, {"neg", -1e30}, {"f", 1.7}};
    EXPECT_EQ(intField(g, "n", 0, 0, 5), 5);
    EXPECT_EQ(intField(g, "missing", 3, 0, 5), 3);
    // 1e30 is first saturated to the integer range and then held to 5, so the size of the number
    // cannot make it wrap around.
    EXPECT_EQ(intField(g, "big", 0, -1, 5), 5);
    EXPECT_EQ(intField(g, "neg", 0, -1, 5), -1);
    // This form takes no range, so 12.75 is cut to 12 and not held to 5 as above.
    EXPECT_EQ(intField(g, "n", std::int64_t{-1}), 12);
    EXPECT_EQ(textField(g, "s"), "text");
    EXPECT_EQ(textField(g, "missing", "dflt"), "dflt");
    EXPECT_TRUE(boolField(g, "b", false));
    EXPECT_FALSE(boolField(g, "missing", false));
    EXPECT_FLOAT_EQ(unitField(g, "f", 0.5f), 1.0f);
    EXPECT_FLOAT_EQ(unitField(g, "missing", 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(unitField(g, "neg", 0.5f), 0.0f);
    // Comparisons with not-a-number are false, so plain clamping could let it through; it has to
    // come out as 0, and not as the default 0.5.
    EXPECT_FLOAT_EQ(unitField(json{{"f", std::numeric_limits<double>::quiet_NaN()}}, "f", 0.5f), 0.0f);

    EXPECT_THROW(intField(g, "s", 0, 0, 5), std::invalid_argument);
    EXPECT_THROW(textField(g, "n"), std::invalid_argument);
    EXPECT_THROW(boolField(g, "n", false), std::invalid_argument);
    EXPECT_THROW(numberField(g, "b", 0.0), std::invalid_argument);
}

// One table through the gesture entry: each row is a gesture and the one short message it should
// send, or none and the line it should log.
class GestureEntry : public GestureTest {};

// Here the same reading rules run through handleGesture. A field of the wrong type must end the
// gesture before anything is sent and leave one log line, with no exception reaching the caller.
// In the note row 300.5 is cut to 300 and held to 127, and velocity 0 is raised to 1.
TEST_F(GestureEntry, FieldsReachTheInstrumentClampedOrFailTheGesture) {
    ready();
    const struct {
        const char* gesture;
        std::vector<Short> sent;
        const char* log;
    } cases[] = {
        {R"({"type":"wheel"})", {{1, 1, 0}}, nullptr},
        {R"({"type":"wheel","value":64.9})", {{1, 1, 64}}, nullptr},
        {R"({"type":"wheel","value":-0.9})", {{1, 1, 0}}, nullptr},
        {R"({"type":"wheel","value":200})", {{1, 1, 127}}, nullptr},
        {R"({"type":"wheel","value":-5})", {{1, 1, 0}}, nullptr},
        {R"({"type":"wheel","value":1e300})", {{1, 1, 127}}, nullptr},
        {R"({"type":"wheel","value":-1e300})", {{1, 1, 0}}, nullptr},
        {R"({"type":"wheel","value":18446744073709551615})", {{1, 1, 127}}, nullptr},
        {R"({"type":"wheel","value":"12"})", {}, "DeviceSession: bad gesture: field 'value' is not a number"},
        {R"({"type":"wheel","value":null})", {}, "DeviceSession: bad gesture: field 'value' is not a number"},
        {R"({"type":"note","on":1})", {}, "DeviceSession: bad gesture: field 'on' is not a boolean"},
        {R"({"type":"note"})", {{1, 60, 100}}, nullptr},
        {R"({"type":"note","note":300.5,"velocity":0})", {{1, 127, 1}}, nullptr},
        {R"({"type":"note","on":false,"velocity":90})", {{1, 60, 0}}, nullptr},
        {R"({"type":"setGlobal","id":5})", {}, "DeviceSession: bad gesture: field 'id' is not a string"},
        {R"({"value":3})", {}, "DeviceSession: unknown gesture ''"},
        {R"({"type":"spin"})", {}, "DeviceSession: unknown gesture 'spin'"},
        {R"({"type":3})", {}, "DeviceSession: bad gesture: field 'type' is not a string"},
        {R"([1,2])", {}, "DeviceSession: bad gesture: a gesture is a JSON object"},
    };
    for (const auto& c : cases) {
        link.clearSent();
        host.logs.clear();
        gesture(c.gesture);
        // The gesture text decides which kind of message is compared: rows containing note look at
        // notes, the others at control changes.
        const auto kind = std::string(c.gesture).find("note") != std::string::npos
                              ? Sent::Kind::Note
                              : Sent::Kind::ControlChange;
        EXPECT_EQ(shorts(kind), c.sent) << c.gesture;
        // A row without a log text demands that nothing at all was logged.
        if (c.log)
            EXPECT_EQ(lastLog(), c.log) << c.gesture;
        else
            EXPECT_TRUE(host.logs.empty()) << c.gesture;
    }
}

// A gesture is not a transaction: the entry logs the error but takes back nothing. Here the one
// undo step remains although the edit itself never went out.
TEST_F(GestureEntry, WhatAFailingGestureDidBeforeItFailedStays) {
    ready();
    // The undo step is taken before the edit's own fields are read.
    gesture(R"({"type":"setMod","s":1,"d":2,"depth":0.5,"pos":"yes"})");
    EXPECT_EQ(lastLog(), "DeviceSession: bad gesture: field 'pos' is not a boolean");
    EXPECT_EQ(model.undo, 1);
    EXPECT_TRUE(link.sent.empty());
}

} // namespace
