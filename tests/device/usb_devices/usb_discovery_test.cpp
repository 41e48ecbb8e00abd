// LibusbDevice against real libusb, with USB devices described in this folder and played by
// umockdev-run. Each suite expects the device set that its CTest entry loads (tests/device/usb.cmake);
// transfers are answered from the .ioctl recordings, which match the exact setup packets, wIndex
// included.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/libusb_device.h"

namespace tarven {
namespace {

const std::string noLoader = "no TARVEN in update mode on USB";

class UsbDevice : public ::testing::Test {
protected:
    struct Opened {
        bool ok = false;
        UsbDeviceInfo info;
        std::string error;
    };
    struct Result {
        bool ok = false;
        std::vector<std::uint8_t> data;
        std::string error;
    };

    Opened open() {
        Opened r;
        device.open([&](bool ok, const UsbDeviceInfo& info, const std::string& error) {
            r = {ok, info, error};
        });
        drain();
        return r;
    }
    Result in(std::uint8_t request, int length) {
        Result r;
        device.controlIn(request, 0, length,
                         [&](bool ok, const std::vector<std::uint8_t>& data, const std::string& error) {
                             r = {ok, data, error};
                         });
        drain();
        return r;
    }
    Result out(std::uint8_t request, std::vector<std::uint8_t> data) {
        Result r;
        device.controlOut(request, 0, data, [&](bool ok, const std::string& error) { r = {ok, {}, error}; });
        drain();
        return r;
    }
    Result close() {
        Result r;
        device.close([&](bool ok, const std::string& error) { r = {ok, {}, error}; });
        drain();
        return r;
    }

    // Waits (generously) for the one posted completion and runs it on this thread.
    void drain() {
        std::function<void()> fn;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(ready.wait_for(lock, std::chrono::seconds(60), [&] { return !posted.empty(); }));
            fn = std::move(posted.front());
            posted.pop_front();
        }
        fn();
    }

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> posted;
    LibusbDevice device{[this](std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(std::move(fn));
        ready.notify_all();
    }};
};

const std::vector<std::uint8_t> setAddress{0x21, 0x00, 0x00, 0x02, 0x08};

// Device nodes of the USB bus this process holds open.
int usbNodesOpen() {
    int n = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (!ec && target.string().find("/dev/bus/usb/") != std::string::npos) ++n;
    }
    return n;
}

using NoDevice = UsbDevice;
TEST_F(NoDevice, OpenFindsNothingAndStaysClosed) {
    const Opened r = open();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, noLoader);
    EXPECT_EQ(r.info.vendorId, 0);
    EXPECT_EQ(r.info.productId, 0);
    EXPECT_FALSE(r.info.romLoader);
    EXPECT_EQ(in(3, 6).error, "no device open");
    EXPECT_EQ(out(1, setAddress).error, "no device open");
    const Result closed = close();
    EXPECT_TRUE(closed.ok);
    EXPECT_EQ(closed.error, "");
}

using RomLoader = UsbDevice;
TEST_F(RomLoader, OpensInterfaceZeroAndTransfers) {
    const Opened r = open();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.info.vendorId, 0x0483);
    EXPECT_EQ(r.info.productId, 0xDF11);
    EXPECT_TRUE(r.info.romLoader);

    const Result status = in(3, 0); // no data stage
    EXPECT_TRUE(status.ok) << status.error;
    EXPECT_TRUE(status.data.empty());
    EXPECT_TRUE(out(1, setAddress).ok);
    EXPECT_EQ(out(1, {0x21, 0x00, 0x00, 0x00, 0x08}).error, "short transfer");
    const Result abort = out(6, {}); // zero-length OUT
    EXPECT_TRUE(abort.ok) << abort.error;
    // A request the device does not answer fails with libusb's own text.
    const Result unknown = out(1, {0x41});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, libusb_strerror(LIBUSB_ERROR_IO));

    // Opening again releases the first and finds the same one.
    const int held = usbNodesOpen();
    EXPECT_EQ(held, 1);
    const Opened again = open();
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(usbNodesOpen(), held);
    EXPECT_TRUE(out(1, setAddress).ok);

    EXPECT_TRUE(close().ok);
    EXPECT_EQ(usbNodesOpen(), 0);
    EXPECT_EQ(out(1, setAddress).error, "no device open");
    EXPECT_TRUE(close().ok);
}

using OwnBootloader = UsbDevice;
TEST_F(OwnBootloader, UsesTheInterfaceWithTheDfuAlternateSetting) {
    const Opened r = open();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.info.vendorId, 0x0483);
    EXPECT_EQ(r.info.productId, 0x5741);
    EXPECT_FALSE(r.info.romLoader);
    // Both recordings carry wIndex 2; another interface number would find no answer.
    EXPECT_TRUE(in(3, 0).ok);
    EXPECT_TRUE(out(1, setAddress).ok);
    EXPECT_TRUE(close().ok);
}

using MixedBus = UsbDevice;
TEST_F(MixedBus, SkipsOtherVendorsAndDevicesWithoutDfu) {
    const Opened r = open();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.info.productId, 0x5741);
    EXPECT_TRUE(out(1, setAddress).ok);
}

using NoLoaderOnBus = UsbDevice;
TEST_F(NoLoaderOnBus, FindsNoDeviceThatFits) {
    const Opened r = open();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, noLoader);
    EXPECT_EQ(in(3, 0).error, "no device open");
}

} // namespace
} // namespace tarven
