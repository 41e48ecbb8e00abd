// Outside JSON with its nesting bounded while parsing: a text as deep as the limit is a value, one level
// more is refused with the reason, and a text nested far deeper neither crashes nor becomes a value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_limits.h"

namespace tarven {
namespace {

// `levels` arrays or objects, one inside the other, around a number.
std::string nested(int levels, bool objects) {
    // The innermost value is a number and adds no level, so `levels` is the exact depth: nested(2,
    // false) gives [[1]] and nested(2, true) gives {"k":{"k":1}}.
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += objects ? "{\"k\":" : "[";
        close += objects ? "}" : "]";
    }
    return open + "1" + close;
}

TEST(BoundedJson, NestingUpToTheLimitIsAValueAndDeeperIsRefused) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Built once because it is spliced into a larger object below, where the deep part comes only
    // after an ordinary member has been read.
    const std::string deep = nested(100000, false);
    // Both container kinds are tried at the limit and one past it, so a bound that counted only
    // arrays or only objects would fail.
    const Case cases[] = {
        {"7", true},
        {nested(jsonDepthLimit, false), true},
        {nested(jsonDepthLimit, true), true},
        {nested(jsonDepthLimit + 1, false), false},
        {nested(jsonDepthLimit + 1, true), false},
        {"{\"args\":[1,2],\"extra\":" + deep + "}", false},
        {"[" + nested(200000, true) + "]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        // Starts with text in it so that the success cases prove the call empties the string.
        std::string error = "left over";
        const auto value = parseBoundedJson(c.text, error);
        EXPECT_EQ(value.has_value(), c.ok);
        if (c.ok)
            EXPECT_EQ(error, "");
        else
            EXPECT_EQ(error, "nested deeper than 32 levels");
    }
    std::string error;
    // The message has to name the limit passed to this call, here 2, and not the default one.
    const auto value = parseBoundedJson(nested(3, false), error, 2);
    EXPECT_FALSE(value);
    EXPECT_EQ(error, "nested deeper than 2 levels");
    // Asserted first, since the next line dereferences the result and an empty optional must not
    // be read.
    ASSERT_TRUE(parseBoundedJson(nested(2, true), error, 2));
    EXPECT_EQ(parseBoundedJson(nested(2, true), error, 2)->dump(), "{\"k\":{\"k\":1}}");
}

TEST(BoundedJson, TextThatIsNoJsonSaysSo) {
    // The last text is given its length, 5, because it holds a NUL; built from the bare literal it
    // would end after the a.
    for (const std::string& text :
         std::vector<std::string>{"", "{", "[1,]", "{\"a\":1} x", std::string("\"a\0b\"", 5)}) {
        std::string error;
        EXPECT_FALSE(parseBoundedJson(text, error)) << text;
        EXPECT_EQ(error, "not JSON") << text;
    }
}

TEST(BoundedJson, AnyLimitIsCheckedWhileParsing) {
    struct Case {
        std::string text;
        int maxDepth;
        bool parses;
    };
    // An empty container counts as a level, so [] needs a limit of 1. Siblings do not add up: in
    // [{}, [], {"c":[]}] the deepest path is array, object, array, which is 3, although five
    // containers are opened.
    const std::vector<Case> cases = {
        {"1", 0, true},
        {"[]", 0, false},
        {"[]", 1, true},
        {"[[]]", 1, false},
        {R"({"a":{"b":[1]}})", 3, true},
        {R"({"a":{"b":[1]}})", 2, false},
        {R"([{}, [], {"c":[]}])", 3, true},
        {R"([{}, [], {"c":[[]]}])", 3, false},
        {std::string("{}\0{", 3), 8, false},
        {"{\"a\":", 8, false},
        {std::string(100000, '[') + std::string(100000, ']'), 8, false},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto parsed = parseBoundedJson(c.text, error, c.maxDepth);
        EXPECT_EQ(parsed.has_value(), c.parses) << c.text.substr(0, 40) << " within " << c.maxDepth;
        // The unbounded parser runs only on accepted texts, as it throws on malformed ones;
        // equality shows the bound leaves the value unchanged.
        if (parsed) {
            EXPECT_EQ(*parsed, nlohmann::json::parse(c.text));
        }
    }
}

} // namespace
} // namespace tarven
