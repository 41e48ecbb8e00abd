// The declarations must match the published binary interface byte for byte: a wrong ID makes a host
// refuse an interface, a wrong offset corrupts its memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "framework/vst3/vst3_abi.h"

namespace {

// Writes the sixteen bytes in memory order, high nibble first, as 32 digits, so an ID compares
// directly with its published text and a mismatch prints readably.
std::string hex(const vst3::Uid& uid) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : uid.bytes) {
        // Plain char is signed on x86, so a byte such as 0xC3 would be negative and give a
        // negative index. As unsigned it splits into 12 and 3, which gives "C3".
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Vst3Abi, InterfaceIdsInLinuxByteOrder) {
    struct Case {
        const char* name;
        vst3::Uid iid;
        const char* published; // the four words written out, most significant byte first
    };
    const Case cases[] = {
        {"FUnknown", vst3::FUnknown::iid, "0000000000000000C000000000000046"},
        {"IBStream", vst3::IBStream::iid, "C3BF6EA2309947529B6BF9901EE33E9B"},
        {"IPluginFactory", vst3::IPluginFactory::iid, "7A4D811C52114A1FAED9D2EE0B43BF9F"},
        {"IPluginFactory2", vst3::IPluginFactory2::iid, "0007B650F24B4C0BA464EDB9F00B2ABB"},
        {"IPluginFactory3", vst3::IPluginFactory3::iid, "4555A2ABC1234E579B12291036878931"},
        {"IPluginBase", vst3::IPluginBase::iid, "22888DDB156E45AE8358B34808190625"},
        {"IComponent", vst3::IComponent::iid, "E831FF31F2D54301928EBBEE25697802"},
        {"IAudioProcessor", vst3::IAudioProcessor::iid, "42043F99B7DA453CA569E79D9AAEC33D"},
        {"IProcessContextRequirements", vst3::IProcessContextRequirements::iid,
         "2A654303EF764E3D95B5FE83730EF6D0"},
        {"IEditController", vst3::IEditController::iid, "DCD7BBE37742448DA874AACC979C759E"},
        {"IConnectionPoint", vst3::IConnectionPoint::iid, "70A4156F6E6E4026989148BFAA60D8D1"},
        {"IParamValueQueue", vst3::IParamValueQueue::iid, "01263A18ED074F6F98C9D3564686F9BA"},
        {"IParameterChanges", vst3::IParameterChanges::iid, "A47796630BB64A56B44384A8466FEB9D"},
        {"IEventList", vst3::IEventList::iid, "3A2C4214346349FEB2C4F397B9695A44"},
        {"IComponentHandler", vst3::IComponentHandler::iid, "93A0BEA30BD045DB8E890B0CC1E46AC6"},
        {"IMidiMapping", vst3::IMidiMapping::iid, "DF0FF9F749B74669B63AB7327ADBF5E5"},
        {"IPlugView", vst3::IPlugView::iid, "5BC32507D06049EAA6151B522B755B29"},
        {"IPlugFrame", vst3::IPlugFrame::iid, "367FAF01AFA946938D4DA2A0ED0882A3"},
        {"IEventHandler", vst3::IEventHandler::iid, "561E65C913A0496F813A2C35654D7983"},
        {"ITimerHandler", vst3::ITimerHandler::iid, "10BDD94F41424774821FAD8FECA72CA9"},
        {"IRunLoop", vst3::IRunLoop::iid, "18C3536697764F1A9C5B83857A871389"},
        {"IHostApplication", vst3::IHostApplication::iid, "58E595CCDB2D49698B6AAF8C36A664E5"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(c.iid), c.published) << c.name;
}

TEST(Vst3Abi, UidEqualComparesAllSixteenBytes) {
    vst3::Uid other = vst3::IComponent::iid;
    EXPECT_TRUE(vst3::uidEqual(other.bytes, vst3::IComponent::iid));
    // Flips one bit in the very last byte of the copy. A comparison that stopped after fifteen
    // bytes, or looked at the first words only, would still call the two equal.
    other.bytes[15] ^= 1;
    EXPECT_FALSE(vst3::uidEqual(other.bytes, vst3::IComponent::iid));
    // A null ID counts as unequal and is not dereferenced.
    EXPECT_FALSE(vst3::uidEqual(nullptr, vst3::IComponent::iid));
}

TEST(Vst3Abi, ResultCodesOfNonComPlatforms) {
    EXPECT_EQ(vst3::kNoInterface, -1);
    EXPECT_EQ(vst3::kResultOk, 0);
    EXPECT_EQ(vst3::kResultFalse, 1);
    EXPECT_EQ(vst3::kInvalidArgument, 2);
    EXPECT_EQ(vst3::kNotImplemented, 3);
    EXPECT_EQ(vst3::kInternalError, 4);
    EXPECT_EQ(vst3::kNotInitialized, 5);
    EXPECT_EQ(vst3::kOutOfMemory, 6);
}

// The size is converted to std::size_t so that both sides of the comparison have the same unsigned
// type, and the stringized name tells which struct failed.
#define LAYOUT(type, size) EXPECT_EQ(sizeof(vst3::type), std::size_t{size}) << #type
#define AT(type, field, offset)                                                                              \
    EXPECT_EQ(offsetof(vst3::type, field), std::size_t{offset}) << #type "." #field

// A size alone would miss two swapped fields of equal width, and offsets alone would miss a change
// at the tail, so the larger structs are checked both ways. The gaps between offsets also pin the
// widths of fields that have no line of their own.
TEST(Vst3Abi, StructSizesAndOffsetsOfX86_64) {
    // The text fields follow each other without gaps: url spans 320 - 64 = 256 bytes, email 448 -
    // 320 = 128, and four bytes of flags end at 452.
    LAYOUT(PFactoryInfo, 452);
    AT(PFactoryInfo, url, 64);
    AT(PFactoryInfo, email, 320);
    AT(PFactoryInfo, flags, 448);

    LAYOUT(PClassInfo, 116);
    AT(PClassInfo, cardinality, 16);
    AT(PClassInfo, category, 20);
    AT(PClassInfo, name, 52);

    LAYOUT(PClassInfo2, 440);
    // 116 is exactly the size of PClassInfo, so the longer struct goes on where the shorter one
    // ends.
    AT(PClassInfo2, classFlags, 116);
    AT(PClassInfo2, subCategories, 120);
    AT(PClassInfo2, vendor, 248);
    AT(PClassInfo2, version, 312);
    AT(PClassInfo2, sdkVersion, 376);

    LAYOUT(PClassInfoW, 696);
    AT(PClassInfoW, name, 52);
    // The name now takes 180 - 52 = 128 bytes, against 64 in PClassInfo2, because its characters
    // are two bytes wide. subCategories keeps its 128 bytes in both structs.
    AT(PClassInfoW, classFlags, 180);
    AT(PClassInfoW, subCategories, 184);
    AT(PClassInfoW, vendor, 312);
    AT(PClassInfoW, version, 440);
    AT(PClassInfoW, sdkVersion, 568);

    LAYOUT(BusInfo, 276);
    AT(BusInfo, name, 12);
    AT(BusInfo, busType, 268);
    AT(BusInfo, flags, 272);
    LAYOUT(RoutingInfo, 12);

    LAYOUT(ParameterInfo, 792);
    AT(ParameterInfo, title, 4);
    AT(ParameterInfo, shortTitle, 260);
    AT(ParameterInfo, units, 516);
    AT(ParameterInfo, stepCount, 772);
    // Three texts of 256 bytes after a four-byte id end at 772, and stepCount ends at 776. That is
    // a multiple of eight, so the double follows without padding.
    AT(ParameterInfo, defaultNormalizedValue, 776);
    AT(ParameterInfo, unitId, 784);
    AT(ParameterInfo, flags, 788);

    LAYOUT(ProcessSetup, 24);
    // Three four-byte fields end at 12, and the double needs a multiple of eight, so four bytes of
    // padding come first.
    AT(ProcessSetup, sampleRate, 16);

    LAYOUT(AudioBusBuffers, 24);
    AT(AudioBusBuffers, silenceFlags, 8);
    // With a size of 24 there is room for one pointer only, so the 32-bit and the 64-bit channel
    // pointers share this slot.
    AT(AudioBusBuffers, channelBuffers32, 16);

    LAYOUT(ProcessData, 80);
    AT(ProcessData, numOutputs, 16);
    // numOutputs ends at 20. The pointers start at the next multiple of eight and then follow in
    // steps of eight up to 80.
    AT(ProcessData, inputs, 24);
    AT(ProcessData, outputs, 32);
    AT(ProcessData, inputParameterChanges, 40);
    AT(ProcessData, outputParameterChanges, 48);
    AT(ProcessData, inputEvents, 56);
    AT(ProcessData, outputEvents, 64);
    AT(ProcessData, processContext, 72);

    LAYOUT(ProcessContext, 112);
    AT(ProcessContext, sampleRate, 8);
    AT(ProcessContext, projectTimeSamples, 16);
    AT(ProcessContext, projectTimeMusic, 40);
    AT(ProcessContext, tempo, 72);
    AT(ProcessContext, timeSigNumerator, 80);
    AT(ProcessContext, chord, 88);
    AT(ProcessContext, smpteOffsetSubframes, 92);
    AT(ProcessContext, frameRate, 96);
    AT(ProcessContext, samplesToNextClock, 104);

    LAYOUT(Event, 48);
    AT(Event, sampleOffset, 4);
    AT(Event, ppqPosition, 8);
    AT(Event, flags, 16);
    AT(Event, type, 18);
    // type ends at 20, yet the payload starts at 24: it needs eight-byte alignment, as a struct
    // with a pointer such as DataEvent does.
    AT(Event, noteOn, 24);
    LAYOUT(NoteOnEvent, 20);
    AT(NoteOnEvent, velocity, 8);
    AT(NoteOnEvent, noteId, 16);
    LAYOUT(NoteOffEvent, 16);
    AT(NoteOffEvent, velocity, 4);
    AT(NoteOffEvent, tuning, 12);
    LAYOUT(PolyPressureEvent, 12);
    AT(PolyPressureEvent, pressure, 4);
    LAYOUT(DataEvent, 16);
    AT(DataEvent, bytes, 8);
    LAYOUT(LegacyMIDICCOutEvent, 4);
    AT(LegacyMIDICCOutEvent, value2, 3);

    LAYOUT(ViewRect, 16);
}

TEST(Vst3Abi, EventAndControllerCodes) {
    EXPECT_EQ(vst3::Event::kNoteOnEvent, 0);
    EXPECT_EQ(vst3::Event::kNoteOffEvent, 1);
    EXPECT_EQ(vst3::Event::kPolyPressureEvent, 3);
    // 65535 is the largest value of an unsigned 16-bit field; a signed one could not hold it.
    EXPECT_EQ(vst3::Event::kLegacyMIDICCOutEvent, 65535);
    // The extra codes follow directly after the MIDI controllers 0 to 127, so one number can name
    // either kind.
    EXPECT_EQ(vst3::kCtrlAfterTouch, 128);
    EXPECT_EQ(vst3::kCtrlPitchBend, 129);
    EXPECT_EQ(vst3::kCtrlProgramChange, 130);
    // These are separate bits that a host combines with OR, so each must keep its own position: 2
    // is bit 1, and the tempo flag is bit 10.
    EXPECT_EQ(vst3::ProcessContext::kPlaying, 2u);
    EXPECT_EQ(vst3::ProcessContext::kTempoValid, 1u << 10);
    EXPECT_EQ(vst3::PFactoryInfo::kUnicode, 16);
}

} // namespace
