// Arbitrary bytes as a firmware file for the image check, and as the loader's answers to a whole
// installation: every installation must end, done or failed, and a failure after an open must have
// closed the loader first.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/firmware_installer.h"

using namespace tarven;

namespace {

// Runs the raw input through the image check and the status parser, then plays one installation on
// a virtual clock. Bytes is a single cursor over the input: its first two values choose the
// bootloader mode and the image size, and ScriptedUsb takes the rest as it answers requests. Each
// answer is queued on VirtualHost as a zero-delay timer, so the installer moves on only while the
// harness calls runOne. When the queue is empty, the last progress report and the last USB request
// are judged.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool empty() const { return at >= size; }
    std::uint8_t next() { return at < size ? data[at++] : 0; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

class VirtualHost : public Host {
public:
    // Timers are keyed by due time and then id, so two due at the same moment run in the order
    // they were armed. A negative delay counts as zero.
    int setTimeout(int ms, std::function<void()> fn) override {
        timers.emplace(std::make_pair(clock + (ms < 0 ? 0 : ms), nextId), std::move(fn));
        return nextId++;
    }
    // Cancelling does nothing, so a cancelled callback still runs at its due time and the
    // installer also meets stale timeouts.
    void clearTimeout(int) override {}
    void log(const std::string&) override {}
    double now() override { return static_cast<double>(clock); }
    void fetch(const std::string&, FetchCallback) override {}
    Usb* usb() override { return nullptr; }

    // Jumps the clock to the earliest due time. The entry leaves the map before its callback runs,
    // so timers armed by the callback join a queue that no longer holds it.
    bool runOne() {
        if (timers.empty()) return false;
        auto first = timers.begin();
        clock = first->first.first;
        auto fn = std::move(first->second);
        timers.erase(first);
        fn();
        return true;
    }

private:
    long long clock = 0;
    int nextId = 1;
    std::map<std::pair<long long, int>, std::function<void()>> timers;
};

// Answers every request from the fuzz bytes; once they run out the device is gone.
class ScriptedUsb : public Usb {
public:
    ScriptedUsb(Bytes& bytes, VirtualHost& host) : bytes(bytes), host(host) {}

    void open(OpenCallback done) override {
        last = 'o';
        const bool ok = !bytes.empty() && bytes.next() & 1;
        // Stays true after one successful open, even if a later open fails, because the final
        // check asks whether any open succeeded.
        opened = opened || ok;
        UsbDeviceInfo info;
        info.vendorId = 0x0483;
        // A second byte is used only after success: 01 01 opens as the ROM loader, 01 00 as the
        // other product.
        info.romLoader = ok && bytes.next() & 1;
        info.productId = info.romLoader ? 0xDF11 : 0x5741;
        host.setTimeout(0, [=] { done(ok, ok ? info : UsbDeviceInfo{}, ok ? "" : "no device"); });
    }
    void controlOut(std::uint8_t, std::uint16_t, const std::vector<std::uint8_t>&,
                    OutCallback done) override {
        last = 'w';
        // Values from 0xF0 up fail, 16 of 256, and so does an exhausted input.
        const bool ok = !bytes.empty() && bytes.next() < 0xF0;
        host.setTimeout(0, [=] { done(ok, ok ? "" : "gone"); });
    }
    void controlIn(std::uint8_t, std::uint16_t, int length, InCallback done) override {
        last = 'r';
        const bool ok = !bytes.empty() && bytes.next() < 0xF0;
        std::vector<std::uint8_t> data;
        if (ok) {
            // Gives 0 to 8 bytes, cut to the requested length, so short replies occur: 0x0B gives
            // 11 % 9 = 2 bytes.
            const int n = bytes.next() % 9;
            for (int i = 0; i < n && i < length; ++i) data.push_back(bytes.next());
        }
        host.setTimeout(0, [=] { done(ok, data, ok ? "" : "gone"); });
    }
    void close(CloseCallback done) override {
        last = 'c';
        host.setTimeout(0, [=] { done(true, ""); });
    }

    bool opened = false;
    char last = 0;

private:
    Bytes& bytes;
    VirtualHost& host;
};

std::vector<std::uint8_t> validImage(std::size_t size, bool bootloader) {
    std::vector<std::uint8_t> image(size, 0xA5);
    // Stored low byte first at offset 4: 0x08020101 becomes 01 01 02 08. The image must hold at
    // least 8 bytes.
    const std::uint32_t reset = (bootloader ? 0x08000000u : 0x08020000u) + 0x101;
    image[3] = 0x20;
    for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<std::uint8_t>(reset >> (8 * i));
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    (void)FirmwareInstaller::checkImage(file, false);
    (void)FirmwareInstaller::checkImage(file, true);
    (void)FirmwareInstaller::Impl::parseStatus(true, file, "");

    Bytes bytes(data, size);
    const bool bootloader = bytes.next() & 1;
    VirtualHost host;
    ScriptedUsb usb(bytes, host);
    FirmwareProgress last;
    {
        FirmwareInstaller installer(usb, host, [&](const FirmwareProgress& p) { last = p; });
        // Sizes run from 600 to 600 + 255 * 8 = 2640 bytes.
        installer.start(validImage(600 + bytes.next() * 8, bootloader), bootloader ? 0x08000000 : 0x08020000,
                        bootloader);
        // Bounded: once the bytes run out every request fails and the installation ends.
        while (host.runOne()) {}
        if (last.running || last.done == last.failed) __builtin_trap();
        // The last request of any kind must be the close, so a transfer sent after it traps as
        // well. A failure without a successful open is exempt.
        if (last.failed && usb.opened && usb.last != 'c') __builtin_trap();
    }
    return 0;
}
