/*
 * Simulates the device side of a DfuSe update entirely in memory. Transfers are logged in
 * requests, answered by handle from the current state, and their results handed to the poster. A
 * download takes effect on the flash image at once, but command holds its outcome back, and only
 * GETSTATUS polls move the state on. A caller therefore has to open, send a download, poll until
 * dnloadIdle, and only then send the next one; anything sent earlier stalls and needs CLRSTATUS.
 */
#include "tests/support/fake_dfu_loader.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <utility>

namespace tarven::test {

namespace {

// Reads the little-endian address behind the command byte, so d needs at least five bytes: 21 00
// 00 02 08 gives 0x08020000.
std::uint32_t address(const std::vector<std::uint8_t>& d) {
    return static_cast<std::uint32_t>(d[1]) | static_cast<std::uint32_t>(d[2]) << 8 |
           static_cast<std::uint32_t>(d[3]) << 16 | static_cast<std::uint32_t>(d[4]) << 24;
}

} // namespace

// The image starts out erased, 0xFF throughout, and its index 0 stands for flashStart, so absolute
// addresses are reduced by that before use.
FakeDfuLoader::FakeDfuLoader(Poster poster, bool romLoader)
    : romLoader(romLoader), flash(flashEnd - flashStart, 0xFF), poster(std::move(poster)) {}

void FakeDfuLoader::post(std::function<void()> fn) {
    poster(std::move(fn));
}

// The timeout takes three bytes, low byte first, between status and state: 300 ms becomes 2C 01
// 00.
std::vector<std::uint8_t> FakeDfuLoader::statusBytes(int status, int state, int pollTimeout) {
    return {static_cast<std::uint8_t>(status),
            static_cast<std::uint8_t>(pollTimeout & 0xFF),
            static_cast<std::uint8_t>((pollTimeout >> 8) & 0xFF),
            static_cast<std::uint8_t>((pollTimeout >> 16) & 0xFF),
            static_cast<std::uint8_t>(state),
            0};
}

// isOpen stays as it was; handle checks present first, so an open handle gets the no-device error.
void FakeDfuLoader::vanish() {
    present = false;
}

// The end is exclusive, and both addresses must lie within flashStart to flashEnd because nothing
// is checked here.
void FakeDfuLoader::fill(std::uint32_t first, std::uint32_t end, std::uint8_t byte) {
    std::fill(flash.begin() + (first - flashStart), flash.begin() + (end - flashStart), byte);
}

std::vector<std::uint8_t> FakeDfuLoader::flashAt(std::uint32_t at, std::size_t length) const {
    const auto begin = flash.begin() + (at - flashStart);
    return {begin, begin + static_cast<std::ptrdiff_t>(length)};
}

// A negative request number matches every request of the kind.
std::size_t FakeDfuLoader::count(Request::Kind kind, int request) const {
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const Request& r) {
        return r.kind == kind && (request < 0 || r.request == request);
    }));
}

std::vector<FakeDfuLoader::Request> FakeDfuLoader::downloads() const {
    std::vector<Request> out;
    for (const Request& r : requests)
        if (r.kind == Request::Kind::Out && r.request == 1) out.push_back(r);
    return out;
}

void FakeDfuLoader::open(OpenCallback done) {
    Request r;
    r.kind = Request::Kind::Open;
    requests.push_back(r);
    ++openAttempts;
    // Only a failing reply counts here; an ok one falls through to the normal visibility check.
    // The attempt has already been counted, so a faulted open also brings visibleFromAttempt
    // closer.
    if (fault) {
        if (auto reply = fault(r); reply && !reply->ok) {
            post([done = std::move(done), error = reply->error] { done(false, UsbDeviceInfo{}, error); });
            return;
        }
    }
    // With visibleFromAttempt 3, attempts 1 and 2 fail and the third succeeds. Zero needs its own
    // test, since no attempt number is below it.
    if (!present || visibleFromAttempt == 0 || openAttempts < visibleFromAttempt) {
        post([done = std::move(done)] { done(false, UsbDeviceInfo{}, "no TARVEN in update mode on USB"); });
        return;
    }
    // Opening does not reset the DFU state, so an error left by an earlier session is still there.
    isOpen = true;
    UsbDeviceInfo info;
    info.vendorId = 0x0483;
    info.productId = romLoader ? 0xDF11 : ownProductId;
    info.serial = serial;
    info.romLoader = romLoader;
    post([done = std::move(done), info] { done(true, info, std::string()); });
}

void FakeDfuLoader::controlOut(std::uint8_t request, std::uint16_t value,
                               const std::vector<std::uint8_t>& data, OutCallback done) {
    Request r;
    r.kind = Request::Kind::Out;
    r.request = request;
    r.value = value;
    r.data = data;
    requests.push_back(r);
    // The request is carried out now and only its completion is posted, so flash and state have
    // already changed when the callback runs.
    const Reply reply = handle(r);
    post([done = std::move(done), reply] { done(reply.ok, reply.ok ? std::string() : reply.error); });
}

void FakeDfuLoader::controlIn(std::uint8_t request, std::uint16_t value, int length, InCallback done) {
    Request r;
    r.kind = Request::Kind::In;
    r.request = request;
    r.value = value;
    r.length = length;
    requests.push_back(r);
    Reply reply = handle(r);
    // A failed transfer delivers no bytes, even if a fault reply carried some.
    if (!reply.ok) reply.data.clear();
    post([done = std::move(done), reply] {
        done(reply.ok, reply.data, reply.ok ? std::string() : reply.error);
    });
}

