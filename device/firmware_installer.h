#pragma once
// Writes a firmware or bootloader image into the instrument's flash through its DFU loader (the
// chip's ROM loader or the instrument's own bootloader), reporting progress as text and percent.
// Everything here runs on the UI thread; USB completions and Host timers drive it.
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/host.h"
#include "device/usb.h"
#include "model/model.h"

namespace tarven {

class FirmwareInstaller {
public:
    static constexpr std::uint32_t bootloaderStart = 0x08000000;
    static constexpr std::uint32_t applicationStart = 0x08020000;
    static constexpr std::uint32_t flashEnd = 0x08200000;

    // The outcome of one status procedure (polling until not busy, or settling to idle).
    struct Status {
        bool ok = false;
        int status = 0;      // bStatus of the last answer
        int state = 0;       // bState of the last answer
        int pollTimeout = 0; // bwPollTimeout of the last answer, ms
        std::string error;
        bool badAnswer = false; // the last answer was unusable
        bool timedOut = false;  // still busy when the time budget was spent
    };

    struct Impl;

    FirmwareInstaller(Usb& usb, Host& host, std::function<void(const FirmwareProgress&)> onProgress);
    // Abandons a running installation: pending completions and timers find it gone and do nothing.
    ~FirmwareInstaller();
    FirmwareInstaller(const FirmwareInstaller&) = delete;
    FirmwareInstaller& operator=(const FirmwareInstaller&) = delete;

    // Ignored while an installation runs. Runs at once up to the first USB request.
    void start(std::vector<std::uint8_t> image, unsigned baseAddress, bool bootloader);
    // Empty when the image suits its region (bootloader or application), else the reason.
    static std::string checkImage(const std::vector<std::uint8_t>& image, bool bootloader);

private:
    std::unique_ptr<Impl> impl;
};

struct FirmwareInstaller::Impl {
    template <class T> struct Await;
    struct OpenResult;
    struct InResult;
    struct OutResult;
    struct Installation;

    Impl(Usb& usb, Host& host, std::function<void(const FirmwareProgress&)> onProgress);
    // Expires the alive flag first, then frees a suspended installation without resuming it.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void report(const std::string& text, float percent);
    // Text and percent stay as the last step left them, so the user sees where it stopped.
    void fail(const std::string& error);

    static Status parseStatus(bool ok, const std::vector<std::uint8_t>& data, const std::string& error);
    // One GETSTATUS and what its answer calls for: done, wait while busy, or ask again.
    static void poll(Impl& d, std::weak_ptr<bool> alive, int maxInterval, int timeout, int elapsed,
                     int retries, int failures, std::function<void(Status)> done);
    // One GETSTATUS on the way to dfuIDLE, clearing errors and aborting what the loader is doing.
    static void settleRound(Impl& d, std::weak_ptr<bool> alive, int round, std::function<void(Status)> done);

    // The steps the installation waits on.
    static Await<OpenResult> open(Impl& d);
    static Await<InResult> in(Impl& d, std::uint8_t request, std::uint16_t value, int length);
    static Await<OutResult> out(Impl& d, std::uint8_t request, std::uint16_t value,
                                std::vector<std::uint8_t> data);
    static Await<OutResult> close(Impl& d);
    static Await<int> sleep(Impl& d, int ms);
    static Await<Status> ready(Impl& d, int maxInterval, int timeout);
    static Await<Status> settle(Impl& d);

    static Installation run(Impl& d, std::vector<std::uint8_t> image, unsigned baseAddress, bool bootloader);

    Usb& usb;
    Host& host;
    std::function<void(const FirmwareProgress&)> onProgress;
    FirmwareProgress progress;
    std::shared_ptr<bool> alive;
    bool romLoader = false;
    // The suspended installation; the frame clears it when it ends.
    std::coroutine_handle<> installation;
};

} // namespace tarven
