#pragma once
// UTF-16 texts, as plug-in interfaces and system services hand them over.
#include <cstddef>
#include <string>

namespace iplug {

// UTF-8 of at most max units, ending early at a NUL; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, std::size_t max);

} // namespace iplug
