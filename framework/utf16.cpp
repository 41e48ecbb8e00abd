/*
 * Converts text between UTF-16 and UTF-8, putting U+FFFD in place of malformed input instead of
 * failing. Both directions stop at the first zero unit, so neither result contains one.
 */
#include "framework/utf16.h"

namespace iplug {

// At most max units are read, so the text needs no terminator if max is its length. Null gives an
// empty string.
std::string Utf16ToUtf8(const char16_t* text, std::size_t max) {
    std::string out;
    if (!text) return out;
    for (std::size_t i = 0; i < max && text[i]; ++i) {
        char32_t cp = text[i];
        // The bound is tested before the next unit is read. D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = U+1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < max && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            // An unpaired surrogate; the unit after it is not consumed and is decoded by itself.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // U+00E9 becomes C3 A9: the top bits go in the lead byte, the low six in the next.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, as no sequence yields more units than it has bytes.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b == 0) break;
        char32_t cp = 0xFFFD;
        std::size_t need = 0;
        // Limits for the first continuation byte only. Narrowing them below rejects overlong forms
        // (E0, F0) and values above U+10FFFF (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        ++i;
        // A stray continuation byte or an impossible lead such as C0 or F5 is replaced singly.
        if (b >= 0x80 && need == 0) {
            out.push_back(u'\uFFFD');
            continue;
        }
        bool bad = false;
        for (std::size_t k = 0; k < need; ++k) {
            const unsigned char c = i < n ? s[i] : 0;
            const unsigned char low = k == 0 ? lo : 0x80;
            const unsigned char high = k == 0 ? hi : 0xBF;
            if (i >= n || c < low || c > high) {
                // The offending byte is not consumed, so E2 82 41 gives U+FFFD and then "A".
                bad = true; // the maximal valid prefix becomes one replacement character
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
            ++i;
        }
        if (bad) cp = 0xFFFD;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, split into 0x3D and 0x200: D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

} // namespace iplug
