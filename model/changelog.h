#pragma once
// The change logs and firmware list that the program carries for when nothing has been fetched.
#include <string_view>

namespace tarven {

// UTF-8 Markdown, newest release first.
std::string_view appChangelog();
std::string_view firmwareChangelog();
// A JSON object of version texts, newest first, each {"file", "visibility"}; passed to the page as
// text, never parsed here.
std::string_view shippedFirmwareList();

} // namespace tarven
