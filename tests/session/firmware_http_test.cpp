// The firmware view over real HTTP: the core object's fetch gets the catalogue, both change logs and an
// image from a server on 127.0.0.1, for page gestures that reach the session through the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/instance_fixture.h"
#include "tests/session/firmware_fixture.h"
#include "tests/support/detached_work.h"
#include "tests/support/http_server.h"

using namespace tarven;
using namespace tarven::test;

namespace {

class FirmwareHttpTest : public InstanceFixture {
protected:
    void SetUp() override {
        clearProxyEnvironment();
        make("1");
    }
    void TearDown() override {
        InstanceFixture::TearDown();
        expectDetachedThreadsEnded();
    }
    // Ticks on real time until done() holds; fetches run on real threads.
    template <class Done> bool tickUntil(Done done) {
        return pollUntil([this] { tick(); }, done);
    }
    HttpServer server;
};

TEST_F(FirmwareHttpTest, CatalogueChangeLogsAndImage) {
    // An entry may be a bare file name or an object with "file". The older version comes first
    // here so that the expected order shows sorting by number: 1.10.0 is newer than 1.9.3, though
    // as text it would sort below it.
    server.route("/firmwares.json",
                 {200,
                  {{"Content-Type", "application/json"}},
                  R"({"1.9.3": "old.bin", "1.10.0": {"file": "new.bin", "public": true}})"});
    server.route("/firmware/CHANGELOG.md", {200, {}, "# Firmware\n- faster"});
    server.route("/CHANGELOG.md", {200, {}, "# Configurator"});
    const auto image = firmwareImage(70000);
    // Built from iterators, so zero bytes in the image don't cut the body short.
    server.route("/firmware/new.bin", {200, {}, std::string(image.begin(), image.end())});

    const std::string base = server.url("");
    const auto& update = model().firmwareUpdate;
    // Read before the gesture, since the counter rises by one per finished change log. Waiting for
    // seq + 2 covers both logs in whichever order they end.
    const int seq = update.changelogSeq;
    gesture({{"type", "firmwareList"}, {"url", base}});
    ASSERT_TRUE(tickUntil([&] { return !update.listLoading && update.changelogSeq == seq + 2; }));
    EXPECT_EQ(update.list,
              (std::vector<FirmwareListEntry>{{"1.10.0", "new.bin", false}, {"1.9.3", "old.bin", false}}));
    EXPECT_EQ(update.listError, "");
    EXPECT_EQ(update.firmwareChangelog, "# Firmware\n- faster");
    EXPECT_EQ(update.changelogError, "");
    EXPECT_EQ(update.appChangelog, "# Configurator");

    gesture({{"type", "firmwareFetch"}, {"url", base}, {"file", "new.bin"}, {"version", "1.10.0"}});
    ASSERT_TRUE(tickUntil([&] { return !update.fetching; }));
    EXPECT_EQ(update.fetchError, "");
    EXPECT_EQ(update.fetchedImage, image);
    EXPECT_EQ(update.fetchedVersion, "1.10.0");

    // No route exists for this file, so the server answers 404.
    gesture({{"type", "firmwareFetch"}, {"url", base}, {"file", "gone.bin"}});
    ASSERT_TRUE(tickUntil([&] { return !update.fetching; }));
    EXPECT_EQ(update.fetchError, "the firmware image could not be loaded (HTTP 404)");

    std::vector<std::string> targets;
    for (const auto& r : server.requests()) targets.push_back(r.target);
    // The requests run on several threads and may arrive in a different order each run. Sorting
    // makes the comparison stable and still catches a missing or repeated request.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets,
              (std::vector<std::string>{"/CHANGELOG.md", "/firmware/CHANGELOG.md", "/firmware/gone.bin",
                                        "/firmware/new.bin", "/firmwares.json"}));
}

TEST_F(FirmwareHttpTest, AFailingServerIsReported) {
    server.route("/firmwares.json", {500, {}, "oops"});
    // The firmware change log has no route and fails with 404 too.
    server.route("/CHANGELOG.md", {404, {}, "missing"});
    const auto& update = model().firmwareUpdate;
    const int seq = update.changelogSeq;
    gesture({{"type", "firmwareList"}, {"url", server.url("")}});
    // Failed change logs must count as well, or this wait would never end.
    ASSERT_TRUE(tickUntil([&] { return !update.listLoading && update.changelogSeq == seq + 2; }));
    EXPECT_EQ(update.listError, "the firmware list could not be read (HTTP 500)");
    // Only the firmware log's failure is reported here; the application log's shows just as an
    // empty text.
    EXPECT_EQ(update.changelogError, "the firmware change log could not be read (HTTP 404)");
    EXPECT_EQ(update.appChangelog, ""); // the built-in one stays in use
}

} // namespace
