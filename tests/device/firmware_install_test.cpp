/*
 * Runs whole installations against a simulated DFU loader and a simulated clock, then checks what
 * reached the flash, which requests were sent and what progress was reported. The fixture posts
 * the loader's completions as host timers, so running the host until idle carries an installation
 * from open through erase, set address, block writes and leave to close. Tests shape the loader
 * through its fault hook, which either replaces the answer to a request or lets the loader answer
 * by itself. Two parameter tables cover failures and polling limits, and the last tests destroy
 * the installer while work is pending.
 */
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "device/firmware_installer.h"
#include "tests/support/fake_dfu_loader.h"
#include "tests/support/fake_host.h"
#include "tests/support/firmware_images.h"

namespace tarven {
namespace {

using test::FakeDfuLoader;
using Reply = FakeDfuLoader::Reply;
using Request = FakeDfuLoader::Request;
using Kind = Request::Kind;

// The two regions meet here: the bootloader owns the 0x20000 bytes below this address, and the
// application runs from it to the end of flash.
constexpr std::uint32_t app = 0x08020000;
constexpr std::uint32_t boot = 0x08000000;

std::vector<std::uint8_t> image(std::size_t size, bool bootloader) {
    return test::firmwareImage(size, bootloader);
}

// Builds the five-byte form of a DFU download command: the command byte, then the address with its
// lowest byte first. command(0x41, 0x08060000) gives 41 00 00 06 08.
std::vector<std::uint8_t> command(std::uint8_t c, std::uint32_t a) {
    return {c, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
            static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 24)};
}

// Request 1 is the DFU download. Value 0 carries commands and data blocks start at value 2, so
// this leaves out erase and set address as well as the empty download that ends an installation.
bool isBlock(const Request& r) {
    return r.kind == Kind::Out && r.request == 1 && r.value >= 2;
}
// The length and the first byte are both tested because erase commands also travel as downloads
// with value 0.
bool isSetAddress(const Request& r) {
    return r.kind == Kind::Out && r.request == 1 && r.value == 0 && r.data.size() == 5 && r.data[0] == 0x21;
}

// The expected messages take libusb's own wording at run time, so they match the installer's text
// without repeating it here.
const std::string noDevice = libusb_strerror(LIBUSB_ERROR_NO_DEVICE);
const std::string pipe = libusb_strerror(LIBUSB_ERROR_PIPE);

class Installation : public ::testing::Test {
protected:
    // Builds a fresh loader and an installer bound to it. Anything filled into the previous
    // loader, and any fault set on it, is gone afterwards, so a test has to call this before it
    // arranges the flash or the faults.
    void useLoader(bool romLoader) {
        // Completions become zero-delay host timers, so the loader's answers and the installer's
        // own waits share one clock and run in one queue.
        loader = std::make_unique<FakeDfuLoader>(
            [this](std::function<void()> fn) { host.setTimeout(0, std::move(fn)); }, romLoader);
        installer = std::make_unique<FirmwareInstaller>(
            *loader, host, [this](const FirmwareProgress& p) { reports.push_back(p); });
    }
    void SetUp() override { useLoader(false); }