// Closing succeeds even when nothing was open, and the fault hook is not asked.
void FakeDfuLoader::close(CloseCallback done) {
    Request r;
    r.kind = Request::Kind::Close;
    requests.push_back(r);
    isOpen = false;
    post([done = std::move(done)] { done(true, std::string()); });
}

FakeDfuLoader::Reply FakeDfuLoader::handle(const Request& r) {
    // The hook comes before the presence and open checks, so it can answer for an absent device
    // too. Its reply leaves state, flash and busy count untouched.
    if (fault)
        if (auto reply = fault(r)) return *reply;
    if (!present) return Reply{false, {}, libusb_strerror(LIBUSB_ERROR_NO_DEVICE)};
    if (!isOpen) return Reply{false, {}, "no device open"};
    if (r.kind == Request::Kind::In) return r.request == 3 ? getStatus(r.length) : stall();
    switch (r.request) {
    case 1:
        return download(r);
    case 4: // CLRSTATUS
        // This is the way out of dfuError, because ABORT stalls there.
        state = dfuIdle;
        status = statusOk;
        busyLeft = 0;
        return Reply{};
    case 6: // ABORT is not accepted in the error state
        if (state == dfuError) return stall();
        state = dfuIdle;
        busyLeft = 0;
        return Reply{};
    default:
        return stall();
    }
}

FakeDfuLoader::Reply FakeDfuLoader::stall() {
    state = dfuError;
    status = errStalledPkt;
    return Reply{false, {}, libusb_strerror(LIBUSB_ERROR_PIPE)};
}

// Parks the result until the busy polls are used up. With busyPolls 1 the first GETSTATUS reports
// dnBusy and the second dnloadIdle or dfuError.
void FakeDfuLoader::command(int resultStatus) {
    pendingStatus = resultStatus;
    busyLeft = busyPolls;
    state = dnloadSync;
}

FakeDfuLoader::Reply FakeDfuLoader::download(const Request& r) {
    // A download sent before the previous one was polled to its end finds dnloadSync or dnBusy
    // here and stalls.
    if (state != dfuIdle && state != dnloadIdle) return stall();
    const auto& d = r.data;
    if (r.value == 0) {
        // An empty block 0 asks the loader to leave; the device disappears only with the next
        // GETSTATUS.
        if (d.empty()) {
            left = true;
            state = manifestSync;
            return Reply{};
        }
        // The erase command without an address wipes the whole flash. Outside the ROM loader it is
        // refused through the status, so the transfer itself still succeeds.
        if (d.size() == 1 && d[0] == 0x41) {
            if (!romLoader) {
                command(errTarget);
            } else {
                fill(flashStart, flashEnd, 0xFF);
                command(statusOk);
            }
            return Reply{};
        }
        if (d.size() == 5 && (d[0] == 0x41 || d[0] == 0x21)) {
            const std::uint32_t a = address(d);
            if (a < flashStart || a >= flashEnd) {
                command(errAddress);
            } else if (d[0] == 0x21) {
                addressPointer = a;
                // Forgets the old transfer size, so the first data block after a new address sets
                // it again.
                blockSize = 0;
                command(statusOk);
            } else if (!romLoader && a < applicationStart) {
                command(errTarget);
            } else {
                // Rounds down to the start of the sector: 0x08025000 is 0x25000 into the flash, in
                // sector 1, so 0x08020000 up to 0x08040000 is erased.
                const std::uint32_t sector = flashStart + (a - flashStart) / sectorSize * sectorSize;
                fill(sector, sector + sectorSize, 0xFF);
                command(statusOk);
            }
            return Reply{};
        }
        return stall();
    }
    // Data blocks start at number 2; letting 1 through would make the offset below negative.
    if (r.value == 1) return stall();
    if (d.size() > maxBlockSize) {
        command(errUnknown);
        return Reply{};
    }
    // Blocks are numbered in units of the transfer size, which the first full block sets.
    if (d.size() > blockSize) blockSize = d.size();
    // With the pointer at 0x08020000 and 2048-byte blocks, block 4 lands at 0x08021000. A short
    // last block keeps the larger size and so still lands right behind its predecessor. The 64-bit
    // sum cannot wrap before the range check.
    const std::uint64_t at = addressPointer + static_cast<std::uint64_t>(r.value - 2) * blockSize;
    if (at < flashStart || at + d.size() > flashEnd) {
        command(errAddress);
    } else if (!romLoader && at < applicationStart) {
        command(errTarget);
    } else {
        std::copy(d.begin(), d.end(), flash.begin() + static_cast<std::ptrdiff_t>(at - flashStart));
        command(statusOk);
    }
    return Reply{};
}

FakeDfuLoader::Reply FakeDfuLoader::getStatus(int length) {
    int timeout = 0;
    if (state == dnloadSync || state == dnBusy) {
        // Only busy answers carry a poll timeout; the answer that ends the wait reports 0.
        if (busyLeft > 0) {
            --busyLeft;
            state = dnBusy;
            timeout = pollTimeout;
        } else if (pendingStatus != statusOk) {
            state = dfuError;
            status = pendingStatus;
        } else {
            state = dnloadIdle;
            status = statusOk;
        }
    } else if (state == manifestSync) {
        // The loader starts the firmware and is gone from the bus after this answer.
        state = manifest;
        // The reply is still built below, so the caller gets this last answer. Later transfers and
        // opens fail until present is set again.
        present = false;
    }
    Reply reply{true, statusBytes(status, state, timeout), {}};
    // A shorter request gets just the leading bytes, and a negative length gets none.
    if (length < static_cast<int>(reply.data.size())) reply.data.resize(length < 0 ? 0 : length);
    return reply;
}

} // namespace tarven::test
