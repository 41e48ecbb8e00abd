// The framework layer on its own: parameters, the state chunk and its header, editor sizes, the
// web-view editor's scripts and messages, channel configurations and host names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "framework/wrapper.h"
#include "tests/support/fake_plug_host.h"

namespace {

using iplug::IByteChunk;
using iplug::IParam;
using iplug::test::FakePlugHost;

// Both window limits differ from the start size, so a test can tell a clamped size from an
// untouched one. The count of 3 has to match the parameters that SmallPlug's constructor sets up.
iplug::Config smallConfig() {
    iplug::Config c;
    c.nParams = 3;
    c.channelIOStr = "0-2";
    c.plugWidth = 800;
    c.plugHeight = 600;
    c.minWidth = 400;
    c.maxWidth = 1600;
    c.minHeight = 300;
    c.maxHeight = 1200;
    return c;
}

// A plug-in with a switch, a list of three and a level, writing down what the framework calls.
class SmallPlug : public iplug::test::IPlugTest {
public:
    // The defaults are 0, 1 and 0.25. Tests that expect nothing to change compare with Mode 1 and
    // Level 0.25, which a reset to zero would not produce.
    explicit SmallPlug(FakePlugHost& host, const iplug::Config& config = smallConfig())
        : IPlugTest(host.info(), config) {
        GetParam(0)->InitBool("Switch", false);
        GetParam(1)->InitEnum("Mode", 1, {"A", "B", "C"});
        GetParam(2)->InitDouble("Level", 0.25, 0.0, 2.0, 0.01, "dB");
    }
    // Every call is kept in order with its source, so comparing the whole list also catches a
    // missing, doubled or misplaced notification.
    void OnParamChange(int index, iplug::EParamSource source, int) override {
        changes.emplace_back(index, source);
    }
    // PutStr returns the chunk's new size, or a negative number on failure, so an empty text would
    // still count as success.
    bool SaveState(IByteChunk& chunk) override { return chunk.PutStr(own) >= 0; }
    // A refusal returns before anything is recorded. Otherwise the plug-in claims all bytes from
    // startPos to the end, and the returned end position is what UnserializeState hands back.
    int RestoreState(const IByteChunk& chunk, int startPos) override {
        if (refuse) return -1;
        restoredFrom = startPos;
        restored.assign(chunk.GetData() + startPos, chunk.GetData() + chunk.Size());
        return chunk.Size();
    }