    // Starts at the address that belongs to the kind of image and runs everything to the end. A
    // failed assertion in here leaves only this helper, and the calling test carries on.
    void install(const std::vector<std::uint8_t>& bytes, bool bootloader) {
        installer->start(bytes, bootloader ? boot : app, bootloader);
        ASSERT_TRUE(host.runUntilIdle());
    }
    // Needs at least one report, since back on an empty vector is undefined.
    const FirmwareProgress& last() const { return reports.back(); }
    std::vector<Request> blocks() const {
        std::vector<Request> out;
        for (const auto& r : loader->requests)
            if (isBlock(r)) out.push_back(r);
        return out;
    }
    // The installer sends one set address at the start of each attempt with a block size, so this
    // count tells how many sizes were tried.
    std::size_t setAddresses() const {
        return static_cast<std::size_t>(
            std::count_if(loader->requests.begin(), loader->requests.end(), isSetAddress));
    }
    // Matches the whole text and keeps the order of the reports, so the result shows both how
    // often a step reported and how its percentage moved.
    std::vector<float> percentsOf(const std::string& text) const {
        std::vector<float> out;
        for (const auto& p : reports)
            if (p.text == text) out.push_back(p.percent);
        return out;
    }
    bool logged(const std::string& line) const {
        return std::find(host.logs.begin(), host.logs.end(), line) != host.logs.end();
    }
    // Calls hit for every request after the loader has seen it, leaving its answer alone.
    void watch(std::function<void(const Request&)> hit) {
        // This takes the loader's single fault slot, so a test that calls watch cannot also keep a
        // fault of its own.
        loader->fault = [hit](const Request& r) -> std::optional<Reply> {
            hit(r);
            return std::nullopt;
        };
    }
    // Compares the complete last record, so an error text or a running flag left over from earlier
    // would show up. The close has to be the very last request, after the loader has been told to
    // leave.
    void expectSucceeded() const {
        FirmwareProgress done;
        done.text = "TARVEN is restarting";
        done.percent = 100;
        done.done = true;
        EXPECT_EQ(last(), done);
        EXPECT_TRUE(loader->left);
        EXPECT_EQ(loader->requests.back().kind, Kind::Close);
    }

    // Members are destroyed in reverse order, so the installer goes before the loader and the host
    // it was built with.
    test::FakeHost host;
    std::unique_ptr<FakeDfuLoader> loader;
    std::unique_ptr<FirmwareInstaller> installer;
    std::vector<FirmwareProgress> reports;
};

TEST_F(Installation, ApplicationThroughTheOwnBootloader) {
    // Each region gets its own filler, so the checks at the end can tell bytes that were kept
    // (0xB0) from bytes that were erased (0xFF) and from old firmware (0x11).
    loader->fill(boot, app, 0xB0);                    // the bootloader and its presets
    loader->fill(app, FakeDfuLoader::flashEnd, 0x11); // the old firmware
    // 4097 is two blocks of 2048 and one byte more, which forces a short last block.
    const auto bytes = image(4097, false);
    install(bytes, false);
    expectSucceeded();

    EXPECT_EQ(loader->requests[0].kind, Kind::Open);
    EXPECT_TRUE(logged("FirmwareInstaller: DFU device 0x00000483:0x00005741 (TARVEN bootloader)"));
    const auto downloads = loader->downloads();
    // Fifteen sector erases, one set address, three blocks and the empty download that makes the
    // loader leave.
    ASSERT_EQ(downloads.size(), 15u + 1 + 3 + 1);
    for (std::uint32_t i = 0; i < 15; ++i)
        EXPECT_EQ(downloads[i].data, command(0x41, app + i * 0x20000)) << i;
    // The set address command for 0x08020000, lowest byte first.
    EXPECT_EQ(downloads[15].data, (std::vector<std::uint8_t>{0x21, 0x00, 0x00, 0x02, 0x08}));
    const auto written = blocks();
    ASSERT_EQ(written.size(), 3u);
    // Block numbers start at 2, because the loader takes values 0 and 1 out of the data range and
    // counts the offset from 2.
    EXPECT_EQ(written[0].value, 2);
    EXPECT_EQ(written[1].value, 3);
    EXPECT_EQ(written[2].value, 4);
    EXPECT_EQ(written[0].data.size(), 2048u);
    EXPECT_EQ(written[2].data.size(), 1u);
    EXPECT_TRUE(downloads.back().data.empty()); // leave

    EXPECT_EQ(loader->flashAt(app, bytes.size()), bytes);
    // The erase covers the whole application region and not just the sectors the image needs, so
    // everything behind the last written byte must read as erased.
    const auto rest = loader->flashAt(app + 4097, FakeDfuLoader::flashEnd - app - 4097);
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0xFF; }));
    const auto bootRegion = loader->flashAt(boot, app - boot);
    EXPECT_TRUE(std::all_of(bootRegion.begin(), bootRegion.end(), [](std::uint8_t b) { return b == 0xB0; }));

    const auto erasing = percentsOf("Erasing the old firmware (presets are kept)");
    // One report before the first erase and one after each of the fifteen sectors. The erase owns
    // the range from 0 to 20 percent, so a sector is worth 20 / 15 = 1.3333.
    ASSERT_EQ(erasing.size(), 16u);
    EXPECT_FLOAT_EQ(erasing[0], 0);
    EXPECT_NEAR(erasing[1], 1.3333f, 1e-3);
    EXPECT_FLOAT_EQ(erasing[15], 20);
    // Writing owns the range from 20 to 95 percent. Three blocks share those 75 points, which
    // gives steps of 25.
    EXPECT_EQ(percentsOf("Writing the new firmware"), (std::vector<float>{20, 45, 70, 95}));
    EXPECT_EQ(percentsOf("Starting the new firmware"), std::vector<float>{98});
    EXPECT_EQ(reports.front().text, "Waiting for TARVEN in update mode");
    EXPECT_TRUE(reports.front().running);
}

