// LibusbDevice without a USB device: ordering, posting and teardown of its worker. Discovery and
// transfers against described devices run in the umockdev suite (usb_devices/).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/libusb_device.h"

namespace tarven {

struct LibusbDeviceTestAccess {
    static bool stopping(LibusbDevice& device) {
        std::lock_guard<std::mutex> lock(device.queueMutex);
        return device.stopping;
    }
};

namespace {

// Stands in for the UI thread's queue: the worker posts here, the test thread runs what was posted.
class PostQueue {
public:
    Poster poster(std::function<void()> onPost = nullptr) {
        return [this, onPost](std::function<void()> fn) {
            if (onPost) onPost();
            std::lock_guard<std::mutex> lock(mutex);
            posted.push_back(std::move(fn));
            threads.push_back(std::this_thread::get_id());
            ready.notify_all();
        };
    }
    // Generous bound: the worker only has to get to the jobs.
    bool waitFor(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return ready.wait_for(lock, std::chrono::seconds(30), [&] { return posted.size() >= n; });
    }
    void runAll() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> lock(mutex);
            batch.swap(posted);
        }
        for (auto& fn : batch) fn();
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return posted.size();
    }
    std::vector<std::thread::id> postingThreads() {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> posted;
    std::vector<std::thread::id> threads;
};

TEST(LibusbDevice, CompletesEveryRequestInOrderThroughThePoster) {
    PostQueue queue;
    LibusbDevice device(queue.poster());
    std::vector<std::string> results;
    const auto in = [&](int length) {
        device.controlIn(3, 0, length,
                         [&, length](bool ok, const std::vector<std::uint8_t>& data, const std::string& e) {
                             results.push_back("in " + std::to_string(length) + " " + std::to_string(ok) +
                                               " " + std::to_string(data.size()) + " " + e);
                         });
    };
    const auto out = [&](std::size_t size) {
        device.controlOut(
            1, 0, std::vector<std::uint8_t>(size, 0x21), [&, size](bool ok, const std::string& e) {
                results.push_back("out " + std::to_string(size) + " " + std::to_string(ok) + " " + e);
            });
    };
    in(6);
    out(5);
    device.close(
        [&](bool ok, const std::string& e) { results.push_back("close " + std::to_string(ok) + " " + e); });
    // wLength is 16 bits: longer requests are refused rather than cut short.
    in(65535);
    in(65536);
    out(65536);
    out(0);
    EXPECT_TRUE(results.empty()); // never inline

    ASSERT_TRUE(queue.waitFor(7));
    for (const auto& id : queue.postingThreads()) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_TRUE(results.empty()); // not on the worker either
    queue.runAll();
    EXPECT_EQ(results, (std::vector<std::string>{
                           "in 6 0 0 no device open",
                           "out 5 0 no device open",
                           "close 1 ",
                           "in 65535 0 0 no device open",
                           "in 65536 0 0 transfer longer than 65535 bytes",
                           "out 65536 0 transfer longer than 65535 bytes",
                           "out 0 0 no device open",
                       }));
}

TEST(LibusbDevice, DestructionDiscardsTheJobsStillWaiting) {
    PostQueue queue;
    std::atomic<LibusbDevice*> target{nullptr};
    std::mutex enteredMutex;
    std::condition_variable enteredSignal;
    bool entered = false;
    // The first completion holds the worker inside its job until the destructor has asked it to stop.
    auto device = std::make_unique<LibusbDevice>(queue.poster([&] {
        {
            std::lock_guard<std::mutex> lock(enteredMutex);
            if (entered) return;
            entered = true;
        }
        enteredSignal.notify_all();
        while (!LibusbDeviceTestAccess::stopping(*target.load())) std::this_thread::yield();
    }));
    target = device.get();
    int completed = 0;
    for (int i = 0; i < 4; ++i) device->close([&](bool, const std::string&) { ++completed; });
    {
        std::unique_lock<std::mutex> lock(enteredMutex);
        ASSERT_TRUE(enteredSignal.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    }
    device.reset();
    // The running job finished and posted; the three behind it never ran.
    EXPECT_EQ(queue.size(), 1u);
    queue.runAll();
    EXPECT_EQ(completed, 1);
}

} // namespace
} // namespace tarven
