/*
 * Installs a firmware image over USB DFU: start() checks the image and launches run(), a coroutine
 * that opens the loader, brings it to idle, erases, writes in blocks and triggers the restart.
 * Where run() has to wait, an Await suspends it and the completion callback of the USB call or
 * timer resumes it. Below that level, poll() and settleRound() are callback chains that repeat the
 * status request. The shared alive flag tells late callbacks that the Impl is gone, and progress
 * carries the state and outcome to onProgress.
 */
#include "device/firmware_installer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

namespace tarven {

namespace {

// Request numbers of the USB DFU class. GETSTATUS is read with controlIn; the others are sent with
// controlOut.
constexpr std::uint8_t dfuDnload = 1;
constexpr std::uint8_t dfuGetStatus = 3;
constexpr std::uint8_t dfuClrStatus = 4;
constexpr std::uint8_t dfuAbort = 6;

// State numbers as DFU reports them in byte 4 of a status answer. Sync and busy are the two that
// poll() waits out; another state with status 0 counts as finished.
constexpr int stateIdle = 2;
constexpr int stateDnloadSync = 3;
constexpr int stateDnBusy = 4;
constexpr int stateError = 10;
// Index of errUNKNOWN in statusNames. The write loop takes it as a hint to try another block size.
constexpr int statusUnknown = 14;

// Step of the erase loop, 128 KiB.
constexpr std::uint32_t sectorSize = 0x20000;
constexpr std::uint32_t bootloaderSize =
    FirmwareInstaller::applicationStart - FirmwareInstaller::bootloaderStart;
constexpr std::uint32_t applicationSize = FirmwareInstaller::flashEnd - FirmwareInstaller::applicationStart;

// Open attempts after the first, 500 ms apart: about 20 s for the instrument to show up.
constexpr int openRetries = 40;
// Status requests that settleRound() makes at most, with up to seven recovery attempts between
// them.
constexpr int settleRounds = 8;

// Indexed directly by the status byte, so parseStatus() has to reject values above 15 before the
// lookup.
const char* const statusNames[16] = {"OK",         "errTARGET",       "errFILE",     "errWRITE",
                                     "errERASE",   "errCHECK_ERASED", "errPROG",     "errVERIFY",
                                     "errADDRESS", "errNOTDONE",      "errFIRMWARE", "errVENDOR",
                                     "errUSBR",    "errPOR",          "errUNKNOWN",  "errSTALLEDPKT"};

// True when the flag has been freed or set to false. Callbacks must ask this before they touch the
// Impl reference they captured, because that reference dangles once the installer is destroyed.
bool gone(const std::weak_ptr<bool>& alive) {
    const auto flag = alive.lock();
    return !flag || !*flag;
}

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}

// Command byte followed by the address, lowest byte first: command 0x21 with address 0x12345678
// gives 21 78 56 34 12.
std::vector<std::uint8_t> dfuseCommand(std::uint8_t command, std::uint32_t address) {
    return {
        command, static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>((address >> 8) & 0xFF),
        static_cast<std::uint8_t>((address >> 16) & 0xFF), static_cast<std::uint8_t>((address >> 24) & 0xFF)};
}

// Reads the little-endian 32-bit word at a word index, so index 1 covers bytes 4 to 7. There is no
// bounds check; checkImage() calls it after making sure of at least 512 bytes.
std::uint32_t word(const std::vector<std::uint8_t>& image, std::size_t index) {
    const std::size_t at = index * 4;
    return static_cast<std::uint32_t>(image[at]) | static_cast<std::uint32_t>(image[at + 1]) << 8 |
           static_cast<std::uint32_t>(image[at + 2]) << 16 | static_cast<std::uint32_t>(image[at + 3]) << 24;
}

} // namespace

// Gathers the callback's arguments in one value, since an Await hands exactly one result back to
// the coroutine.
struct FirmwareInstaller::Impl::OpenResult {
    bool ok = false;
    UsbDeviceInfo info;
    std::string error;
};