TEST_F(Installation, ApplicationThroughTheRomLoaderWritesWithoutErasing) {
    useLoader(true);
    const auto bytes = image(4097, false);
    install(bytes, false);
    expectSucceeded();
    EXPECT_TRUE(logged("FirmwareInstaller: DFU device 0x00000483:0x0000DF11 (ROM loader)"));
    // The value is tested too, because a data block may happen to begin with 0x41 and is no erase
    // command.
    for (const auto& r : loader->downloads())
        EXPECT_FALSE(!r.data.empty() && r.data[0] == 0x41 && r.value == 0);
    const auto written = blocks();
    // The ROM loader gets blocks of 1024 bytes, so 4097 bytes make four full blocks and one of a
    // single byte.
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written[0].data.size(), 1024u);
    EXPECT_EQ(written[4].data.size(), 1u);
    EXPECT_EQ(loader->flashAt(app, bytes.size()), bytes);
    // With no erase step, the percentage has to jump from 0 straight to the 20 where writing
    // begins.
    for (const auto& p : reports)
        EXPECT_TRUE(p.percent == 0 || p.percent >= 20) << p.text << " " << p.percent;
}

TEST_F(Installation, BootloaderImageThroughTheRomLoaderErasesEverything) {
    useLoader(true);
    loader->fill(app, FakeDfuLoader::flashEnd, 0x11);
    const auto bytes = image(0x20000, true);
    install(bytes, true);
    expectSucceeded();
    const auto downloads = loader->downloads();
    // A lone 0x41 without an address erases the whole flash. It has to come before the set
    // address, or it would wipe what had been written.
    EXPECT_EQ(downloads[0].data, std::vector<std::uint8_t>{0x41});
    EXPECT_EQ(downloads[1].data, command(0x21, boot));
    // 0x20000 bytes in blocks of 1024 make 128 blocks, with no short one at the end.
    EXPECT_EQ(blocks().size(), 128u);
    EXPECT_EQ(blocks()[0].data.size(), 1024u);
    EXPECT_EQ(loader->flashAt(boot, bytes.size()), bytes);
    // The old application is gone as well: this byte held 0x11 before the mass erase.
    EXPECT_EQ(loader->flashAt(app, 1), std::vector<std::uint8_t>{0xFF});
    EXPECT_EQ(percentsOf("Erasing the whole flash"), std::vector<float>{2});
    EXPECT_EQ(percentsOf("Flash erased"), std::vector<float>{20});
}

TEST_F(Installation, BootloaderImageIsRefusedByTheOwnBootloader) {
    install(image(4096, true), true);
    EXPECT_TRUE(last().failed);
    EXPECT_EQ(last().error,
              "TARVEN is in its own update mode, not in the chip's ROM loader: switch it off, then on "
              "again with LEGATO held, and repeat step 1");
    // Opening the device is enough to tell which loader it is, so the refusal comes before any
    // transfer and the flash stays untouched.
    ASSERT_EQ(loader->requests.size(), 2u);
    EXPECT_EQ(loader->requests[1].kind, Kind::Close);
    // One line names the device found and the other carries the error.
    EXPECT_EQ(host.logs.size(), 2u);
    EXPECT_EQ(host.logs[0].rfind("FirmwareInstaller: DFU device", 0), 0u);
}

