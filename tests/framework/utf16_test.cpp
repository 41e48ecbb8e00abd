// The one UTF-16 to UTF-8 conversion, for plug-in interfaces' texts and the system services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/utf16.h"

namespace {

TEST(Utf16, ToUtf8) {
    struct Case {
        const char* name;
        std::u16string text;
        std::size_t max;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {"ASCII", u"abc", 3, "abc"},
        {"two and three bytes", u"\u00E9\u20AC", 2, "\xC3\xA9\xE2\x82\xAC"},
        {"a surrogate pair", u"\U0001F600x", 3, "\xF0\x9F\x98\x80x"},
        {"a lone high surrogate at the end", {u'a', 0xD800}, 2, "a\xEF\xBF\xBD"},
        {"a high surrogate before a plain unit",
         {0xD800, u'b'},
         2,
         "\xEF\xBF\xBD"
         "b"},
        {"a lone low surrogate",
         {0xDC00, u'c'},
         2,
         "\xEF\xBF\xBD"
         "c"},
        {"a pair in the wrong order", {0xDC00, 0xD800}, 2, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a pair cut by the limit", u"\U0001F600", 1, "\xEF\xBF\xBD"},
        {"ends at a NUL", {u'a', u'b', 0, u'c', u'd'}, 5, "ab"},
        {"ends at the limit", u"abcd", 2, "ab"},
        {"the highest code point", u"\U0010FFFF", 2, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) EXPECT_EQ(iplug::Utf16ToUtf8(c.text.data(), c.max), c.utf8) << c.name;
    EXPECT_EQ(iplug::Utf16ToUtf8(nullptr, 4), "");
}

} // namespace
