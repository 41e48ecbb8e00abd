#pragma once
// Tests that start detached threads (fetches, the opener's reaper) wait for them: a thread still
// ending as the program exits leaves its per-thread state behind, and the leak check reports it.
#include <gtest/gtest.h>

#include "app/services.h"

namespace tarven::test {

inline void expectDetachedThreadsEnded() {
    EXPECT_TRUE(waitForDetachedThreads(60000)) << "a detached thread still runs";
}

} // namespace tarven::test