TEST_F(Installation, WaitsForTheLoaderToAppear) {
    std::vector<double> opens;
    watch([&](const Request& r) {
        if (r.kind == Kind::Open) opens.push_back(host.now());
    });
    // The first six attempts find nothing. The installer tries again every 500, so the seventh
    // attempt falls at 6 * 500 = 3000 on the host clock.
    loader->visibleFromAttempt = 7;
    install(image(1024, false), false);
    expectSucceeded();
    ASSERT_EQ(opens.size(), 7u);
    EXPECT_DOUBLE_EQ(opens[6], 6 * 500);
}

TEST_F(Installation, GivesUpAfterFortyOneOpenAttempts) {
    std::vector<double> opens;
    watch([&](const Request& r) {
        if (r.kind == Kind::Open) opens.push_back(host.now());
    });
    // Zero means that the loader never appears, however often it is asked for.
    loader->visibleFromAttempt = 0;
    install(image(1024, false), false);
    ASSERT_EQ(opens.size(), 41u);
    // The first attempt is made at time 0, so 41 attempts span forty waits and end at 20000.
    EXPECT_DOUBLE_EQ(opens.back(), 40 * 500);
    EXPECT_EQ(last().error, "TARVEN did not appear in update mode (no TARVEN in update mode on USB)");
    // No open succeeded, so there is nothing to close.
    EXPECT_EQ(loader->count(Kind::Close), 0u);
    EXPECT_EQ(last().text, "Waiting for TARVEN in update mode");
}

TEST_F(Installation, UnusableAnswerAfterABlockMovesToTheNextBlockSize) {
    int garbled = 0;
    loader->fault = [&](const Request& r) -> std::optional<Reply> {
        // Arms on the first block of 2048 bytes. Four unusable answers in a row are enough to make
        // the installer give up on that size, and later blocks are smaller, so this does not arm
        // again.
        if (isBlock(r) && r.data.size() == 2048 && garbled == 0) garbled = 4;
        if (r.kind == Kind::In && garbled > 0) {
            --garbled;
            // Five bytes are one short of a DFU status answer, so the installer cannot tell
            // whether the block was written.
            return Reply{true, {0, 0, 0, 0, 2}, {}};
        }
        return std::nullopt;
    };
    const auto bytes = image(4097, false);
    install(bytes, false);
    expectSucceeded();
    // The second set address starts the image over from its first byte; going on from the failed
    // block would mix two block sizes in the address count.
    EXPECT_EQ(setAddresses(), 2u);
    EXPECT_EQ(percentsOf("Writing the new firmware again with 1024 byte blocks"), std::vector<float>{20});
    const auto written = blocks();
    // One abandoned block of 2048, then all 4097 bytes again as five blocks of at most 1024.
    ASSERT_EQ(written.size(), 1u + 5);
    EXPECT_EQ(written[1].data.size(), 1024u);
    EXPECT_EQ(written[1].value, 2);
    EXPECT_EQ(loader->flashAt(app, bytes.size()), bytes);
}

TEST_F(Installation, ErrUnknownMovesToTheNextBlockSize) {
    // The loader accepts at most 1024 bytes, so the first block of 2048 fails and the retry sends
    // 1024, 1024 and 952.
    loader->maxBlockSize = 1024;
    const auto bytes = image(3000, false);
    install(bytes, false);
    expectSucceeded();
    EXPECT_EQ(setAddresses(), 2u);
    EXPECT_GE(loader->count(Kind::Out, 4), 1u); // the settle cleared errUNKNOWN
    EXPECT_EQ(loader->flashAt(app, bytes.size()), bytes);
}

// Every failure closes the loader, then reports once; only the named ones try another block size.
struct FailureCase {
    const char* name;
    bool romLoader;
    bool bootloader;
    // Runs on the new loader before the installation starts, and usually sets its fault.
    std::function<void(FakeDfuLoader&)> arrange;
    std::string error;
    // How many block sizes were tried: 0 when the failure comes before any address is set, 1 when
    // it ends the installation at once, 3 when each size was used up.
    std::size_t setAddresses;
};
// Named in test listings by the case name alone.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Status OK in the DFU busy state with a poll timeout of 60: the loader is still working and wants
// to be asked again.
Reply busy() {
    return Reply{true, FakeDfuLoader::statusBytes(0, 4, 60), {}};
}

