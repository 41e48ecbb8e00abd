/*
 * Carries DFU control transfers to a USB device through libusb without blocking the caller. A
 * public call wraps its work in a job, the worker thread runs the jobs in order, and the outcome
 * goes back through the poster. The context, handle and interface number are touched only by the
 * worker, and by the destructor once the worker is joined, so they need no lock; queueMutex guards
 * just the queue and the stopping flag. A transfer needs an earlier successful open, otherwise it
 * completes with an error.
 */
#include "device/libusb_device.h"

#include <libusb-1.0/libusb.h>

#include <utility>

namespace tarven {

namespace {

constexpr int stVendorId = 0x0483;
constexpr int romLoaderProductId = 0xDF11;
// Also bounds how long one control transfer can hold up the jobs queued behind it and the join in
// the destructor.
constexpr unsigned transferTimeoutMs = 5000;
// wLength is 16 bits wide: anything longer would be cut short on the wire.
constexpr std::size_t maxTransferLength = 0xFFFF;

const char* const noLoaderText = "no TARVEN in update mode on USB";
const char* const noDeviceText = "no device open";
const char* const tooLongText = "transfer longer than 65535 bytes";

std::string usbText(int code) {
    return libusb_strerror(code);
}

// The DFU interface of a device of the instrument's vendor, or -1 when it has none.
int dfuInterface(libusb_device* device, int productId) {
    // The ROM loader is taken to have DFU on interface 0, so its descriptors are not read.
    if (productId == romLoaderProductId) return 0;
    libusb_config_descriptor* config = nullptr;
    // An unconfigured device has no active configuration; its first one, at index 0, is read
    // instead.
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0)
        return -1;
    int found = -1;
    for (int i = 0; i < config->bNumInterfaces && found < 0; ++i) {
        const libusb_interface& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = iface.altsetting[a];
            // 0xFE is the application-specific class and 0x01 its DFU subclass. The result is
            // bInterfaceNumber rather than the loop index, because claiming and wIndex go by that
            // number.
            if (alt.bInterfaceClass == 0xFE && alt.bInterfaceSubClass == 0x01) {
                found = alt.bInterfaceNumber;
                break;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

} // namespace

LibusbDevice::LibusbDevice(Poster poster) : poster(std::move(poster)) {
    worker = std::thread([this] { run(); });
}

LibusbDevice::~LibusbDevice() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Set under the lock, so the worker cannot check the flag, miss the notification and then
        // sleep for good.
        stopping = true;
    }
    queueReady.notify_all();
    // After the join no job can be using the handle, which has to be closed before its context
    // goes.
    if (worker.joinable()) worker.join();
    closeDevice();
    if (context) libusb_exit(context);
}

void LibusbDevice::enqueue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        jobs.push_back(std::move(job));
    }
    queueReady.notify_all();
}

void LibusbDevice::post(std::function<void()> completion) {
    if (poster) poster(std::move(completion));
}

void LibusbDevice::run() {
    std::unique_lock<std::mutex> lock(queueMutex);
    for (;;) {
        // Tested ahead of the queue, which is why jobs still waiting are dropped on shutdown.
        if (stopping) return;
        if (jobs.empty()) {
            queueReady.wait(lock);
            continue;
        }
        auto job = std::move(jobs.front());
        jobs.pop_front();
        // Unlocked while the job runs, so enqueue never waits for a transfer.
        lock.unlock();
        // A job that throws loses its completion but must not take the worker down with it.
        try {
            job();
        } catch (...) {}
        // Destroys the job's captures before the lock is retaken, so their destructors never run
        // under queueMutex.
        job = nullptr;
        lock.lock();
    }
}

void LibusbDevice::open(OpenCallback done) {
    enqueue([this, done = std::move(done)]() mutable {
        UsbDeviceInfo info;
        std::string error;
        if (!openDevice(info, error)) info = UsbDeviceInfo{};
        // Success is judged by the empty error text, so each failing path in openDevice must set
        // one.
        post([done = std::move(done), ok = error.empty(), info, error] { done(ok, info, error); });
    });
}