struct FirmwareInstaller::Impl::InResult {
    bool ok = false;
    std::vector<std::uint8_t> data;
    std::string error;
};

struct FirmwareInstaller::Impl::OutResult {
    bool ok = false;
    std::string error;
};

// One asynchronous step. The completion keeps only a weak reference to the installer: once the
// installer is gone it neither touches this awaitable (freed with the frame) nor resumes.
template <class T> struct FirmwareInstaller::Impl::Await {
    // Starts the step and receives the function to call on completion. It isn't run before the
    // co_await, so building an Await has no effect on the device.
    std::function<void(std::function<void(T)>)> starter;
    const std::shared_ptr<bool>& alive;
    std::optional<T> result;

    // Suspends in any case. If the step completes at once, the resume simply happens inside the
    // starter call.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> procedure) {
        // Taken out first: the step may complete and free this frame before the starter returns.
        auto start = std::move(starter);
        // The completion captures this weak copy and not the member, because the member lies in
        // the coroutine frame that may already be freed when the completion arrives.
        std::weak_ptr<bool> weak = alive;
        start([this, procedure, weak](T value) {
            if (gone(weak)) return;
            result = std::move(value);
            procedure.resume();
        });
    }
    // The completion fills result before it resumes the procedure, so the optional holds a value
    // here.
    T await_resume() { return std::move(*result); }
};

