#pragma once
// A DfuSe loader behind Usb, in memory: DFU states with busy polling, erase, set-address and block
// writes into a flash image, and faults on demand. Every completion goes through the poster, never
// inline, so the caller sees the same ordering as with the real device.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/host.h"
#include "device/usb.h"

namespace tarven::test {

class FakeDfuLoader : public Usb {
public:
    static constexpr std::uint32_t flashStart = 0x08000000;
    static constexpr std::uint32_t applicationStart = 0x08020000;
    static constexpr std::uint32_t flashEnd = 0x08200000;
    static constexpr std::uint32_t sectorSize = 0x20000;
    static constexpr int ownProductId = 0x5741;

    enum State {
        appIdle = 0,
        dfuIdle = 2,
        dnloadSync = 3,
        dnBusy = 4,
        dnloadIdle = 5,
        manifestSync = 6,
        manifest = 7,
        dfuError = 10
    };
    enum StatusCode {
        statusOk = 0,
        errTarget = 1,
        errWrite = 3,
        errErase = 4,
        errAddress = 8,
        errUnknown = 14,
        errStalledPkt = 15
    };

    struct Request {
        enum class Kind { Open, Out, In, Close };
        Kind kind = Kind::Open;
        std::uint8_t request = 0;
        std::uint16_t value = 0;
        std::vector<std::uint8_t> data; // the data stage of an OUT request
        int length = 0;                 // bytes asked for by an IN request
    };
    struct Reply {
        bool ok = true;
        std::vector<std::uint8_t> data;
        std::string error;
    };
    // Sees every request before the loader does; a reply replaces the loader's own handling.
    using Fault = std::function<std::optional<Reply>(const Request&)>;

    FakeDfuLoader(Poster poster, bool romLoader);

    void open(OpenCallback done) override;
    void controlOut(std::uint8_t request, std::uint16_t value, const std::vector<std::uint8_t>& data,
                    OutCallback done) override;
    void controlIn(std::uint8_t request, std::uint16_t value, int length, InCallback done) override;
    void close(CloseCallback done) override;

    // Unplugged from now on: transfers fail as libusb reports a vanished device, open finds nothing.
    void vanish();
    // A GETSTATUS answer as the loader would send it.
    static std::vector<std::uint8_t> statusBytes(int status, int state, int pollTimeout = 0);
    // Fills the flash between first and end (absolute addresses) with a byte.
    void fill(std::uint32_t first, std::uint32_t end, std::uint8_t byte);
    std::vector<std::uint8_t> flashAt(std::uint32_t address, std::size_t length) const;

    std::size_t count(Request::Kind kind, int request = -1) const;
    // OUT requests with bRequest 1, in order.
    std::vector<Request> downloads() const;

    // Settings.
    bool romLoader;
    std::string serial = "FAKE0001";
    // The loader shows up on USB from this open attempt on (1: at once, 0: never).
    int visibleFromAttempt = 1;
    // dfuDNBUSY answers after each download command, and the bwPollTimeout they carry.
    int busyPolls = 1;
    int pollTimeout = 5;
    // Blocks above this size end in errUNKNOWN, as a loader with a smaller buffer answers.
    std::size_t maxBlockSize = 2048;
    Fault fault;

    // What happened.
    std::vector<Request> requests;
    std::vector<std::uint8_t> flash;
    int state = dfuIdle;
    int status = statusOk;
    std::uint32_t addressPointer = flashStart;
    bool isOpen = false;
    bool present = true;
    bool left = false;
    int openAttempts = 0;

private:
    Reply handle(const Request& r);
    Reply download(const Request& r);
    Reply getStatus(int length);
    Reply stall();
    void post(std::function<void()> fn);
    // Runs a command's effect; its status shows once the busy polls are over.
    void command(int resultStatus);

    Poster poster;
    int busyLeft = 0;
    std::size_t blockSize = 0;
    int pendingStatus = statusOk;
};

} // namespace tarven::test
