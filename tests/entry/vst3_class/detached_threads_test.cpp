// A plug-in module may be unloaded once no detached thread of the core can return into it.
#include <gtest/gtest.h>

#include <atomic>

#include "app/services.h"

namespace {

TEST(HostThreadsDetached, FetchThreadsAreCountedUntilTheyEnd) {
    const std::size_t before = tarven::detachedThreadsStarted();
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i)
        tarven::startFetchThread("not an address", [&](bool ok, std::vector<std::uint8_t>, std::string) {
            EXPECT_FALSE(ok);
            ++done;
        });
    EXPECT_EQ(tarven::detachedThreadsStarted(), before + 3);
    ASSERT_TRUE(tarven::waitForDetachedThreads(30000));
    EXPECT_EQ(done.load(), 3);
}

} // namespace
