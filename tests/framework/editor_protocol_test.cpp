// The frames between a plug-in and its editor program carry any text, however the pipe splits it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/editor/editor_protocol.h"

namespace {

using iplug::editor::encodeFrame;
using iplug::editor::Frame;
using iplug::editor::FrameReader;
using iplug::editor::Kind;

// Checks the framing code in memory, without a pipe or a program. Several frames are joined into
// one byte stream and fed to a FrameReader in pieces of 1, 3 and 4096 bytes and as a whole; the
// reader keeps unfinished frames between calls and appends finished ones to the list. Whatever the
// pieces, the same kinds and payloads must come out in the same order. The other tests cover
// headers that break the reader for good and the text form of sizes.
TEST(EditorProtocol, AnyTextSurvivesWhateverPiecesThePipeDeliversItIn) {
    const std::vector<std::pair<Kind, std::string>> sent = {
        {Kind::Script, "window.x = \"a\\nb\";\n"},
        {Kind::Message, std::string("nul\0inside\xff\xfe", 12)},
        {Kind::Loaded, ""},
        {Kind::Message, std::string(200000, 'z')},
        {Kind::Size, "1340 900"},
    };
    std::string stream;
    for (const auto& [kind, text] : sent) stream += encodeFrame(kind, text);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        FrameReader reader;
        std::vector<Frame> got;
        for (std::size_t pos = 0; pos < stream.size(); pos += piece)
            ASSERT_TRUE(reader.feed(stream.data() + pos, std::min(piece, stream.size() - pos), got));
        ASSERT_EQ(got.size(), sent.size()) << piece;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(got[i].kind, sent[i].first);
            EXPECT_EQ(got[i].payload, sent[i].second);
        }
    }
}

TEST(EditorProtocol, UnknownKindsAndHugeLengthsBreakTheStream) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"unknown kind", std::string("X\0\0\0\0", 5)},
        {"length past the limit", std::string("M\xff\xff\xff\x7f", 5)},
    };
    // Both cases consist of a header alone. The huge length must be refused at once, without
    // waiting for a payload that would never come.
    for (const auto& c : cases) {
        FrameReader reader;
        std::vector<Frame> got;
        EXPECT_FALSE(reader.feed(c.bytes.data(), c.bytes.size(), got)) << c.name;
        EXPECT_TRUE(reader.broken());
        EXPECT_FALSE(reader.error().empty());
        const std::string good = encodeFrame(Kind::Loaded, "");
        // A valid frame after the break is refused as well, since the reader can't know where the
        // next frame starts.
        EXPECT_FALSE(reader.feed(good.data(), good.size(), got)) << "nothing is read after a break";
        EXPECT_TRUE(got.empty());
    }
}

TEST(EditorProtocol, SizesAreTwoPositiveNumbers) {
    int w = 0, h = 0;
    EXPECT_TRUE(iplug::editor::parseSize("1340 900", w, h));
    EXPECT_EQ(w, 1340);
    EXPECT_EQ(h, 900);
    // Refused are missing or non-positive numbers, text after the second number and a width that
    // is too large.
    for (const char* bad : {"", "1340", "0 900", "-5 10", "10 10x", "99999 10", "a b"})
        EXPECT_FALSE(iplug::editor::parseSize(bad, w, h)) << bad;
    EXPECT_EQ(iplug::editor::sizeText(900, 500), "900 500");
}

} // namespace
