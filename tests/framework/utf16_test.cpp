// The one conversion each way between UTF-8 and UTF-16, for plug-in interfaces' texts and the system
// services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/utf16.h"
#include "framework/vst3/vst3_factory.h"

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

TEST(Utf16, FromUtf8) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string text;
    };
    const std::vector<Case> cases = {
        {"ASCII", "TARVEN", u"TARVEN"},
        {"two bytes", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes to a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"the highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"a stray byte",
         "a\xFF"
         "b",
         u"a\uFFFD"
         "b"},
        {"a lone continuation byte", "\x80", u"\uFFFD"},
        {"overlong in two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong in three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong in four bytes", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"an encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"an encoded low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut off at the end", "\xF0\x9F\x98", u"\uFFFD"},
        {"cut off inside",
         "\xE2\x82"
         "x",
         u"\uFFFD"
         "x"},
        {"ends at a NUL", std::string("ab\0cd", 5), u"ab"},
        {"cut off by a NUL", std::string("\xE2\0x", 3), u"\uFFFD"},
        {"empty", "", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(iplug::Utf8ToUtf16(c.utf8), c.text) << c.name;
}

TEST(Utf16, Vst3FieldsTakeTheSameConversionAndNeverEndInsideAPair) {
    struct Case {
        const char* name;
        std::string utf8;
        std::size_t size;
        std::u16string field;
    };
    const std::vector<Case> cases = {
        {"invalid bytes replaced", "\xC0\xAF\xED\xA0\x80", 16, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a pair that fits", "a\xF0\x9F\x98\x80", 4, u"a\U0001F600"},
        {"a pair that does not", "a\xF0\x9F\x98\x80", 3, u"a"},
        {"cut to the field", "abcdef", 4, u"abc"},
    };
    for (const auto& c : cases) {
        std::vector<char16_t> field(c.size, u'?');
        vst3::copyText(field.data(), field.size(), c.utf8);
        EXPECT_EQ(std::u16string(field.data()), c.field) << c.name;
        EXPECT_EQ(field.back(), 0) << c.name << ": terminated";
    }
}

} // namespace