bool LibusbDevice::openDevice(UsbDeviceInfo& info, std::string& error) {
    // The context is made on the first open and kept for later ones; after a failure the next open
    // tries again.
    if (!context && libusb_init(&context) != 0) {
        context = nullptr;
        error = "libusb could not start";
        return false;
    }
    // A reopen must give up the old handle first, or its claim would stand in the way and the
    // pointer would be lost.
    closeDevice();

    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count <= 0) {
        if (list) libusb_free_device_list(list, 1);
        error = noLoaderText;
        return false;
    }
    libusb_device* chosen = nullptr;
    libusb_device_descriptor descriptor{};
    int iface = -1;
    for (ssize_t i = 0; i < count && !chosen; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != stVendorId) continue;
        iface = dfuInterface(list[i], d.idProduct);
        if (iface < 0) continue;
        chosen = list[i];
        descriptor = d;
    }
    if (!chosen) {
        libusb_free_device_list(list, 1);
        error = noLoaderText;
        return false;
    }
    const int opened = libusb_open(chosen, &handle);
    // The open handle holds its own reference to the device, so the list can go on success and
    // failure alike.
    libusb_free_device_list(list, 1);
    if (opened != 0) {
        handle = nullptr;
        error = "the device could not be opened: " + usbText(opened);
        if (opened == LIBUSB_ERROR_ACCESS)
            error += " (no permission: on Windows bind the WinUSB driver, on Linux add a udev rule)";
        return false;
    }

    int configuration = 0;
    // Done before the claim, since libusb refuses a change while an interface is claimed.
    // Selecting the current configuration again would act as a light device reset, hence the
    // comparison.
    if (libusb_get_configuration(handle, &configuration) == 0 && configuration != 1)
        libusb_set_configuration(handle, 1);
    // A kernel driver bound to the interface is detached for the claim and given back on release.
    // Only when one is bound: asking usbfs to disconnect nothing fails on some stacks.
    if (libusb_kernel_driver_active(handle, iface) == 1) libusb_set_auto_detach_kernel_driver(handle, 1);
    const int claimed = libusb_claim_interface(handle, iface);
    if (claimed != 0) {
        libusb_close(handle);
        handle = nullptr;
        error = "the DFU interface is busy: " + usbText(claimed);
        return false;
    }
    // Recorded only after a successful claim, for closeDevice to release and the transfers to
    // address.
    interfaceNumber = iface;
    libusb_set_interface_alt_setting(handle, iface, 0);

    info.vendorId = descriptor.idVendor;
    info.productId = descriptor.idProduct;
    info.romLoader = descriptor.idProduct == romLoaderProductId;
    if (descriptor.iSerialNumber != 0) {
        unsigned char serial[128] = {};
        const int n = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, serial, 127);
        // A serial number that cannot be read stays empty and does not fail the open.
        if (n > 0) info.serial.assign(reinterpret_cast<const char*>(serial), static_cast<std::size_t>(n));
    }
    return true;
}

void LibusbDevice::closeDevice() {
    // The null handle marks the closed state, so closing twice does nothing.
    if (!handle) return;
    libusb_release_interface(handle, interfaceNumber);
    libusb_close(handle);
    handle = nullptr;
}

void LibusbDevice::controlOut(std::uint8_t request, std::uint16_t value,
                              const std::vector<std::uint8_t>& data, OutCallback done) {
    // The data is copied because the caller's vector may be gone when the worker gets here.
    enqueue([this, request, value, data = std::vector<std::uint8_t>(data), done = std::move(done)]() mutable {
        std::string error;
        // Checked before the cast to 16 bits, where 65536 bytes would turn into a length of 0.
        if (data.size() > maxTransferLength) {
            error = tooLongText;
        } else if (!handle) {
            error = noDeviceText;
        } else {
            // 0x21 means host to device, class request, interface recipient; the interface number
            // travels as wIndex.
            const int r = libusb_control_transfer(handle, 0x21, request, value,
                                                  static_cast<std::uint16_t>(interfaceNumber & 0xFFFF),
                                                  data.empty() ? nullptr : data.data(),
                                                  static_cast<std::uint16_t>(data.size()), transferTimeoutMs);
            if (r < 0)
                error = usbText(r);
            else if (static_cast<std::size_t>(r) != data.size())
                error = "short transfer";
        }
        post([done = std::move(done), error] { done(error.empty(), error); });
    });
}

void LibusbDevice::controlIn(std::uint8_t request, std::uint16_t value, int length, InCallback done) {
    enqueue([this, request, value, length, done = std::move(done)]() mutable {
        std::vector<std::uint8_t> data;
        std::string error;
        if (length > static_cast<int>(maxTransferLength)) {
            error = tooLongText;
        } else if (!handle) {
            error = noDeviceText;
        } else {
            data.assign(length > 0 ? static_cast<std::size_t>(length) : 0, 0);
            // 0xA1 is the device-to-host counterpart of 0x21.
            const int r = libusb_control_transfer(handle, 0xA1, request, value,
                                                  static_cast<std::uint16_t>(interfaceNumber & 0xFFFF),
                                                  data.empty() ? nullptr : data.data(),
                                                  static_cast<std::uint16_t>(data.size()), transferTimeoutMs);
            if (r < 0) {
                error = usbText(r);
                data.clear();
            } else {
                // A short answer counts as success: with 6 bytes asked for and 4 received, the
                // callback gets 4, so the receiver must check the size.
                data.resize(static_cast<std::size_t>(r) < data.size() ? static_cast<std::size_t>(r)
                                                                      : data.size());
            }
        }
        post([done = std::move(done), data = std::move(data), error] { done(error.empty(), data, error); });
    });
}

void LibusbDevice::close(CloseCallback done) {
    // Queued like a transfer, so those requested earlier finish first; it reports success even
    // when nothing was open.
    enqueue([this, done = std::move(done)]() mutable {
        closeDevice();
        post([done = std::move(done)] { done(true, std::string()); });
    });
}

} // namespace tarven