// The installation's coroutine: runs eagerly up to its first wait and frees itself when it ends.
struct FirmwareInstaller::Impl::Installation {
    struct promise_type {
        // The compiler passes run()'s own arguments to the promise constructor. The first is the
        // Impl, which is how the promise reaches it; the rest are ignored.
        template <class... Rest> explicit promise_type(Impl& d, Rest&&...) : impl(d) {}
        ~promise_type() {
            // Clears the handle only if it still names this frame. The last progress callback may
            // already have started another installation, whose handle must survive the end of this
            // one.
            if (impl.installation.address() == self) impl.installation = nullptr;
        }
        // Runs before the first statement of run(), so the handle is stored before any wait and
        // the destructor can find a suspended frame. The returned object is empty; nothing has to
        // keep it.
        Installation get_return_object() {
            const auto handle = std::coroutine_handle<promise_type>::from_promise(*this);
            self = handle.address();
            impl.installation = handle;
            return {};
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        // Not suspending at the end makes the frame destroy itself, which leaves the stored handle
        // invalid unless the promise destructor clears it.
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() {
            try {
                // Rethrows the current exception to sort it by type. It then ends up as a failed
                // progress instead of leaving the coroutine, whose frame is freed afterwards.
                throw;
            } catch (const std::exception& e) {
                impl.fail(e.what());
            } catch (...) {
                impl.fail("unexpected failure");
            }
        }

        Impl& impl;
        void* self = nullptr;
    };
};

FirmwareInstaller::Impl::Impl(Usb& usb, Host& host, std::function<void(const FirmwareProgress&)> onProgress)
    : usb(usb), host(host), onProgress(std::move(onProgress)), alive(std::make_shared<bool>(true)) {}

// The flag is turned off first, so pending USB and timer callbacks return early, and then the
// suspended frame is destroyed. The handle is cleared before destroy() because the promise
// destructor looks at it.
FirmwareInstaller::Impl::~Impl() {
    *alive = false;
    alive.reset();
    if (installation) {
        const auto frame = installation;
        installation = nullptr;
        frame.destroy();
    }
}

// Changes text and percent but none of the state flags, so a caller that ends the installation has
// to set those beforehand.
void FirmwareInstaller::Impl::report(const std::string& text, float percent) {
    progress.text = text;
    progress.percent = percent;
    if (onProgress) onProgress(progress);
}

// Leaves the last text and percent in place, so the listener still sees how far the installation
// came. running is cleared before the callback, which lets a new start() get past its guard.
void FirmwareInstaller::Impl::fail(const std::string& error) {
    progress.running = false;
    progress.failed = true;
    progress.error = error;
    host.log("FirmwareInstaller: " + error);
    if (onProgress) onProgress(progress);
}

// Turns a GETSTATUS answer into a Status. badAnswer marks an answer that is too short or out of
// range, as distinct from a failed transfer or a well-formed error report; the retry rules depend
// on that difference. The status and state fields stay filled in on a reported error, since
// callers decide by them.
FirmwareInstaller::Status FirmwareInstaller::Impl::parseStatus(bool ok, const std::vector<std::uint8_t>& data,
                                                               const std::string& error) {
    Status s;
    if (!ok) {
        s.error = "GETSTATUS failed: " + error;
        return s;
    }
    if (data.size() < 6) {
        s.error = "GETSTATUS answered " + std::to_string(data.size()) + " bytes";
        s.badAnswer = true;
        return s;
    }
    s.status = data[0];
    // Three bytes, lowest first, in milliseconds: 64 00 00 is 100 and 2C 01 00 is 300.
    s.pollTimeout = data[1] | data[2] << 8 | data[3] << 16;
    s.state = data[4];
    // Guards the statusNames lookup below as well as the state comparisons of the callers.
    if (s.status > 15 || s.state > 10) {
        s.error = "invalid DFU status (" + std::to_string(s.status) + ", " + std::to_string(s.state) + ")";
        s.badAnswer = true;
        return s;
    }
    if (s.status != 0 || s.state == stateError) {
        s.error = std::string("the bootloader reports ") + statusNames[s.status] +
                  (s.state == stateError ? " (error state)" : "");
        return s;
    }
    s.ok = true;
    return s;
}

// Asks for the status until the loader is no longer busy, an error is final or the time is up,
// then calls done. Each round passes its counters to the next through the arguments. elapsed sums
// the requested waits and not the time spent in transfers, so the real duration can exceed
// timeout.
void FirmwareInstaller::Impl::poll(Impl& d, std::weak_ptr<bool> alive, int maxInterval, int timeout,
                                   int elapsed, int retries, int failures, std::function<void(Status)> done) {
    d.usb.controlIn(
        dfuGetStatus, 0, 6,
        [&d, alive, maxInterval, timeout, elapsed, retries, failures,
         done = std::move(done)](bool ok, const std::vector<std::uint8_t>& data, const std::string& error) {
            if (gone(alive)) return;
            Status s = parseStatus(ok, data, error);
            if (s.ok && (s.state == stateDnloadSync || s.state == stateDnBusy)) {
                // Keeps the loader's wish between 1 ms and maxInterval: with a maximum of 60, a
                // wish of 0 becomes 1 and one of 5000 becomes 60.
                const int wait = std::min(std::max(s.pollTimeout, 1), maxInterval);
                // Checked before waiting, so a wait that would overrun the limit isn't begun.
                if (elapsed + wait > timeout) {
                    s.ok = false;
                    s.timedOut = true;
                    s.error = "timed out";
                    done(s);
                    return;
                }
                d.host.setTimeout(wait, [&d, alive, maxInterval, timeout, elapsed, wait, done] {
                    if (gone(alive)) return;
                    // A proper busy answer resets both counters, so the limits on retries apply to
                    // consecutive trouble and not to the whole wait.
                    poll(d, alive, maxInterval, timeout, elapsed + wait, 0, 0, done);
                });
                return;
            }
            if (s.ok) {
                done(s);
                return;
            }
            // The ROM loader stumbles now and then; the own bootloader only garbles answers.
            const bool again = d.romLoader ? elapsed + 20 <= timeout && (s.badAnswer || failures + 1 < 3)
                                           : s.badAnswer && retries < 3;
            // With the own bootloader, garbled answers are asked again three times and any other
            // error is final at once. With the ROM loader, garbled answers are repeated until the
            // time is up, and other failures are final at the third in a row.
            if (!again) {
                done(s);
                return;
            }
            // Logs the first repeat of a streak only, which keeps a long stumble from filling the
            // log.
            if (retries == 0)
                d.host.log("FirmwareInstaller: bad status answer, asking again (" + s.error + ")");
            // A garbled answer ends the streak of other failures, so two errors, a garbled answer
            // and two more errors don't reach the limit of three.
            const int nextFailures = s.badAnswer ? 0 : failures + 1;
            d.host.setTimeout(20, [&d, alive, maxInterval, timeout, elapsed, retries, nextFailures, done] {
                if (gone(alive)) return;
                poll(d, alive, maxInterval, timeout, elapsed + 20, retries + 1, nextFailures, done);
            });
        });
}

// Brings the loader to idle with status OK, whatever an earlier transfer left behind. One round
// reads the status, sends a clear or an abort if needed, waits 20 ms and hands over to the next
// round.
void FirmwareInstaller::Impl::settleRound(Impl& d, std::weak_ptr<bool> alive, int round,
                                          std::function<void(Status)> done) {
    d.usb.controlIn(dfuGetStatus, 0, 6,
                    [&d, alive, round, done = std::move(done)](bool ok, const std::vector<std::uint8_t>& data,
                                                               const std::string& error) {
                        if (gone(alive)) return;
                        Status s = parseStatus(ok, data, error);
                        // Doesn't use s.ok, because a well-formed error report is just what
                        // CLRSTATUS below can deal with.
                        const bool usable = ok && !s.badAnswer;
                        if (usable && s.state == stateIdle && s.status == 0) {
                            done(s);
                            return;
                        }
                        if (round + 1 < settleRounds) {
                            // Captures by value, since it outlives this callback when it is handed
                            // to controlOut.
                            auto next = [&d, alive, round, done] {
                                d.host.setTimeout(20, [&d, alive, round, done] {
                                    if (gone(alive)) return;
                                    settleRound(d, alive, round + 1, done);
                                });
                            };
                            // Without a readable state there is no telling which request fits, so
                            // the round just asks again.
                            if (!usable) {
                                next();
                                return;
                            }
                            // The error state is left with CLRSTATUS and other states with ABORT.
                            // The result of the request is ignored, as the next status answer
                            // shows whether it helped.
                            d.usb.controlOut(s.state == stateError ? dfuClrStatus : dfuAbort, 0, {},
                                             [alive, next](bool, const std::string&) {
                                                 if (gone(alive)) return;
                                                 next();
                                             });
                            return;
                        }
                        // After the last round a status can be free of errors and still not idle.
                        // It is turned into a failure here so the caller doesn't go on.
                        if (s.ok) {
                            s.ok = false;
                            s.error = "the loader stays in state " + std::to_string(s.state);
                        }
                        done(s);
                    });
}

// The helpers from here to settle() adapt callback calls to co_await. They capture the Impl by
// reference, which holds because the coroutine is destroyed together with it.
auto FirmwareInstaller::Impl::open(Impl& d) -> Await<OpenResult> {
    return {[&d](std::function<void(OpenResult)> done) {
                d.usb.open(
                    [done = std::move(done)](bool ok, const UsbDeviceInfo& info, const std::string& error) {
                        done(OpenResult{ok, info, error});
                    });
            },
            d.alive, std::nullopt};
}

auto FirmwareInstaller::Impl::in(Impl& d, std::uint8_t request, std::uint16_t value, int length)
    -> Await<InResult> {
    return {[&d, request, value, length](std::function<void(InResult)> done) {
                d.usb.controlIn(request, value, length,
                                [done = std::move(done)](bool ok, const std::vector<std::uint8_t>& data,
                                                         const std::string& error) {
                                    done(InResult{ok, data, error});
                                });
            },
            d.alive, std::nullopt};
}

auto FirmwareInstaller::Impl::out(Impl& d, std::uint8_t request, std::uint16_t value,
                                  std::vector<std::uint8_t> data) -> Await<OutResult> {
    // The data moves into the starter, so the caller's vector needn't live on until the request is
    // sent.
    return {[&d, request, value, data = std::move(data)](std::function<void(OutResult)> done) {
                d.usb.controlOut(request, value, data,
                                 [done = std::move(done)](bool ok, const std::string& error) {
                                     done(OutResult{ok, error});
                                 });
            },
            d.alive, std::nullopt};
}

auto FirmwareInstaller::Impl::close(Impl& d) -> Await<OutResult> {
    return {[&d](std::function<void(OutResult)> done) {
                d.usb.close([done = std::move(done)](bool ok, const std::string& error) {
                    done(OutResult{ok, error});
                });
            },
            d.alive, std::nullopt};
}

auto FirmwareInstaller::Impl::sleep(Impl& d, int ms) -> Await<int> {
    return {[&d, ms](std::function<void(int)> done) {
                // The value passed on has no meaning of its own; an Await just needs something to
                // resume with.
                d.host.setTimeout(ms, [done = std::move(done), ms] { done(ms); });
            },
            d.alive, std::nullopt};
}

// Waits with all counters at zero. maxInterval caps the pause between two status requests and
// timeout the sum of the pauses, both in milliseconds.
auto FirmwareInstaller::Impl::ready(Impl& d, int maxInterval, int timeout) -> Await<Status> {
    return {[&d, maxInterval, timeout](std::function<void(Status)> done) {
                poll(d, d.alive, maxInterval, timeout, 0, 0, 0, std::move(done));
            },
            d.alive, std::nullopt};
}

auto FirmwareInstaller::Impl::settle(Impl& d) -> Await<Status> {
    return {[&d](std::function<void(Status)> done) { settleRound(d, d.alive, 0, std::move(done)); }, d.alive,
            std::nullopt};
}

// clang 14 cannot emit the function-type check's prologue for the split parts of a coroutine when
// coverage instrumentation is on too; the check is moot here, as run is only ever called directly.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
auto FirmwareInstaller::Impl::run(Impl& d, std::vector<std::uint8_t> image, unsigned baseAddress,
                                  bool bootloader) -> Installation {
    // The image is a by-value parameter and therefore lives in the coroutine frame, beyond the
    // return of start(). The Impl is held by reference.
    d.report("Waiting for TARVEN in update mode", 0);
    OpenResult opened;
    for (int failedOpens = 0;; ++failedOpens) {
        opened = co_await open(d);
        if (opened.ok) break;
        // Reached after the first attempt and 40 further ones, so there is no extra pause before
        // giving up.
        if (failedOpens == openRetries) {
            d.fail("TARVEN did not appear in update mode (" + opened.error + ")");
            co_return;
        }
        co_await sleep(d, 500);
    }
    // Has to be set before the first poll(), which chooses its retry rules by it.
    d.romLoader = opened.info.romLoader;
    d.host.log("FirmwareInstaller: DFU device " + hex32(static_cast<std::uint32_t>(opened.info.vendorId)) +
               ":" + hex32(static_cast<std::uint32_t>(opened.info.productId)) +
               (d.romLoader ? " (ROM loader)" : " (TARVEN bootloader)"));

    // Set once something went wrong with the loader open: the end closes it, then fails.
    std::string failure;
    if (bootloader && !d.romLoader)
        failure =
            "TARVEN is in its own update mode, not in the chip's ROM loader: switch it off, then on again "
            "with LEGATO held, and repeat step 1";

    // A loader left in an error or mid-download by an earlier attempt wouldn't accept a new
    // download command, so it is settled before anything is erased.
    if (failure.empty()) {
        const Status settled = co_await settle(d);
        if (!settled.ok) failure = "the bootloader does not answer (" + settled.error + ")";
    }

    if (failure.empty() && bootloader) {
        d.report("Erasing the whole flash", 2);
        // The erase command without an address clears the whole flash; the sector loop below sends
        // the same command byte with one.
        const OutResult erase = co_await out(d, dfuDnload, 0, std::vector<std::uint8_t>(1, 0x41));
        if (!erase.ok) {
            failure = "mass erase refused: " + erase.error;
        } else {
            // Allows 240 s for the whole chip, against 20 s for a single sector below.
            const Status s = co_await ready(d, 120, 240000);
            if (s.ok)
                d.report("Flash erased", 20);
            else
                failure = "mass erase " + (s.timedOut ? std::string("timed out") : "failed: " + s.error);
        }
    } else if (failure.empty() && !d.romLoader) {
        // The bootloader region below the application is never touched, so the presets survive.
        d.report("Erasing the old firmware (presets are kept)", 0);
        for (std::uint32_t a = applicationStart; a < flashEnd; a += sectorSize) {
            const OutResult erase = co_await out(d, dfuDnload, 0, dfuseCommand(0x41, a));
            if (!erase.ok) {
                failure = "erase command refused at " + hex32(a) + ": " + erase.error;
                break;
            }
            // An accepted request only means the command has arrived. The erase shows its outcome
            // in the status, so the next sector has to wait for it.
            const Status s = co_await ready(d, 60, 20000);
            if (!s.ok) {
                failure = std::string("erase ") + (s.timedOut ? "timed out" : "failed") + " at " + hex32(a) +
                          (s.timedOut ? "" : ": " + s.error);
                break;
            }
            // Erasing takes the first 20 percent. With a bootloader region of one sector, the
            // distance from bootloaderStart equals the bytes erased so far including this sector,
            // and the last sector lands on 20.
            d.report("Erasing the old firmware (presets are kept)",
                     static_cast<float>((a - bootloaderStart) * 20.0 / applicationSize));
        }
    }

    bool written = false;
    if (failure.empty()) {
        // Loaders that cannot take a block size say so with an unusable answer or errUNKNOWN.
        const bool small = d.romLoader || bootloader;
        // Order of block sizes to try: 1024, 2048, 512 for the ROM loader or a bootloader image,
        // otherwise 2048, 1024, 512.
        const std::array<int, 3> sizes{small ? 1024 : 2048, small ? 2048 : 1024, 512};
        std::string lastError;
        // Each attempt sets the address again and starts over at the first block, because the
        // block size decides where a block number lands in flash.
        for (int which = 0; which < 3 && !written; ++which) {
            const std::size_t size = static_cast<std::size_t>(sizes[which]);
            d.report(which == 0
                         ? std::string("Writing the new firmware")
                         : "Writing the new firmware again with " + std::to_string(size) + " byte blocks",
                     20);
            // failed gives up altogether, moveOn goes on to the next block size. With neither set
            // after the block loop, the whole image has been sent.
            bool failed = false;
            bool moveOn = false;
            // Block number 0 marks the data as a command, here the one that sets the base address
            // for the numbered blocks.
            const OutResult address = co_await out(d, dfuDnload, 0, dfuseCommand(0x21, baseAddress));
            if (!address.ok) {
                lastError = "set address refused: " + address.error;
                break;
            }
            const Status addressed = co_await ready(d, 60, 20000);
            if (!addressed.ok) {
                lastError = addressed.timedOut ? std::string("set address timed out")
                                               : "set address failed: " + addressed.error;
                // A timeout or a specific error wouldn't be cured by another block size, so only
                // an unusable answer or errUNKNOWN leads to the next one.
                if (!addressed.badAnswer && addressed.status != statusUnknown) break;
                co_await settle(d);
                continue;
            }
            // Rounds up so a partial last block counts: 100,000 bytes in 2048-byte blocks make 49,
            // the last of them 1696 bytes long.
            const std::size_t blocks = (image.size() + size - 1) / size;
            const std::string ofBlocks = " of " + std::to_string(blocks);
            for (std::size_t k = 0; k < blocks; ++k) {
                const auto first = image.begin() + static_cast<std::ptrdiff_t>(k * size);
                const auto end =
                    image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), (k + 1) * size));
                const std::string block = std::to_string(k + 1);
                // DfuSe data blocks start at number 2, and the loader computes the address as base
                // + (number - 2) * block size. The first block thus goes exactly to baseAddress.
                const OutResult sent = co_await out(d, dfuDnload, static_cast<std::uint16_t>(k + 2),
                                                    std::vector<std::uint8_t>(first, end));
                if (!sent.ok) {
                    lastError = "write refused at block " + block + ofBlocks + ": " + sent.error;
                    failed = true;
                    break;
                }
                const Status s = co_await ready(d, 60, 20000);
                if (s.ok) {
                    // Writing covers 20 to 95 percent: block 10 of 20 reports 57.5.
                    d.report("Writing the new firmware", static_cast<float>(20.0 + (k + 1) * 75.0 / blocks));
                    continue;
                }
                if (s.timedOut) {
                    lastError = "write timed out at block " + block;
                    failed = true;
                } else {
                    lastError = "write failed at block " + block + ofBlocks + ": " + s.error;
                    moveOn = s.badAnswer || s.status == statusUnknown;
                    failed = !moveOn;
                }
                break;
            }
            if (failed) break;
            if (moveOn) {
                // The result isn't needed, since setting the address in the next attempt fails if
                // the loader hasn't recovered.
                co_await settle(d);
                continue;
            }
            written = true;
        }
        if (!written) failure = lastError.empty() ? "writing failed" : lastError;
    }

    // Common exit for trouble in any phase after opening. The device is closed before fail() tells
    // the listener, so a retry started from that callback doesn't meet a device still open.
    if (!written) {
        co_await close(d);
        d.fail(failure);
        co_return;
    }

    d.report("Starting the new firmware", 98);
    // An empty download ends the transfer, and the status request after it makes the loader act on
    // it. The results aren't checked, because the device may drop off the bus before it answers.
    co_await out(d, dfuDnload, 0, std::vector<std::uint8_t>());
    co_await in(d, dfuGetStatus, 0, 6);
    co_await close(d);
    // The flags change before the last report, so the listener sees 100 percent together with
    // done.
    d.progress.running = false;
    d.progress.done = true;
    d.report("TARVEN is restarting", 100);
}

