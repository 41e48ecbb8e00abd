/*
 * Describes a device whose operations return nothing and report their outcome to a callback, so a
 * sequence of open, transfers and close is built by starting each step in the completion of the
 * one before.
 */
#pragma once
// Asynchronous USB control-transfer device; completions run once, later, on the UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarven {

struct UsbDeviceInfo {
    int vendorId = 0;
    int productId = 0;
    std::string serial;
    bool romLoader = false;
};

struct Usb {
    using OpenCallback = std::function<void(bool ok, const UsbDeviceInfo& info, const std::string& error)>;
    using OutCallback = std::function<void(bool ok, const std::string& error)>;
    using InCallback =
        std::function<void(bool ok, const std::vector<std::uint8_t>& data, const std::string& error)>;
    using CloseCallback = std::function<void(bool ok, const std::string& error)>;

    virtual ~Usb() = default;
    virtual void open(OpenCallback done) = 0;
    virtual void controlOut(std::uint8_t request, std::uint16_t value, const std::vector<std::uint8_t>& data,
                            OutCallback done) = 0;
    // A control-in transfer may deliver fewer bytes than `length`, so the callback should go by
    // the size of `data`.
    virtual void controlIn(std::uint8_t request, std::uint16_t value, int length, InCallback done) = 0;
    virtual void close(CloseCallback done) = 0;
};

} // namespace tarven
