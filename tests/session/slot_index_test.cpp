/*
 * Pins how a three-part slot address becomes a flat index, and that out-of-range components give
 * -1.
 */
#include <gtest/gtest.h>

#include "session/device_session.h"

using tarven::DeviceSession;

TEST(SlotIndex, CountsSlotsAndRefusesComponentsAboveFive) {
    EXPECT_EQ(DeviceSession::slotIndex({0, 0, 0}), 0);
    EXPECT_EQ(DeviceSession::slotIndex({1, 2, 3}), 36 + 12 + 3);
    // The last slot: 5*36 + 5*6 + 5 = 215.
    EXPECT_EQ(DeviceSession::slotIndex({5, 5, 5}), 215);
    for (tarven::SlotAddress bad : {tarven::SlotAddress{6, 0, 0}, tarven::SlotAddress{0, 7, 0},
                                    tarven::SlotAddress{0, 0, 6}, tarven::SlotAddress{255, 255, 255}})
        EXPECT_EQ(DeviceSession::slotIndex(bad), -1);
}
