// Arbitrary bytes as a preset container and as a preset image (".trvn" file contents).
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/preset_image.h"

using namespace tarven;

namespace {
// Whatever parses must survive its own writer unchanged.
void checkRoundTrip(const PresetImage& image) {
    const auto container = image.toContainer();
    // An image that was read must also be writable, so an empty container counts as a failure.
    if (container.empty()) __builtin_trap();
    std::string error;
    const auto again = PresetImage::parse(container, error);
    if (!again || !(*again == image)) __builtin_trap();
}
} // namespace

// Gives the same bytes to both readers in turn, first as a container and then as a bare image. An
// image read from a container must also survive encode and decode.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int length = static_cast<int>(size);
    std::string error;
    if (auto image = PresetImage::parse(std::vector<std::uint8_t>(data, data + size), error)) {
        checkRoundTrip(*image);
        const auto encoded = image->encode();
        const auto decoded = PresetImage::decode(encoded.data(), static_cast<int>(encoded.size()), error);
        if (!decoded || !(*decoded == *image)) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    // Cleared so that the check after decode cannot be satisfied by the message left from parse.
    error.clear();
    if (auto image = PresetImage::decode(data, length, error))
        checkRoundTrip(*image);
    else if (error.empty())
        __builtin_trap();
    // The limit must hold even when the input is no valid deflate stream.
    if (rawInflate(data, length, 4096).size() > 4096) __builtin_trap();
    return 0;
}