FirmwareInstaller::FirmwareInstaller(Usb& usb, Host& host,
                                     std::function<void(const FirmwareProgress&)> onProgress)
    : impl(std::make_unique<Impl>(usb, host, std::move(onProgress))) {}

FirmwareInstaller::~FirmwareInstaller() = default;

// Does nothing while an installation is running. Otherwise it resets the progress, and run()
// begins inside this call, so onProgress may be called before start() returns.
void FirmwareInstaller::start(std::vector<std::uint8_t> image, unsigned baseAddress, bool bootloader) {
    if (impl->progress.running) return;
    impl->progress = FirmwareProgress{};
    impl->progress.running = true;
    // Erasing for an image that cannot be written would leave the instrument without firmware.
    if (const std::string problem = checkImage(image, bootloader); !problem.empty()) {
        // Also clears running, so another file can be tried straight away.
        impl->fail(problem);
        return;
    }
    Impl::run(*impl, std::move(image), baseAddress, bootloader);
}

// Returns an empty string for an acceptable image, otherwise the text to show. The size comes
// first because the later checks read the first eight bytes.
std::string FirmwareInstaller::checkImage(const std::vector<std::uint8_t>& image, bool bootloader) {
    if (image.size() < 512) return "the file is too small to be a firmware image";
    if (image.size() > (bootloader ? bootloaderSize : applicationSize))
        return bootloader ? "the file is larger than the bootloader region"
                          : "the file is larger than TARVEN's application flash";
    // Byte 3 is the top byte of the first little-endian word, which in a Cortex-M vector table is
    // the initial stack pointer.
    const std::uint8_t stackTop = image[3];
    if (stackTop != 0x20 && stackTop != 0x24 && stackTop != 0x30)
        return "not an TARVEN image (no vector table)";
    // The second word is the reset handler's address. Its lowest bit must be set, as Cortex-M runs
    // Thumb code only, and it must point into the region the image is meant for; that tells an
    // application from a bootloader image.
    const std::uint32_t reset = word(image, 1);
    const std::uint32_t first = bootloader ? bootloaderStart : applicationStart;
    const std::uint32_t end = bootloader ? applicationStart : flashEnd;
    if ((reset & 1) == 0 || reset < first || reset >= end)
        return bootloader ? "this image is not a bootloader (its code is not at the start of flash)"
                          : "this image is not built for the application region (a bootloader image?)";
    return {};
}

} // namespace tarven
