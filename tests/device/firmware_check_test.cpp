/*
 * Checks two parts of the firmware installer without real USB traffic: the test an image must pass
 * before installation, and the bookkeeping behind progress reports. The image test runs over a
 * table whose rows give a size, two header values and the target region, from which a helper
 * builds the bytes. The progress test drives the installer's Impl directly with a USB stub that
 * drops its callbacks, so the reports it sees come only from the calls made in the test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "device/firmware_installer.h"
#include "tests/support/fake_host.h"

namespace tarven {
namespace {

// Fills an image with one byte value, then writes two little-endian words at its start: the
// initial stack pointer and the reset vector. With stackTop 0x20 the first word reads 0x20020000,
// and reset 0x08020001 is stored as 01 00 02 08.
std::vector<std::uint8_t> vectorTable(std::size_t size, std::uint8_t stackTop, std::uint32_t reset) {
    std::vector<std::uint8_t> image(size, 0x5A);
    // Both words need eight bytes, so a shorter image is returned as it is and the writes below
    // stay in bounds.
    if (size < 8) return image;
    image[0] = 0x00;
    image[1] = 0x00;
    image[2] = 0x02;
    image[3] = stackTop;
    for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<std::uint8_t>(reset >> (8 * i));
    return image;
}

struct CheckCase {
    const char* name;
    std::size_t size;
    std::uint8_t stackTop;
    std::uint32_t reset;
    // Selects the region the image is judged against, and with it the size limit and the address
    // range for the reset vector.
    bool bootloader;
    std::string expected;
};
// Named in test listings by the case name alone.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string tooSmall = "the file is too small to be a firmware image";
const std::string notApplication = "this image is not built for the application region (a bootloader image?)";
const std::string notBootloader = "this image is not a bootloader (its code is not at the start of flash)";
const std::string noVectors = "not an TARVEN image (no vector table)";

class CheckImage : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckImage, GivesTheFirstFailingReason) {
    const CheckCase& c = GetParam();
    EXPECT_EQ(FirmwareInstaller::checkImage(vectorTable(c.size, c.stackTop, c.reset), c.bootloader),
              c.expected);
}

// The largest application is 0x1E0000 bytes, fifteen times 0x20000, and the largest bootloader is
// 0x20000; one byte more is refused with a text of its own. A reset vector must have its low bit
// set, as Thumb code needs: 0x08020100 lies inside the application region and is still refused.
// 0x08200001 is odd but points just past the end of flash, so it is refused too.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckImage,
    ::testing::Values(CheckCase{"Empty", 0, 0x20, 0x08020001, false, tooSmall},
                      CheckCase{"Bytes511", 511, 0x20, 0x08020001, false, tooSmall},
                      CheckCase{"Bytes512", 512, 0x20, 0x08020001, false, ""},
                      CheckCase{"WholeApplicationFlash", 0x1E0000, 0x20, 0x08020001, false, ""},
                      CheckCase{"OneByteOverApplication", 0x1E0001, 0x20, 0x08020001, false,
                                "the file is larger than TARVEN's application flash"},
                      CheckCase{"WholeBootloaderRegion", 0x20000, 0x20, 0x08000001, true, ""},
                      CheckCase{"OneByteOverBootloader", 0x20001, 0x20, 0x08000001, true,
                                "the file is larger than the bootloader region"},
                      CheckCase{"StackTop24OddResetInApplication", 512, 0x24, 0x08020101, false, ""},
                      CheckCase{"SameImageAsBootloader", 512, 0x24, 0x08020101, true, notBootloader},
                      CheckCase{"StackTop30", 512, 0x30, 0x081FFFFF, false, ""},
                      // The vector table is looked at before the reset vector.
                      CheckCase{"StackTop08", 512, 0x08, 0x08020100, false, noVectors},
                      CheckCase{"StackTop21", 512, 0x21, 0x08020001, false, noVectors},
                      CheckCase{"EvenResetInRegion", 512, 0x20, 0x08020100, false, notApplication},
                      CheckCase{"ResetAtRegionStartPlusOne", 512, 0x20, 0x08020001, false, ""},
                      CheckCase{"ResetAtRegionEndPlusOne", 512, 0x20, 0x08200001, false, notApplication},
                      CheckCase{"BootloaderImageAsApplication", 512, 0x20, 0x08000201, false, notApplication},
                      CheckCase{"BootloaderResetAtStartPlusOne", 512, 0x20, 0x08000001, true, ""},
                      CheckCase{"BootloaderResetInApplication", 512, 0x20, 0x08020001, true, notBootloader},
                      CheckCase{"BootloaderResetBelowFlash", 512, 0x20, 0x07FFFFFF, true, notBootloader}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(FirmwareProgressReports, ReportSetsTextAndPercentAndFailKeepsThem) {
    test::FakeHost host;
    struct NoUsb : Usb {
        void open(OpenCallback) override {}
        void controlOut(std::uint8_t, std::uint16_t, const std::vector<std::uint8_t>&, OutCallback) override {
        }
        void controlIn(std::uint8_t, std::uint16_t, int, InCallback) override {}
        void close(CloseCallback) override {}
    } usb;
    std::vector<FirmwareProgress> seen;
    FirmwareInstaller::Impl impl(usb, host, [&](const FirmwareProgress& p) { seen.push_back(p); });
    // Set by hand because start is not called here. A report has to carry the flag through, and a
    // failure has to clear it.
    impl.progress.running = true;

    impl.report("Writing the new firmware", 45);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Writing the new firmware");
    EXPECT_FLOAT_EQ(seen[0].percent, 45);
    EXPECT_TRUE(seen[0].running);

    impl.fail("write timed out at block 3");
    ASSERT_EQ(seen.size(), 2u);
    // Fields not set here keep their defaults, so the comparison covers the whole record: text and
    // percent stay as last reported and only the failure is added.
    FirmwareProgress expected;
    expected.text = "Writing the new firmware";
    expected.percent = 45;
    expected.failed = true;
    expected.error = "write timed out at block 3";
    EXPECT_EQ(seen[1], expected);
    EXPECT_EQ(host.logs, std::vector<std::string>{"FirmwareInstaller: write timed out at block 3"});

    // Without a callback the record still moves.
    FirmwareInstaller::Impl quiet(usb, host, nullptr);
    quiet.report("Flash erased", 20);
    quiet.fail("x");
    EXPECT_EQ(quiet.progress.text, "Flash erased");
    EXPECT_TRUE(quiet.progress.failed);
}

} // namespace
} // namespace tarven