// From the first request that matches on, the loader answers GETSTATUS with what give returns.
std::function<void(FakeDfuLoader&)> after(std::function<bool(const Request&)> match,
                                          std::function<Reply()> give) {
    return [match, give](FakeDfuLoader& l) {
        // Shared and not captured by value, because the fault is a const callable and
        // std::function may copy it; each copy has to see the same flag.
        auto armed = std::make_shared<bool>(false);
        l.fault = [match, give, armed](const Request& r) -> std::optional<Reply> {
            // The matching request itself goes through to the loader as usual. Only the status
            // requests after it are replaced, and the flag stays set, so attempts with smaller
            // blocks meet the same answer.
            if (match(r)) *armed = true;
            if (*armed && r.kind == Kind::In) return give();
            return std::nullopt;
        };
    };
}
// Unlike after, this fails the matching transfer itself, and does so each time it matches, with
// libusb's pipe error text.
std::function<void(FakeDfuLoader&)> refuse(std::function<bool(const Request&)> match) {
    return [match](FakeDfuLoader& l) {
        l.fault = [match](const Request& r) -> std::optional<Reply> {
            if (match(r)) return Reply{false, {}, libusb_strerror(LIBUSB_ERROR_PIPE)};
            return std::nullopt;
        };
    };
}
bool sectorErase(const Request& r, std::uint32_t a) {
    return r.kind == Kind::Out && r.data == command(0x41, a);
}
// Counts blocks from 1 as the error messages do. Block 1 travels as value 2, so block 2 of 3 is
// value 3.
bool block(const Request& r, int n) {
    return isBlock(r) && r.value == n + 1;
}
// State 10 is the DFU error state. It is sent even with status 0, which is how the table gets the
// message that pairs OK with the error state.
Reply statusReply(int st) {
    return Reply{true, FakeDfuLoader::statusBytes(st, 10), {}};
}

class InstallationFailure : public Installation, public ::testing::WithParamInterface<FailureCase> {};

// The close has to come last on each of these paths, and the failure must be reported exactly
// once. The image has 4097 bytes, so the block totals in the expected errors are 3, 5 or 9 for
// blocks of 2048, 1024 or 512.
TEST_P(InstallationFailure, ClosesThenFails) {
    const FailureCase& c = GetParam();
    // The loader is replaced first, because arrange sets its fault on the loader that exists at
    // that moment.
    useLoader(c.romLoader);
    c.arrange(*loader);
    install(image(4097, c.bootloader), c.bootloader);
    // The checks below read the last report, which must exist.
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(last().failed);
    EXPECT_FALSE(last().running);
    EXPECT_FALSE(last().done);
    EXPECT_EQ(last().error, c.error);
    EXPECT_EQ(loader->requests.back().kind, Kind::Close);
    EXPECT_FALSE(loader->isOpen);
    EXPECT_FALSE(loader->left);
    EXPECT_EQ(setAddresses(), c.setAddresses);
    EXPECT_TRUE(logged("FirmwareInstaller: " + c.error));
    EXPECT_EQ(
        std::count_if(reports.begin(), reports.end(), [](const FirmwareProgress& p) { return p.failed; }), 1);
}

