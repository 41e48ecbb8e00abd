/*
 * Checks the state a new Model starts in and how it reads parameter values. Reads go to the
 * current image, stored reads prefer the reference image, and a group that neither holds falls
 * back to a default. The images are filled through the group setters directly, so these tests do
 * not depend on the update methods. The last test shows that an image assigned to a model is
 * independent of its source.
 */
#include <gtest/gtest.h>

#include "model/model.h"
#include "tests/model/model_images.h"

using namespace tarven;
using tarven::testing::imageWithGroups;

TEST(Model, InitialValues) {
    const Model m;
    EXPECT_EQ(m.connection, ConnectionState::NoPort);
    EXPECT_EQ(m.presetChannel, 1);
    EXPECT_EQ(m.groupChannels, (std::array<std::int32_t, 6>{2, 3, 4, 5, 6, 7}));
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(m.channelModSource[static_cast<std::size_t>(c)], -1);
        EXPECT_EQ(m.channelModDest[static_cast<std::size_t>(c)], -1);
    }
    // -1 means no value yet, which leaves 0 free to be a real value.
    for (int v : {m.local, m.pgmIn, m.pgmOut, m.catchup, m.brightness, m.powerUps, m.totalMinutes})
        EXPECT_EQ(v, -1);
    EXPECT_EQ(m.automationTarget, -1);
    EXPECT_EQ(m.keyIndex, -1);
    EXPECT_EQ(m.sentGroupSelect, -1);
    EXPECT_EQ(m.lastGroupSelect, -1);
    EXPECT_TRUE(m.busyWait);
    EXPECT_EQ(m.uiSelected, (std::set<int>{0}));
    EXPECT_EQ(m.selectedGroup, 0);
    EXPECT_FALSE(m.current || m.reference || m.project || m.copiedGroup || m.firmware || m.stats);
    EXPECT_FALSE(m.synced || m.projectPending || m.dirty || m.link || m.mpe || m.unison);

    const AdvancedSettings& a = m.admin.advanced;
    for (double d :
         {a.catchupDelta, a.moveDetectDelta, a.moveThreshold, a.moveHysteresis, a.voiceLevelExponent})
        EXPECT_EQ(d, -1.0);
    EXPECT_EQ(a.thdLevel, -1);
    EXPECT_EQ(a.extInConsumerLevel, -1);
    EXPECT_FALSE(m.admin.unlocked);
    EXPECT_EQ(m.admin.lockoutMs, 0);
    EXPECT_EQ(m.firmwareUpdate.progress, FirmwareProgress{});
    EXPECT_FALSE(m.firmwareUpdate.available || m.firmwareUpdate.awaitingRestart);
}

TEST(Model, Clamp) {
    EXPECT_EQ(clamp(0, 5, -3), 0);
    EXPECT_EQ(clamp(0, 5, 3), 3);
    EXPECT_EQ(clamp(0, 5, 9), 5);
}

TEST(Model, ReadsFallBackWithoutAnImageOrGroup) {
    Model m;
    const ParamDescriptor& priority = *paramByKey("notePriority");
    const ParamDescriptor& panning = *paramByKey("panning");
    const ParamDescriptor& fine = *paramByKey("freqFine");
    EXPECT_EQ(m.paramValue(0, priority), 0); // default -1 reads as 0
    EXPECT_EQ(m.paramValue(0, panning), 64);
    EXPECT_EQ(m.paramValue(0, fine), 63);
    EXPECT_EQ(m.storedParamValue(0, panning), 64);
    // The float read ignores the row's own default and gives the middle, 0.5, for each row; the
    // integer reads above do use the default.
    for (const auto& row : paramTable) EXPECT_EQ(m.paramFloat(3, row), 0.5f) << row.key;

    m.current = imageWithGroups(2);
    EXPECT_EQ(m.paramValue(1, panning), 0); // the image's zero, not the default
    EXPECT_EQ(m.paramValue(2, panning), 64);
    // A negative index falls back in the same way as one past the last group.
    EXPECT_EQ(m.paramValue(-1, panning), 64);
    EXPECT_EQ(m.paramFloat(2, panning), 0.5f);
    EXPECT_EQ(m.storedParamValue(5, panning), 64);
}

TEST(Model, ReadsFromTheImages) {
    Model m;
    m.current = imageWithGroups(2);
    m.current->groups[1].setSwitchByte(3, 1); // loop on
    m.current->groups[1].setSoundParam(14, 0.75f);
    const ParamDescriptor& loop = *paramByKey("loop");
    const ParamDescriptor& panning = *paramByKey("panning");
    // A switch is stored as a byte but reads as a float of 0.0 or 1.0.
    EXPECT_EQ(m.paramFloat(1, loop), 1.0f);
    EXPECT_EQ(m.paramFloat(0, loop), 0.0f);
    EXPECT_EQ(m.paramFloat(1, panning), 0.75f);
    // 0.75 * 128 = 96; the reference value below follows the same scale, 0.25 * 128 = 32.
    EXPECT_EQ(m.paramValue(1, panning), 96);

    // Stored values come from the reference image when it has the group, else from current.
    EXPECT_EQ(m.storedParamValue(1, panning), 96);
    // This reference holds group 0 alone, so group 1 still has to read 96 from current.
    m.reference = imageWithGroups(1);
    m.reference->groups[0].setSoundParam(14, 0.25f);
    EXPECT_EQ(m.storedParamValue(0, panning), 32);
    EXPECT_EQ(m.storedParamValue(1, panning), 96);
}

TEST(Model, ImagesAreCopiedWhole) {
    PresetImage source = imageWithGroups(3);
    source.name = "Bells";
    source.groups[2].setMod(4, 8, 0.5f, -1.0f, true);
    source.tail = {1, 2, 3};

    Model m;
    m.reference = source; // into an empty optional
    Model n;
    n.reference = imageWithGroups(6);
    // Six groups are replaced by three, so leftovers from the longer image would break the
    // comparison.
    n.reference = source; // over a filled one
    EXPECT_EQ(*m.reference, source);
    EXPECT_EQ(*n.reference, source);

    // Changing the source after the copies are made would show up in the model if the two shared
    // any storage.
    source.groups[2].setMod(4, 8, 0.1f, 1.0f, false);
    source.name = "Other";
    EXPECT_EQ(m.reference->groups[2].modDepth(4, 8), 0.5f);
    EXPECT_EQ(m.reference->name, "Bells");
    EXPECT_EQ(*m.reference, *n.reference);
}
