// The firmware view over real HTTP: a server on 127.0.0.1 serves the catalogue, the change logs and an
// image, fetched on threads as the core does and handed back to the session's thread.
#include "tests/session/firmware_fixture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/services.h"
#include "tests/support/http_server.h"

using namespace tarven;
using namespace tarven::test;

namespace {

// Fetches on a thread of their own; completions wait in a box until the test's thread runs them.
class HttpHost : public FakeHost {
public:
    void fetch(const std::string& url, FetchCallback cb) override {
        FakeHost::fetch(url, nullptr);
        auto box = inbox;
        startFetchThread(
            url, [box, cb = std::move(cb)](bool ok, std::vector<std::uint8_t> body, std::string error) {
                std::lock_guard<std::mutex> lock(box->mutex);
                box->jobs.push_back([cb, ok, body = std::move(body), error = std::move(error)]() mutable {
                    cb(ok, std::move(body), std::move(error));
                });
                box->arrived.notify_all();
            });
    }
    Usb* usb() override { return nullptr; }

    // Runs completions as they arrive until done() holds or the time is up.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::vector<std::function<void()>> jobs;
            {
                std::unique_lock<std::mutex> lock(inbox->mutex);
                if (!inbox->arrived.wait_until(lock, end, [&] { return !inbox->jobs.empty(); })) return false;
                jobs.swap(inbox->jobs);
            }
            for (auto& job : jobs) job();
        }
        return true;
    }

private:
    struct Inbox {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<std::function<void()>> jobs;
    };
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
};

class FirmwareHttpTest : public ::testing::Test {
protected:
    HttpServer server;
    HttpHost host;
    Model model;
    ScriptedTransport link{host};
    DeviceSession session{model, link, host, [] {}};
};

TEST_F(FirmwareHttpTest, CatalogueChangeLogsAndImage) {
    server.route("/firmwares.json",
                 {200,
                  {{"Content-Type", "application/json"}},
                  R"({"1.9.3": "old.bin", "1.10.0": {"file": "new.bin", "public": true}})"});
    server.route("/firmware/CHANGELOG.md", {200, {}, "# Firmware\n- faster"});
    server.route("/CHANGELOG.md", {404, {}, "missing"});
    const auto image = firmwareImage(70000);
    server.route("/firmware/new.bin", {200, {}, std::string(image.begin(), image.end())});

    const std::string base = server.url("");
    session.handleGesture({{"type", "firmwareList"}, {"url", base}});
    const auto& update = model.firmwareUpdate;
    const int seq = update.changelogSeq;
    ASSERT_TRUE(host.pumpUntil([&] { return !update.listLoading && update.changelogSeq == seq + 2; }));
    EXPECT_EQ(update.list,
              (std::vector<FirmwareListEntry>{{"1.10.0", "new.bin", false}, {"1.9.3", "old.bin", false}}));
    EXPECT_EQ(update.listError, "");
    EXPECT_EQ(update.firmwareChangelog, "# Firmware\n- faster");
    EXPECT_EQ(update.changelogError, "");
    EXPECT_EQ(update.appChangelog, ""); // the built-in one stays

    session.handleGesture(
        {{"type", "firmwareFetch"}, {"url", base}, {"file", "new.bin"}, {"version", "1.10.0"}});
    ASSERT_TRUE(host.pumpUntil([&] { return !update.fetching; }));
    EXPECT_EQ(update.fetchError, "");
    EXPECT_EQ(update.fetchedImage, image);
    EXPECT_EQ(update.fetchedVersion, "1.10.0");

    session.handleGesture({{"type", "firmwareFetch"}, {"url", base}, {"file", "gone.bin"}});
    ASSERT_TRUE(host.pumpUntil([&] { return !update.fetching; }));
    EXPECT_EQ(update.fetchError, "the firmware image could not be loaded (HTTP 404)");

    std::vector<std::string> targets;
    for (const auto& r : server.requests()) targets.push_back(r.target);
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets,
              (std::vector<std::string>{"/CHANGELOG.md", "/firmware/CHANGELOG.md", "/firmware/gone.bin",
                                        "/firmware/new.bin", "/firmwares.json"}));
}

} // namespace