// The rows follow the order of an installation: settling, erase, set address, blocks. Refused
// means the transfer failed, timed out means the loader stayed busy, and failed means that a
// status reported an error or could not be used. Only errUNKNOWN and unusable answers lead to
// another block size. The message then comes from the last size tried: with a limit of 256 it
// names block 1 of 9, since 4097 bytes need nine blocks of 512.
INSTANTIATE_TEST_SUITE_P(Table, InstallationFailure,
                         ::
                             testing::
                                 Values(
                                     FailureCase{"SettleFails", false, false,
                                                 after([](const Request&) { return true; },
                                                       [] { return statusReply(0); }),
                                                 "the bootloader does not answer (the bootloader reports OK "
                                                 "(error state))",
                                                 0},
                                     FailureCase{"MassEraseRefused", true, true, refuse([](const Request& r) {
                                                     // One byte of data marks the mass erase. The last
                                                     // block of a 4097 byte image is also a single byte,
                                                     // but the erase comes first and already ends the
                                                     // installation.
                                                     return r.kind == Kind::Out && r.data.size() == 1;
                                                 }),
                                                 "mass erase refused: " + pipe, 0},
                                     FailureCase{"MassEraseTimesOut", true, true,
                                                 after(
                                                     [](const Request& r) {
                                                         return r.kind == Kind::Out && r.data.size() == 1;
                                                     },
                                                     busy),
                                                 "mass erase timed out", 0},
                                     FailureCase{
                                         "MassEraseFails", true, true,
                                         after(
                                             [](const Request& r) {
                                                 return r.kind == Kind::Out && r.data.size() == 1;
                                             },
                                             [] { return statusReply(4); }),
                                         "mass erase failed: the bootloader reports errERASE (error state)",
                                         0},
                                     FailureCase{"SectorEraseRefused", false, false,
                                                 refuse([](const Request& r) { return sectorErase(r, app); }),
                                                 "erase command refused at 0x08020000: " + pipe, 0},
                                     FailureCase{
                                         "SectorEraseFails", false, false,
                                         after([](const Request& r) { return sectorErase(r, 0x08060000); },
                                               [] { return statusReply(4); }),
                                         "erase failed at 0x08060000: the bootloader reports errERASE (error "
                                         "state)",
                                         0},
                                     FailureCase{
                                         "SectorEraseTimesOut", false, false,
                                         after([](const Request& r) { return sectorErase(r, 0x08060000); },
                                               busy),
                                         "erase timed out at 0x08060000", 0},
                                     FailureCase{"SetAddressRefusedWithSizesLeft", false, false,
                                                 refuse(isSetAddress), "set address refused: " + pipe, 1},
                                     FailureCase{"SetAddressTimesOut", false, false,
                                                 after(isSetAddress, busy), "set address timed out", 1},
                                     FailureCase{"SetAddressErrorStatus", false, false,
                                                 after(isSetAddress, [] { return statusReply(8); }),
                                                 "set address failed: the bootloader reports errADDRESS "
                                                 "(error state)",
                                                 1},
                                     FailureCase{"SetAddressErrUnknownForEverySize", false, false,
                                                 after(isSetAddress, [] { return statusReply(14); }),
                                                 "set address failed: the bootloader reports errUNKNOWN "
                                                 "(error state)",
                                                 3},
                                     FailureCase{"BlockRefused", false, false,
                                                 refuse([](const Request& r) { return block(r, 2); }),
                                                 "write refused at block 2 of 3: " + pipe, 1},
                                     FailureCase{"BlockTimesOut", false, false,
                                                 after([](const Request& r) { return block(r, 1); }, busy),
                                                 "write timed out at block 1", 1},
                                     FailureCase{"BlockErrorStatusOtherThanUnknown", false, false,
                                                 after([](const Request& r) { return block(r, 1); },
                                                       [] { return statusReply(3); }),
                                                 "write failed at block 1 of 3: the bootloader reports "
                                                 "errWRITE (error state)",
                                                 1},
                                     FailureCase{"DeviceVanishesDuringABlock", false, false,
                                                 [](FakeDfuLoader& l) {
                                                     // Capturing the loader by reference works because
                                                     // the loader itself holds this fault.
                                                     l.fault =
                                                         [&l](const Request& r) -> std::optional<Reply> {
                                                         // The device goes away before the loader answers
                                                         // this block, so the block transfer itself fails and
                                                         // the message says refused.
                                                         if (block(r, 2)) l.vanish();
                                                         return std::nullopt;
                                                     };
                                                 },
                                                 "write refused at block 2 of 3: " + noDevice, 1},
                                     FailureCase{
                                         "DeviceVanishesAfterABlock", false, false,
                                         after([](const Request& r) { return block(r, 2); },
                                               [] {
                                                   // Here the block is accepted and the status request
                                                   // after it fails, so the message says failed and
                                                   // names GETSTATUS.
                                                   return Reply{
                                                       false, {}, libusb_strerror(LIBUSB_ERROR_NO_DEVICE)};
                                               }),
                                         "write failed at block 2 of 3: GETSTATUS failed: " + noDevice, 1},
                                     FailureCase{"EveryBlockSizeIsTooLarge", false, false,
                                                 [](FakeDfuLoader& l) { l.maxBlockSize = 256; },
                                                 "write failed at block 1 of 9: the bootloader reports "
                                                 "errUNKNOWN (error state)",
                                                 3},
                                     FailureCase{"SetAddressUnusableForEverySize", false, false,
                                                 [](FakeDfuLoader& l) {
                                                     auto garble = std::make_shared<int>(0);
                                                     l.fault =
                                                         [garble](const Request& r) -> std::optional<Reply> {
                                                         // Armed again at each set address, so all three
                                                         // block sizes run into the same unusable answers.
                                                         if (isSetAddress(r)) *garble = 4;
                                                         if (r.kind == Kind::In && *garble > 0) {
                                                             --*garble;
                                                             // The length of this answer is what the expected
                                                             // message quotes.
                                                             return Reply{true, {1, 2}, {}};
                                                         }
                                                         return std::nullopt;
                                                     };
                                                 },
                                                 "set address failed: GETSTATUS answered 2 bytes", 3}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

// A loader that stays busy with a long bwPollTimeout is asked at the step's own interval until the
// step's budget is spent: the erase of the whole flash gets far longer than a sector or a block.
struct BudgetCase {
    const char* name;
    bool romLoader;
    bool bootloader;
    std::function<bool(const Request&)> command;
    // The longest wait between two status requests, whatever the loader asks for.
    int maxInterval;
    // How long the step may stay busy before the installer reports a timeout, on the same clock as
    // the interval.
    int budget;
};
// Named in test listings by the case name alone.
void PrintTo(const BudgetCase& c, std::ostream* os) {
    *os << c.name;
}

class InstallationBudget : public Installation, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(InstallationBudget, BusyLoaderIsPolledAtTheStepsIntervalUntilItsBudget) {
    const BudgetCase& c = GetParam();
    useLoader(c.romLoader);
    std::vector<double> polls;
    bool armed = false;
    loader->fault = [&](const Request& r) -> std::optional<Reply> {
        // Stays set once the command has been seen. Requests before it get normal answers, so the
        // installation reaches the step under test.
        armed = armed || c.command(r);
        if (!armed || r.kind != Kind::In) return std::nullopt;
        polls.push_back(host.now());
        // Asks for a wait of 1000, far above the interval of each step, so the gaps measured below
        // show the installer's own limit.
        return Reply{true, FakeDfuLoader::statusBytes(0, 4, 1000), {}};
    };
    install(image(4097, c.bootloader), c.bootloader);
    EXPECT_TRUE(last().failed);
    EXPECT_NE(last().error.find("timed out"), std::string::npos) << last().error;
    // The first poll comes at once, hence the extra one. A block gives 20000 / 60 + 1 = 334 polls,
    // and the mass erase gives 240000 / 120 + 1 = 2001.
    ASSERT_EQ(polls.size(), static_cast<std::size_t>(c.budget / c.maxInterval + 1));
    for (std::size_t i = 1; i < polls.size(); ++i)
        ASSERT_DOUBLE_EQ(polls[i] - polls[i - 1], c.maxInterval) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallationBudget,
    ::testing::Values(
        BudgetCase{"MassErase", true, true,
                   [](const Request& r) { return r.kind == Kind::Out && r.data.size() == 1; }, 120, 240000},
        BudgetCase{"SectorErase", false, false, [](const Request& r) { return sectorErase(r, app); }, 60,
                   20000},
        BudgetCase{"SetAddress", false, false, isSetAddress, 60, 20000},
        BudgetCase{"Block", false, false, [](const Request& r) { return block(r, 1); }, 60, 20000}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

TEST_F(Installation, ImageThatFailsTheCheckIsNeverWritten) {
    loader->fill(app, FakeDfuLoader::flashEnd, 0x11);
    // The first image is empty. The second is built for the application but offered as a
    // bootloader, so its size passes and its reset vector does not.
    for (const auto& [bytes, bootloader, error] :
         {std::tuple{std::vector<std::uint8_t>{}, false, "the file is too small to be a firmware image"},
          std::tuple{image(4096, false), true,
                     "this image is not a bootloader (its code is not at the start of flash)"}}) {
        reports.clear();
        installer->start(bytes, bootloader ? boot : app, bootloader);
        host.runUntilIdle();
        // A single report that is already failed: the installation never enters the running state,
        // and the loader is not even opened.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].failed);
        EXPECT_FALSE(reports[0].running);
        EXPECT_EQ(reports[0].error, error);
    }
    EXPECT_TRUE(loader->requests.empty());
    EXPECT_EQ(loader->flashAt(app, 1), std::vector<std::uint8_t>{0x11});

    // A valid image afterwards installs normally.
    install(image(1024, false), false);
    expectSucceeded();
}

TEST_F(Installation, StartWhileRunningChangesNothing) {
    const auto first = image(2048, false);
    installer->start(first, app, false);
    // This would fail on the application's own loader if it took effect, so the success below
    // shows that the first installation kept its image and target.
    installer->start(image(4096, true), boot, true);
    ASSERT_TRUE(host.runUntilIdle());
    expectSucceeded();
    EXPECT_EQ(loader->count(Kind::Open), 1u);
    EXPECT_EQ(loader->flashAt(app, first.size()), first);
}

TEST_F(Installation, StartsAgainAfterAFailure) {
    loader->visibleFromAttempt = 0;
    install(image(1024, false), false);
    ASSERT_TRUE(last().failed);
    loader->visibleFromAttempt = 1;
    // The count of attempts belongs to the loader and survives the first installation, so it is
    // set back to let the second one begin from the first attempt.
    loader->openAttempts = 0;
    install(image(1024, false), false);
    expectSucceeded();
}

TEST_F(Installation, DestroyedDuringABlockWriteDoesNothingMore) {
    // Completions are queued here and run one at a time, so the test can stop between two of them.
    std::deque<std::function<void()>> posted;
    loader = std::make_unique<FakeDfuLoader>(
        [&](std::function<void()> fn) { posted.push_back(std::move(fn)); }, false);
    // Replaces the installer from SetUp, which was bound to the loader that the fixture made
    // first.
    installer = std::make_unique<FirmwareInstaller>(
        *loader, host, [this](const FirmwareProgress& p) { reports.push_back(p); });
    bool blockSent = false;
    watch([&](const Request& r) { blockSent = blockSent || block(r, 2); });
    const auto step = [&] {
        if (!posted.empty()) {
            auto fn = std::move(posted.front());
            // Taken off the queue before it runs, because a completion can post the next one.
            posted.pop_front();
            fn();
        } else {
            // With no completion waiting, the clock jumps to the next timer, such as the wait
            // before a status request.
            host.advanceTo(host.nextDue());
        }
    };
    installer->start(image(4097, false), app, false);
    while (!blockSent && (!posted.empty() || host.pendingTimers() > 0)) step();
    ASSERT_TRUE(blockSent);
    // The block has been sent but its answer has not arrived, which is the moment the installer is
    // destroyed.
    ASSERT_EQ(posted.size(), 1u); // the block's completion
    const std::size_t requests = loader->requests.size();
    const std::size_t reported = reports.size();
    // The loader and the queued completion outlive the installer. Running that completion below
    // must not reach the destroyed object, nor lead to another request or report.
    installer.reset();
    while (!posted.empty() || host.pendingTimers() > 0) step();
    EXPECT_EQ(loader->requests.size(), requests);
    EXPECT_EQ(reports.size(), reported);
}

TEST_F(Installation, DestroyedWhileWaitingForTheLoader) {
    loader->visibleFromAttempt = 0;
    installer->start(image(1024, false), app, false);
    // Attempts are made at 0, 500 and 1000, so at 1200 the next one is waiting for 1500.
    host.advance(1200);
    const std::size_t requests = loader->requests.size();
    installer.reset(); // a retry timer is armed
    EXPECT_TRUE(host.runUntilIdle());
    EXPECT_EQ(loader->requests.size(), requests);
    // The three attempts share one waiting report, and destroying the installer adds none.
    EXPECT_EQ(reports.size(), 1u);
}

} // namespace
} // namespace tarven
