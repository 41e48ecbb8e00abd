#pragma once
// Usb over libusb-1.0. Every libusb call blocks, so all of them run on one worker thread, one job at a
// time in the order asked for; each result goes back through the poster, never inline.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/host.h"
#include "device/usb.h"

struct libusb_context;
struct libusb_device_handle;

namespace tarven {

class LibusbDevice : public Usb {
public:
    explicit LibusbDevice(Poster poster);
    // Discards the jobs still waiting (no completions), lets a running one finish, then closes.
    ~LibusbDevice() override;
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    void open(OpenCallback done) override;
    void controlOut(std::uint8_t request, std::uint16_t value, const std::vector<std::uint8_t>& data,
                    OutCallback done) override;
    void controlIn(std::uint8_t request, std::uint16_t value, int length, InCallback done) override;
    void close(CloseCallback done) override;

private:
    friend struct LibusbDeviceTestAccess;

    void enqueue(std::function<void()> job);
    void post(std::function<void()> completion);
    void run();

    // Worker-thread halves of the jobs.
    bool openDevice(UsbDeviceInfo& info, std::string& error);
    void closeDevice();

    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    int interfaceNumber = 0;
    Poster poster;
    std::mutex queueMutex;
    std::condition_variable queueReady;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread worker;
};

} // namespace tarven
