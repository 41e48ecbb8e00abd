#pragma once
// UTF-16 texts, as plug-in interfaces and system services hand them over.
#include <cstddef>
#include <string>
#include <string_view>

namespace iplug {

// UTF-8 of at most max units, ending early at a NUL; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, std::size_t max);
// UTF-16 of a UTF-8 text, ending early at a NUL. What is not UTF-8 (a stray or overlong byte, an
// encoded surrogate, a value above U+10FFFF, a sequence cut off) becomes U+FFFD, one for each
// longest start of a valid sequence.
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace iplug
