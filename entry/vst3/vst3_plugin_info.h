#pragma once
// What the VST3 module tells hosts about itself, and how it makes the plug-in.
#include "framework/vst3/vst3_factory.h"

namespace tarven {

// The class ID's four words; on Linux each is laid out big-endian.
inline constexpr vst3::Uid vst3ClassId =
    vst3::makeUid(0xF2AEE70D, 0x00DE4F4E, 0x426E776B /* Bnwk */, 0x54727663 /* Trvc */);

vst3::FactoryRecord vst3FactoryRecord();
vst3::ClassRecord vst3ClassRecord();
// A new plug-in object's audio-processor interface holding one reference, or null; never throws.
vst3::FUnknown* vst3CreatePlugin(void* context);
void vst3ModuleInit();
// The last exit; returns at once.
void vst3ModuleExit();

} // namespace tarven
