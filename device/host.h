#pragma once
// What the session, the simulated instrument and the firmware installer need from the core object.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarven {

struct Usb;

// Hands a function to the UI thread; callable from any thread.
using Poster = std::function<void(std::function<void()>)>;
// Result of Host::fetch, always called on the UI thread.
using FetchCallback = std::function<void(bool ok, std::vector<std::uint8_t> body, std::string error)>;

struct Host {
    virtual ~Host() = default;
    // One-shot timer; returns its id.
    virtual int setTimeout(int ms, std::function<void()> fn) = 0;
    virtual void clearTimeout(int id) = 0;
    virtual void log(const std::string& message) = 0;
    // Milliseconds of a monotonic clock, with fractions.
    virtual double now() = 0;
    virtual void fetch(const std::string& url, FetchCallback cb) = 0;
    // Null when the deliverable has no USB device.
    virtual Usb* usb() = 0;
};

} // namespace tarven
