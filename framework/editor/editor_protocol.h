#pragma once
// The frames a plug-in and its editor program exchange over a pipe: a kind byte, a 32-bit
// little-endian length and that many bytes, so any text (NULs and line breaks included) gets through.
#include <cstdint>
#include <string>
#include <vector>

namespace iplug::editor {

enum class Kind : std::uint8_t {
    // plug-in -> editor
    LoadFile = 'L', // absolute path of the page
    Script = 'S',   // script to run in the page
    Resize = 'R',   // "width height"
    Dialog = 'D',   // dialog request (JSON)
    Quit = 'Q',     // close the window and end
    // editor -> plug-in
    Message = 'M',  // a text the page posted
    Loaded = 'O',   // the page has loaded
    Failed = 'F',   // the page could not be shown (error text)
    Size = 'Z',     // the window's new size, "width height"
    Answer = 'A',   // dialog answer (JSON)
    WorkArea = 'W', // height of the screen's work area in 96-dpi pixels
};

struct Frame {
    Kind kind;
    std::string payload;
};

// A frame larger than this ends the link: a page text is never near it.
inline constexpr std::uint32_t kMaxPayload = 64u << 20;

std::string encodeFrame(Kind kind, const std::string& payload);
bool knownKind(std::uint8_t byte);

// Collects bytes as they arrive and hands out whole frames.
class FrameReader {
public:
    // False once the stream is broken (unknown kind or a length past the limit); nothing more is read.
    bool feed(const char* data, std::size_t size, std::vector<Frame>& out);
    bool broken() const { return bad; }
    const std::string& error() const { return errorText; }

private:
    std::string buffer;
    bool bad = false;
    std::string errorText;
};

// "width height" and back; false for anything else.
std::string sizeText(int width, int height);
bool parseSize(const std::string& text, int& width, int& height);

} // namespace iplug::editor
