/*
 * Turns frames into bytes for a pipe and rebuilds them on the other side, where a read may stop
 * anywhere inside a frame. encodeFrame writes the five header bytes that FrameReader::feed looks
 * for, and feed keeps an incomplete tail until a later call completes it. A bad header ends the
 * reader for good, since without a usable length the start of the next frame cannot be found.
 */
#include "framework/editor/editor_protocol.h"

#include <cstdio>

namespace iplug::editor {

std::string encodeFrame(Kind kind, const std::string& payload) {
    std::string out;
    out.reserve(payload.size() + 5);
    out += static_cast<char>(kind);
    const auto n = static_cast<std::uint32_t>(payload.size());
    // Shifting fixes the byte order whatever the machine's own is: a payload of 300 bytes gives 2C
    // 01 00 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    out += payload;
    return out;
}

bool knownKind(std::uint8_t b) {
    switch (b) {
    case 'L':
    case 'S':
    case 'R':
    case 'D':
    case 'Q':
    case 'M':
    case 'O':
    case 'F':
    case 'Z':
    case 'A':
    case 'W':
        return true;
    default:
        return false;
    }
}

bool FrameReader::feed(const char* data, std::size_t size, std::vector<Frame>& out) {
    if (bad) return false;
    buffer.append(data, size);
    std::size_t pos = 0;
    while (buffer.size() - pos >= 5) {
        const auto kind = static_cast<std::uint8_t>(buffer[pos]);
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(buffer[pos + 1 + i])) << (8 * i);
        if (!knownKind(kind)) {
            bad = true;
            errorText = "unknown frame kind " + std::to_string(kind);
            break;
        }
        if (n > kMaxPayload) {
            bad = true;
            errorText = "frame of " + std::to_string(n) + " bytes is too large";
            break;
        }
        // The payload is not all here yet. pos stays on the header, so the next call reads it
        // again.
        if (buffer.size() - pos - 5 < n) break;
        out.push_back({static_cast<Kind>(kind), buffer.substr(pos + 5, n)});
        pos += 5 + n;
    }
    buffer.erase(0, pos);
    if (bad) buffer.clear();
    return !bad;
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + " " + std::to_string(height);
}

bool parseSize(const std::string& text, int& width, int& height) {
    int w = 0, h = 0;
    char rest = 0;
    // The %c catches leftovers: "800 600" converts two items and passes, "800 600x" converts three
    // and fails.
    if (std::sscanf(text.c_str(), "%d %d%c", &w, &h, &rest) != 2) return false;
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return false;
    width = w;
    height = h;
    return true;
}

} // namespace iplug::editor
