#include "model/sysex.h"

#include <gtest/gtest.h>

TEST(Sysex, Placeholder) { EXPECT_EQ(tarven::sysex::encode(1, 2, 3, 4, {}).size(), 9u); }