    // Eight bytes long; the size check of the state test counts on that.
    std::string own = "own data";
    bool refuse = false;
    std::vector<std::pair<int, iplug::EParamSource>> changes;
    // Stays -1 until a restore is accepted, so a test can tell that the plug-in's part was never
    // handed over.
    int restoredFrom = -1;
    std::string restored;
};

TEST(FrameworkParam, NormalizedAndPlainValuesByKind) {
    FakePlugHost host;
    SmallPlug plug(host);
    struct Case {
        int index;
        double normalized; // set
        double plain;      // then read
        double back;       // normalized read back
        const char* display;
    };
    // Mode has three entries and so two steps: 0.24 * 2 = 0.48 rounds to entry 0, 0.25 * 2 = 0.5
    // rounds up to entry 1, which reads back as 1 / 2 = 0.5. Level spans 0 to 2, so 1.5 would be
    // 3.0 and is clamped to 2.0. The display text leaves out the unit.
    const std::vector<Case> cases = {
        {0, 0.49, 0, 0, "off"},     {0, 0.5, 1, 1, "on"},      {1, 0.24, 0, 0, "A"},
        {1, 0.25, 1, 0.5, "B"},     {1, 1.0, 2, 1, "C"},       {2, 0.5, 1.0, 0.5, "1.00"},
        {2, 1.5, 2.0, 1.0, "2.00"}, {2, -3, 0.0, 0.0, "0.00"}, {1, 0.74, 1, 0.5, "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.normalized);
        IParam* p = plug.GetParam(c.index);
        p->SetNormalized(c.normalized);
        EXPECT_DOUBLE_EQ(p->Value(), c.plain);
        EXPECT_DOUBLE_EQ(p->GetNormalized(), c.back);
        EXPECT_EQ(p->GetDisplay(), c.display);
    }
    // What is not a number changes nothing.
    IParam* level = plug.GetParam(2);
    // 1.5 is neither the default nor a limit, so a NaN that reset or clamped the value would show.
    level->Set(1.5);
    level->SetNormalized(std::numeric_limits<double>::quiet_NaN());
    level->Set(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(level->Value(), 1.5);
    // One past the last index and one below the first both give null, not a neighbouring
    // parameter.
    EXPECT_EQ(plug.GetParam(3), nullptr);
    EXPECT_EQ(plug.GetParam(-1), nullptr);
    // Steps are the gaps between entries, two for a list of three; 0 marks a continuous parameter.
    EXPECT_EQ(plug.GetParam(1)->NSteps(), 2);
    EXPECT_EQ(level->NSteps(), 0);
}

TEST(FrameworkParam, ValuesFromTheirTexts) {
    FakePlugHost host;
    SmallPlug plug(host);
    struct Case {
        int index;
        const char* text;
        bool ok;
        double plain;
    };
    // A list takes an entry's name or its index, so "1" gives entry 1. A number out of range is
    // clamped and still accepted: "9" becomes 2 for Level. "nan" is refused although common number
    // parsers read it. The last field of a failing row is never compared.
    for (const Case c : {Case{0, "on", true, 1}, Case{1, "C", true, 2}, Case{1, "1", true, 1},
                         Case{1, "D", false, 0}, Case{2, " 1.25", true, 1.25}, Case{2, "9", true, 2},
                         Case{2, "", false, 0}, Case{2, "loud", false, 0}, Case{2, "nan", false, 0}}) {
        SCOPED_TRACE(c.text);
        double v = -1;
        EXPECT_EQ(plug.GetParam(c.index)->ValueFromDisplay(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.plain);
        }
    }
}

TEST(FrameworkChunk, NumbersRoundTripAndShortReadsFail) {
    IByteChunk chunk;
    // Each Put returns the size of the chunk afterwards: 4, then 4 + 8 = 12, then 12 + 2 = 14.
    // PutStr therefore adds the bare characters, with neither a length nor a terminator.
    EXPECT_EQ(chunk.PutU32(0x01020304), 4);
    EXPECT_EQ(chunk.PutF64(-2.5), 12);
    EXPECT_EQ(chunk.PutStr("ab"), 14);
    EXPECT_EQ(chunk.Bytes()[0], 0x04); // little-endian on every machine
    std::uint32_t u = 0;
    double d = 0;
    char text[2];
    // Each Get returns the position behind what it read, so one result is the start of the next
    // read: 0, 4, 12, 14.
    EXPECT_EQ(chunk.GetU32(u, 0), 4);
    EXPECT_EQ(chunk.GetF64(d, 4), 12);
    EXPECT_EQ(chunk.GetBytes(text, 2, 12), 14);
    EXPECT_EQ(u, 0x01020304u);
    EXPECT_EQ(d, -2.5);
    EXPECT_EQ(std::string(text, 2), "ab");
    // A double needs 8 bytes, so in 14 bytes the last position that works is 6. 11 starts inside
    // but runs past the end, and 14 is the end itself.
    for (const int pos : {11, 14, -1, 1000}) EXPECT_EQ(chunk.GetF64(d, pos), -1) << pos;
    EXPECT_EQ(chunk.GetBytes(text, -1, 0), -1);
    EXPECT_EQ(chunk.PutBytes(nullptr, 3), -1);
    EXPECT_EQ(chunk.Resize(-1), -1);
    // The refused PutBytes and Resize left the size as it was.
    EXPECT_EQ(chunk.Size(), 14);
}

TEST(FrameworkState, TheHeaderCarriesTheParametersBeforeThePluginsData) {
    FakePlugHost host;
    IByteChunk chunk;
    {
        // This plug-in is gone before the restore below, so the values can come only from the
        // chunk. All three are set away from their defaults to make a skipped one visible.
        SmallPlug plug(host);
        plug.GetParam(0)->Set(1);
        plug.GetParam(1)->Set(2);
        plug.GetParam(2)->Set(1.75);
        ASSERT_TRUE(plug.SerializeState(chunk));
    }
    // Three 32-bit header fields, three doubles and the plug-in's eight bytes: 12 + 24 + 8 = 44.
    ASSERT_EQ(chunk.Size(), 12 + 3 * 8 + 8);
    SmallPlug plug(host);
    EXPECT_EQ(plug.UnserializeState(chunk, 0), chunk.Size());
    EXPECT_EQ(plug.restoredFrom, 12 + 3 * 8);
    EXPECT_EQ(plug.restored, "own data");
    EXPECT_EQ(plug.GetParam(0)->Value(), 1);
    EXPECT_EQ(plug.GetParam(1)->Value(), 2);
    EXPECT_EQ(plug.GetParam(2)->Value(), 1.75);
    using Change = std::pair<int, iplug::EParamSource>;
    // One notification for each parameter, in index order, with the source that marks a recalled
    // state.
    EXPECT_EQ(plug.changes,
              (std::vector<Change>{
                  {0, iplug::kPresetRecall}, {1, iplug::kPresetRecall}, {2, iplug::kPresetRecall}}));

    // Behind what the wrapper wrote first, at its own start position.
    IByteChunk behind;
    // These four bytes move the header to position 4 and the plug-in's data to 4 + 36 = 40.
    behind.PutStr("wrap");
    plug.SerializeState(behind);
    SmallPlug other(host);
    // The result is a position counted from the start of the chunk, 48 here, not the 44 bytes
    // consumed from position 4.
    EXPECT_EQ(other.UnserializeState(behind, 4), behind.Size());
    EXPECT_EQ(other.restored, "own data");
}

TEST(FrameworkState, ThePartsRefusalOrAPlugInsOwnParametersLeaveTheHeadersValuesUnapplied) {
    FakePlugHost host;
    IByteChunk chunk;
    {
        SmallPlug plug(host);
        // Saved values that differ from the defaults of 1 and 0.25, so applying them by mistake
        // would be seen below.
        plug.GetParam(1)->Set(2);
        plug.GetParam(2)->Set(1.75);
        ASSERT_TRUE(plug.SerializeState(chunk));
    }
    struct Case {
        const char* name;
        bool refuse;
        bool restoreParams;
        int result;
    };
    // The first row fixes an order: the header's values may be applied only once the plug-in has
    // accepted its part, or a refusal would leave a half-restored state. In the second row the
    // restore succeeds and returns the full length, yet the parameters stay alone.
    for (const Case c : {Case{"the plug-in refuses its part", true, true, -1},
                         Case{"the plug-in keeps its parameters itself", false, false, chunk.Size()}}) {
        SCOPED_TRACE(c.name);
        iplug::Config config = smallConfig();
        config.restoreParamsFromState = c.restoreParams;
        SmallPlug plug(host, config);
        plug.refuse = c.refuse;
        EXPECT_EQ(plug.UnserializeState(chunk, 0), c.result);
        EXPECT_TRUE(plug.changes.empty());
        EXPECT_EQ(plug.GetParam(1)->Value(), 1);
        EXPECT_EQ(plug.GetParam(2)->Value(), 0.25);
    }
}

// Header fields after the magic: version, count, values.
IByteChunk header(std::uint32_t magic, std::uint32_t version, std::uint32_t count, std::vector<double> values,
                  const std::string& rest = "") {
    // The count is written as given, not taken from the number of values, which lets a test build
    // a header whose count is wrong.
    IByteChunk c;
    c.PutU32(magic);
    c.PutU32(version);
    c.PutU32(count);
    for (double v : values) c.PutF64(v);
    c.PutStr(rest);
    return c;
}

TEST(FrameworkState, ADamagedHeaderIsRefusedAndChangesNothing) {
    const std::uint32_t magic = iplug::IPluginBase::kStateMagic;
    const std::uint32_t version = iplug::IPluginBase::kStateVersion;
    struct Case {
        const char* name;
        IByteChunk chunk;
        int startPos;
    };
    // The full chunk has 12 + 24 = 36 bytes. Cut to 20, it keeps the header and exactly one of the
    // three values it promises.
    IByteChunk cut = header(magic, version, 3, {1, 2, 1});
    cut.Resize(20);
    std::vector<Case> cases;
    cases.push_back({"empty", IByteChunk(), 0});
    cases.push_back({"another magic", header(0x12345678, version, 3, {1, 2, 1}), 0});
    cases.push_back({"a later version", header(magic, version + 1, 3, {1, 2, 1}), 0});
    cases.push_back({"cut in the values", cut, 0});
    // In 32 bits, 0xFFFFFFFF * 8 wraps to 0xFFFFFFF8, which is -8 when read as signed. A size
    // check done that way would let this count through.
    cases.push_back({"a count beyond the chunk", header(magic, version, 0xFFFFFFFF, {1, 2, 1}), 0});
    // Four values need 12 + 32 = 44 bytes and the chunk has 36, so this one fails without any
    // overflow.
    cases.push_back({"a count just beyond", header(magic, version, 4, {1, 2, 1}), 0});
    cases.push_back({"start past the end", header(magic, version, 3, {1, 2, 1}), 100});
    cases.push_back({"negative start", header(magic, version, 3, {1, 2, 1}), -4});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh plug-in for each case, so a change made by one damaged chunk cannot carry over
        // into the next.
        FakePlugHost host;
        SmallPlug plug(host);
        EXPECT_EQ(plug.UnserializeState(c.chunk, c.startPos), -1);
        // Still -1: the header is judged before the plug-in sees any data.
        EXPECT_EQ(plug.restoredFrom, -1);
        EXPECT_TRUE(plug.changes.empty());
        EXPECT_EQ(plug.GetParam(1)->Value(), 1);
        EXPECT_EQ(plug.GetParam(2)->Value(), 0.25);
    }
}

TEST(FrameworkState, AStateOfOtherParametersSetsTheOnesBothKnow) {
    const std::uint32_t magic = iplug::IPluginBase::kStateMagic;
    const std::uint32_t version = iplug::IPluginBase::kStateVersion;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        FakePlugHost host;
        SmallPlug plug(host);
        // Two values put the plug-in's data at 12 + 16 = 28. The chunk's own count decides where
        // it starts, not the plug-in's three parameters. Level is not in the chunk and keeps its
        // default.
        const IByteChunk fewer = header(magic, version, 2, {1, 2}, "x");
        EXPECT_EQ(plug.UnserializeState(fewer, 0), fewer.Size());
        EXPECT_EQ(plug.GetParam(1)->Value(), 2);
        EXPECT_EQ(plug.GetParam(2)->Value(), 0.25);
        EXPECT_EQ(plug.restored, "x");
    }
    {
        FakePlugHost host;
        SmallPlug plug(host);
        // The fourth value has no parameter and is passed over, but its 8 bytes still count, so
        // "y" is found at 12 + 32 = 44.
        const IByteChunk more = header(magic, version, 4, {1, 0, 9, 7}, "y");
        EXPECT_EQ(plug.UnserializeState(more, 0), more.Size());
        EXPECT_EQ(plug.GetParam(1)->Value(), 0);
        EXPECT_EQ(plug.GetParam(2)->Value(), 2.0); // clamped
        EXPECT_EQ(plug.restored, "y");
    }
    {
        FakePlugHost host;
        SmallPlug plug(host);
        // Values out of range are clamped to the nearer limit: 99 becomes Mode's last entry, 2,
        // and -1 becomes Level's minimum, 0.
        const IByteChunk odd = header(magic, version, 3, {nan, 99, -1});
        plug.UnserializeState(odd, 0);
        EXPECT_EQ(plug.GetParam(0)->Value(), 0); // not a number: skipped
        EXPECT_EQ(plug.GetParam(1)->Value(), 2);
        EXPECT_EQ(plug.GetParam(2)->Value(), 0);
    }
}

TEST(FrameworkEditor, SizesStayWithinTheLimits) {
    FakePlugHost host;
    SmallPlug plug(host);
    EXPECT_EQ(plug.GetEditorWidth(), 800);
    EXPECT_EQ(plug.GetEditorHeight(), 600);
    struct Case {
        int w, h, gotW, gotH;
    };
    // One size below both minimums, one above both maximums and one between. The last leaves
    // 900x700 in place, which the refused resize below relies on.
    for (const Case c : {Case{100, 100, 400, 300}, Case{5000, 5000, 1600, 1200}, Case{900, 700, 900, 700}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_TRUE(plug.EditorResize(c.w, c.h));
        // The window is asked for the clamped size, not the one passed in.
        EXPECT_EQ(host.resizes.back(), std::make_pair(c.gotW, c.gotH));
        EXPECT_EQ(plug.GetEditorWidth(), c.gotW);
        EXPECT_EQ(plug.GetEditorHeight(), c.gotH);
    }
    // A resize the window refuses keeps the old size.
    host.resizeAccepted = false;
    // 1000x1000 lies within the limits, so the window's refusal is the only reason for the
    // failure.
    EXPECT_FALSE(plug.EditorResize(1000, 1000));
    EXPECT_EQ(plug.GetEditorWidth(), 900);
    // A size that comes from the host is clamped as well, and it takes effect although the fake
    // window still refuses resizes.
    plug.SetEditorSizeFromHost(10, 9999);
    EXPECT_EQ(plug.GetEditorWidth(), 400);
    EXPECT_EQ(plug.GetEditorHeight(), 1200);
}

TEST(FrameworkWebView, PushesAreScriptsThatNeedThePagesFunction) {
    FakePlugHost host;
    SmallPlug plug(host);
    // Gives the first three scripts below, with normalized defaults: 0, then Mode 1 / 2 = 0.5,
    // then Level 0.25 / 2 = 0.125.
    host.openEditor(); // every parameter's value
    // The zero in the middle would cut the data short if it were handled as a C string, and 0xFF
    // brings a '/' into the Base64 text.
    const std::uint8_t data[3] = {0xFF, 0x00, 0x41};
    plug.SendControlValueFromDelegate(4, 0.5);
    plug.SendControlMsgFromDelegate(4, 9, 3, data);
    plug.SendArbitraryMsgFromDelegate(9, 3, data);
    // Only the three MIDI bytes reach the page, in decimal: 0x90 becomes 144. The leading 0 is not
    // sent.
    plug.SendMidiMsgFromDelegate({0, 0x90, 60, 127});
    plug.SendParameterValueFromDelegate(2, 1.0, false); // plain 1.0 of 0..2
    plug.SendParameterValueFromDelegate(7, 1.0, true);  // no such parameter
    plug.SendArbitraryMsgFromDelegate(9, -1, data);     // no such size
    // The whole list is compared, so the last two calls above must add no script. The typeof test
    // makes a script evaluate to false, not throw, on a page that lacks the function.
    EXPECT_EQ(host.scripts, (std::vector<std::string>{
                                "typeof SPVFD==='function'&&SPVFD(0,0)",
                                "typeof SPVFD==='function'&&SPVFD(1,0.5)",
                                "typeof SPVFD==='function'&&SPVFD(2,0.125)",
                                "typeof SCVFD==='function'&&SCVFD(4,0.5)",
                                "typeof SCMFD==='function'&&SCMFD(4,9,3,'/wBB')",
                                "typeof SAMFD==='function'&&SAMFD(9,3,'/wBB')",
                                "typeof SMMFD==='function'&&SMMFD(144,60,127)",
                                "typeof SPVFD==='function'&&SPVFD(2,0.5)",
                            }));
}

// Takes the page's messages and MIDI.
class ListeningPlug : public SmallPlug {
public:
    using SmallPlug::SmallPlug;
    bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* data) override {
        // The text is built from the pointer and the size, so data with zero bytes in it is kept
        // whole.
        messages.push_back(std::to_string(msgTag) + " " + std::to_string(ctrlTag) + " " +
                           std::string(static_cast<const char*>(data), static_cast<std::size_t>(dataSize)));
        return true;
    }
    void OnMidiMsgUI(const iplug::IMidiMsg& msg) override { midi.push_back(msg); }

    std::vector<std::string> messages;
    std::vector<iplug::IMidiMsg> midi;
};

TEST(FrameworkWebView, TheFrameworksOwnMessagesFromThePage) {
    FakePlugHost host;
    ListeningPlug plug(host);
    EXPECT_TRUE(plug.OnWebMessage(R"({"msg":"BPCFUI","paramIdx":2})"));
    EXPECT_TRUE(plug.OnWebMessage(R"({"msg":"SPVFUI","paramIdx":2,"value":0.75})"));
    EXPECT_TRUE(plug.OnWebMessage(R"({"msg":"EPCFUI","paramIdx":2})"));
    using E = FakePlugHost::ParamEvent;
    // The three messages form one gesture. Only the middle one carries a value, normalized, which
    // Level turns into 0.75 * 2 = 1.5.
    EXPECT_EQ(host.paramEvents, (std::vector<E>{{E::Begin, 2, 0}, {E::Set, 2, 0.75}, {E::End, 2, 0}}));
    EXPECT_DOUBLE_EQ(plug.GetParam(2)->Value(), 1.5);
    using Change = std::pair<int, iplug::EParamSource>;
    // Beginning and ending a gesture notify nobody; only the value change does, marked as coming
    // from the user interface.
    EXPECT_EQ(plug.changes, (std::vector<Change>{{2, iplug::kUI}}));

    EXPECT_TRUE(plug.OnWebMessage(R"({"msg":"SAMFUI","msgTag":3,"ctrlTag":1,"data":"aGk="})"));
    // Without a control tag the plug-in gets -1, and without data a size of 0, hence "4 -1 "
    // below.
    EXPECT_TRUE(plug.OnWebMessage(R"({"msg":"SAMFUI","msgTag":4})"));
    EXPECT_EQ(plug.messages, (std::vector<std::string>{"3 1 hi", "4 -1 "}));
    EXPECT_TRUE(plug.OnWebMessage(R"({"msg":"SMMFUI","statusByte":144,"dataByte1":60,"dataByte2":200})"));
    ASSERT_EQ(plug.midi.size(), 1u);
    EXPECT_EQ(plug.midi[0].status, 0x90);
    EXPECT_EQ(plug.midi[0].data1, 60);
    EXPECT_EQ(plug.midi[0].data2, 0); // out of range

    // Forgets the good gesture, so the check after the loop sees only what the bad messages
    // caused.
    host.paramEvents.clear();
    // Broken JSON, JSON that is no object, fields missing or of the wrong type, indexes that are
    // fractional, negative or too big for an int, and data that is not Base64. Status 60 is below
    // 0x80 and so a data byte. The last text has valid fields, but a 0xFF byte never occurs in
    // UTF-8.
    for (const char* text :
         {"", "{", "null", "[]", R"({"msg":5})", R"({"msg":"SPVFUI"})",
          R"({"msg":"SPVFUI","paramIdx":2.5,"value":1})", R"({"msg":"SPVFUI","paramIdx":-1,"value":1})",
          R"({"msg":"SPVFUI","paramIdx":1e300,"value":1})", R"({"msg":"SPVFUI","paramIdx":2})",
          R"({"msg":"SAMFUI","msgTag":3,"data":"a"})", R"({"msg":"SAMFUI","msgTag":3,"data":"a=bc"})",
          R"({"msg":"SAMFUI","data":"aGk="})", R"({"msg":"SMMFUI","statusByte":60})",
          "{\"msg\":\"SPVFUI\",\"paramIdx\":2,\"value\":1,\"x\":\"\xff\"}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(plug.OnWebMessage(text));
    }
    EXPECT_FALSE(plug.OnWebMessage(nullptr));
    EXPECT_TRUE(host.paramEvents.empty());
    // Value and message count are still those of the good messages above.
    EXPECT_DOUBLE_EQ(plug.GetParam(2)->Value(), 1.5);
    EXPECT_EQ(plug.messages.size(), 2u);
}

TEST(FrameworkWebView, Base64BothWays) {
    // Lengths 0 to 4 go through every amount of padding. The last text needs its length spelled
    // out, since it begins with a zero byte.
    for (const std::string& text :
         std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
        std::string back;
        ASSERT_TRUE(
            iplug::Base64Decode(iplug::Base64Encode(text.data(), static_cast<int>(text.size())), back));
        EXPECT_EQ(back, text);
    }
    EXPECT_EQ(iplug::Base64Encode("foob", 4), "Zm9vYg==");
    std::string out;
    // In order: a length that is no multiple of four, a stray '=' after a full group, too much
    // padding, padding before a character, a trailing newline, and '-' from the URL-safe alphabet.
    for (const char* bad : {"Zm9", "Zm9v=", "Z===", "Zm=v", "Zm9v\n", "Zm9-"})
        EXPECT_FALSE(iplug::Base64Decode(bad, out)) << bad;
}

TEST(FrameworkProcessor, ChannelConfigurations) {
    struct Case {
        const char* text;
        bool ok;
        int in, out;
    };
    // Of several configurations the first is used, so "2-2 1-1" gives 2 and 2. Leading blanks are
    // skipped; a missing side, letters or a number as large as 99999 make the parse fail.
    for (const Case c : {Case{"0-2", true, 0, 2}, Case{"2-2 1-1", true, 2, 2}, Case{" 1-16", true, 1, 16},
                         Case{"", false, 0, 0}, Case{"2", false, 0, 0}, Case{"-2", false, 0, 0},
                         Case{"a-b", false, 0, 0}, Case{"99999-1", false, 0, 0}}) {
        SCOPED_TRACE(c.text);
        int in = -1, out = -1;
        EXPECT_EQ(iplug::ParseChannelIO(c.text, in, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(in, c.in);
            EXPECT_EQ(out, c.out);
        }
    }
}

TEST(FrameworkMidi, EveryStatusByteHasTheLengthOfItsMessage) {
    // First status byte of each run of equal lengths, up to the next; the last run ends at 0xFF.
    const std::vector<std::pair<int, int>> runs = {
        {0x00, 0}, // data bytes
        {0x80, 3}, // note off, note on, poly pressure, control change
        {0xC0, 2}, // program change, channel pressure
        {0xE0, 3}, // pitch bend
        {0xF0, 0}, // system exclusive
        {0xF1, 2}, // time code quarter frame
        {0xF2, 3}, // song position
        {0xF3, 2}, // song select
        {0xF4, 1}, // undefined, undefined, tune request
        {0xF7, 0}, // end of system exclusive
        {0xF8, 1}, // real time
    };
    // The runs start at 0 and each ends where the next begins, so all 256 byte values are checked.
    // For example, the run at 0xC0 covers 0xC0 to 0xDF.
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const int end = r + 1 < runs.size() ? runs[r + 1].first : 0x100;
        // Counts in an int, because a byte could never reach the end value 0x100 and the loop
        // would not stop.
        for (int status = runs[r].first; status < end; ++status)
            EXPECT_EQ(iplug::IMidiMsg(0, static_cast<std::uint8_t>(status), 1, 2).Length(), runs[r].second)
                << std::hex << status;
    }
}

TEST(FrameworkHost, ShortNamesOfHosts) {
    struct Case {
        const char* product;
        const char* name;
    };
    // A host is recognised by a name inside its product text, so version numbers and maker names
    // around it do not matter.
    for (const Case c :
         {Case{"Ardour", "ardour"}, Case{"Ardour 8.4", "ardour"}, Case{"Harrison Mixbus", "mixbus"},
          Case{"Bitwig Studio", "bitwig"}, Case{"REAPER", "reaper"}, Case{"Qtractor", "qtractor"},
          Case{"Carla", "carla"}, Case{"Ableton Live 12", "live"}, Case{"", "Unknown"},
          Case{"A Host Nobody Knows", "Unknown"}}) {
        SCOPED_TRACE(c.product);
        EXPECT_EQ(iplug::HostShortName(c.product), c.name);
    }
    FakePlugHost host;
    SmallPlug plug(host);
    EXPECT_EQ(plug.GetHostName(), "Unknown"); // before the host says
    // The host may name itself after the plug-in was built; the short name, the full product name
    // and the version are all available from then on.
    host.identify("Bitwig Studio", 5);
    EXPECT_EQ(plug.GetHostName(), "bitwig");
    EXPECT_EQ(plug.GetHostProductName(), "Bitwig Studio");
    EXPECT_EQ(plug.GetHostVersion(), 5);
}

TEST(FrameworkConfig, FourCharacterIdsAndVersionTexts) {
    // The first character lands in the highest byte: 'A' is 0x41.
    EXPECT_EQ(iplug::FourCC("Abcd"), 0x41626364u);
    // Major version in the upper 16 bits, then one byte each for minor and patch, printed in
    // decimal: 0x000A0B0C splits into 0x0A, 0x0B and 0x0C, or 10.11.12.
    EXPECT_EQ(iplug::VersionText(0x00020003), "2.0.3");
    EXPECT_EQ(iplug::VersionText(0x000A0B0C), "10.11.12");
}

} // namespace
