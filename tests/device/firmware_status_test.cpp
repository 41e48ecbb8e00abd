/*
 * Checks how a GETSTATUS answer becomes a Status and how the polling and settling procedures act
 * on it. A table feeds raw bytes straight to Impl::parseStatus. The fixture then runs Impl::poll
 * and Impl::settleRound against a fake loader on a virtual clock, so waits can be compared to the
 * millisecond. A test scripts the answers or sets the loader's state, runs ready() or settle(),
 * and reads the outcome from result, calls and asked. Because the length of asked numbers the
 * answers, it has to be cleared before a second script in the same test.
 */
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/firmware_installer.h"
#include "tests/support/fake_dfu_loader.h"
#include "tests/support/fake_host.h"

namespace tarven {
namespace {

using test::FakeDfuLoader;
using Impl = FirmwareInstaller::Impl;
using Status = FirmwareInstaller::Status;
using Reply = FakeDfuLoader::Reply;
using Kind = FakeDfuLoader::Request::Kind;

// The first fields are the inputs of parseStatus: whether the transfer succeeded, the bytes
// received and the transfer's error text. The last is the Status they must give.
struct ParseCase {
    const char* name;
    bool ok;
    std::vector<std::uint8_t> data;
    std::string transferError;
    Status expected;
};
// Named in test listings by the case name alone.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// Leaves timedOut at its default, which is why the table test checks that field separately.
Status status(bool ok, int st, int state, int pollTimeout, std::string error, bool bad) {
    Status s;
    s.ok = ok;
    s.status = st;
    s.state = state;
    s.pollTimeout = pollTimeout;
    s.error = std::move(error);
    s.badAnswer = bad;
    return s;
}

class ParseStatus : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStatus, ReadsTheAnswer) {
    const ParseCase& c = GetParam();
    const Status s = Impl::parseStatus(c.ok, c.data, c.transferError);
    EXPECT_EQ(s.ok, c.expected.ok);
    EXPECT_EQ(s.status, c.expected.status);
    EXPECT_EQ(s.state, c.expected.state);
    EXPECT_EQ(s.pollTimeout, c.expected.pollTimeout);
    EXPECT_EQ(s.error, c.expected.error);
    EXPECT_EQ(s.badAnswer, c.expected.badAnswer);
    EXPECT_FALSE(s.timedOut);
}

// The rows pin the limits: six bytes are needed, status 15 and state 10 are still read, while 16
// and 11 are rejected. TransferFailed carries six well-formed bytes with state 2, yet expects
// state 0, so the bytes of a failed transfer must not be used. badAnswer is set for answers that
// cannot be read, not for errors the loader reports properly; the retry tests below depend on that
// difference. In BusyWithTimeout, 0x10, 0x20, 0x03 give 0x10 + 0x20 * 256 + 0x03 * 65536 =
// 0x032010, or 204816 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseStatus,
    ::testing::Values(
        ParseCase{"TransferFailed",
                  false,
                  {0, 0, 0, 0, 2, 0},
                  "Pipe error",
                  status(false, 0, 0, 0, "GETSTATUS failed: Pipe error", false)},
        ParseCase{"FiveBytes",
                  true,
                  {0, 0, 0, 0, 2},
                  "",
                  status(false, 0, 0, 0, "GETSTATUS answered 5 bytes", true)},
        ParseCase{"NoBytes", true, {}, "", status(false, 0, 0, 0, "GETSTATUS answered 0 bytes", true)},
        ParseCase{"Status16",
                  true,
                  {16, 0, 0, 0, 2, 0},
                  "",
                  status(false, 16, 2, 0, "invalid DFU status (16, 2)", true)},
        ParseCase{"State11",
                  true,
                  {0, 0, 0, 0, 11, 0},
                  "",
                  status(false, 0, 11, 0, "invalid DFU status (0, 11)", true)},
        ParseCase{"OkInErrorState",
                  true,
                  {0, 0, 0, 0, 10, 0},
                  "",
                  status(false, 0, 10, 0, "the bootloader reports OK (error state)", false)},
        ParseCase{"UnknownInErrorState",
                  true,
                  {14, 0, 0, 0, 10, 0},
                  "",
                  status(false, 14, 10, 0, "the bootloader reports errUNKNOWN (error state)", false)},
        ParseCase{"ErrorStatusOutsideErrorState",
                  true,
                  {3, 0, 0, 0, 5, 0},
                  "",
                  status(false, 3, 5, 0, "the bootloader reports errWRITE", false)},
        ParseCase{"StalledPacket",
                  true,
                  {15, 0, 0, 0, 10, 0},
                  "",
                  status(false, 15, 10, 0, "the bootloader reports errSTALLEDPKT (error state)", false)},
        // bwPollTimeout is 24-bit little-endian; iString and anything after it is ignored.
        ParseCase{"BusyWithTimeout",
                  true,
                  {0, 0x10, 0x20, 0x03, 4, 7, 99},
                  "",
                  status(true, 0, 4, 0x032010, "", false)},
        ParseCase{"Idle", true, {0, 0, 0, 0, 2, 0}, "", status(true, 0, 2, 0, "", false)}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The status procedures against the fake loader, on a virtual clock.
class StatusProcedures : public ::testing::Test {
protected:
    void SetUp() override { loader.isOpen = true; }

    // Answers the n-th GETSTATUS (from 0) with what answer gives; records when each was asked.
    void script(std::function<Reply(std::size_t n)> answer) {
        loader.fault = [this, answer](const FakeDfuLoader::Request& r) -> std::optional<Reply> {
            // Requests other than reads are left to the loader itself, so a scripted test can
            // still count the ABORTs it was sent.
            if (r.kind != Kind::In) return std::nullopt;
            // Recorded before the size is taken, so the first request gets n = 0.
            asked.push_back(host.now());
            return answer(asked.size() - 1);
        };
    }
    void ready(int maxInterval, int timeout) {
        Impl::poll(*impl, impl->alive, maxInterval, timeout, 0, 0, 0, [this](Status s) {
            ++calls;
            result = s;
        });
        // Replies and waits all run as timers on the host, so once it is idle the procedure has
        // ended and result can be read.
        host.runUntilIdle();
    }
    void settle() {
        Impl::settleRound(*impl, impl->alive, 0, [this](Status s) {
            ++calls;
            result = s;
        });
        host.runUntilIdle();
    }
    std::size_t logsContaining(const std::string& part) const {
        std::size_t n = 0;
        // Adds 0 or 1 for each line, so a line that holds the text twice still counts once.
        for (const auto& line : host.logs) n += line.find(part) != std::string::npos;
        return n;
    }

    static Reply answer(int st, int state, int pollTimeout = 0) {
        return Reply{true, FakeDfuLoader::statusBytes(st, state, pollTimeout), {}};
    }
    // One byte short of a full status answer, which makes it unreadable rather than a reported
    // error.
    static Reply shortAnswer() { return Reply{true, {0, 0, 0, 0, 2}, {}}; }
    static Reply failedTransfer() { return Reply{false, {}, libusb_strerror(LIBUSB_ERROR_PIPE)}; }

    // The order of these members matters: the loader posts through host, and impl is built on
    // both, so impl must be destroyed first and host after the loader.
    test::FakeHost host;
    // Replies are posted with a delay of 0, so they arrive through the timer queue but take no
    // virtual time.
    FakeDfuLoader loader{[this](std::function<void()> fn) { host.setTimeout(0, std::move(fn)); }, false};
    // Held by pointer so that a test can destroy it while timers are still pending.
    std::unique_ptr<Impl> impl = std::make_unique<Impl>(loader, host, nullptr);
    std::vector<double> asked;
    std::optional<Status> result;
    int calls = 0;
};

TEST_F(StatusProcedures, BusyWaitIsThePollTimeoutRaisedToOneAndCutToTheMaximum) {
    // With a maximum of 60, the waits come out as 1, 25 and 60 ms.
    for (int pollTimeout : {0, 25, 500}) {
        asked.clear();
        calls = 0;
        script([&](std::size_t n) { return n == 0 ? answer(0, 4, pollTimeout) : answer(0, 5); });
        // The clock runs on from one pass to the next, so the wait is measured from here and not
        // from 0.
        const double start = host.now();
        ready(60, 20000);
        ASSERT_EQ(asked.size(), 2u) << pollTimeout;
        EXPECT_DOUBLE_EQ(asked[1] - start, pollTimeout == 0 ? 1 : pollTimeout > 60 ? 60 : pollTimeout);
        ASSERT_EQ(calls, 1);
        EXPECT_TRUE(result->ok);
        EXPECT_EQ(result->state, 5);
    }
}

TEST_F(StatusProcedures, BusyBeyondTheBudgetTimesOut) {
    script([](std::size_t) { return answer(0, 4, 60); });
    ready(60, 20000);
    // 333 waits of 60 ms fit into 20000 ms; the 334th answer would need one more.
    EXPECT_EQ(asked.size(), 334u);
    ASSERT_EQ(calls, 1);
    EXPECT_FALSE(result->ok);
    EXPECT_TRUE(result->timedOut);
    EXPECT_EQ(result->error, "timed out");
    // The state last seen survives the timeout, although that answer itself was a good one.
    EXPECT_EQ(result->state, 4);
    EXPECT_FALSE(result->badAnswer);
}

TEST_F(StatusProcedures, OwnBootloaderRepeatsOnlyUnreadableAnswersThreeTimes) {
    // The fourth answer has a different length, so the error text shows that the last answer is
    // the one reported.
    script([](std::size_t n) { return n < 3 ? shortAnswer() : Reply{true, {0, 0, 0}, {}}; });
    ready(60, 20000);
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked, (std::vector<double>{0, 20, 40, 60}));
    EXPECT_EQ(result->error, "GETSTATUS answered 3 bytes");
    EXPECT_TRUE(result->badAnswer);
    // Three repeats leave a single log line, written for the first bad answer.
    EXPECT_EQ(
        logsContaining("FirmwareInstaller: bad status answer, asking again (GETSTATUS answered 5 bytes)"),
        1u);
    EXPECT_EQ(host.logs.size(), 1u);
}

TEST_F(StatusProcedures, OwnBootloaderEndsAtOnceOnOtherFailures) {
    // A failed transfer and a reported errWRITE both have badAnswer false, so neither is asked for
    // again.
    for (const Reply& r : {failedTransfer(), answer(3, 10)}) {
        asked.clear();
        script([r](std::size_t) { return r; });
        ready(60, 20000);
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_FALSE(result->ok);
        EXPECT_FALSE(result->badAnswer);
    }
    EXPECT_TRUE(host.logs.empty());
}

TEST_F(StatusProcedures, RomLoaderEndsFailuresAtTheThirdInARow) {
    impl->romLoader = true;
    script([](std::size_t) { return failedTransfer(); });
    ready(60, 20000);
    EXPECT_EQ(asked, (std::vector<double>{0, 20, 40}));
    EXPECT_EQ(result->error, std::string("GETSTATUS failed: ") + libusb_strerror(LIBUSB_ERROR_PIPE));

    // Two failures, then a good answer: the step succeeds.
    asked.clear();
    // Reported errors count as failures too. Two of them stay below the limit of three, and the
    // good third answer ends the step.
    script([](std::size_t n) { return n < 2 ? answer(14, 10) : answer(0, 5); });
    ready(60, 20000);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_TRUE(result->ok);
}

TEST_F(StatusProcedures, RomLoaderRepeatsUnreadableAnswersUntilTheBudgetIsSpent) {
    impl->romLoader = true;
    // Unreadable answers reset the failure count, so only the budget ends them.
    script([](std::size_t n) { return n % 2 ? shortAnswer() : failedTransfer(); });
    ready(60, 200);
    // Asking every 20 ms from 0 to 200 makes 11 requests; a wait that ends exactly on the budget
    // is still allowed.
    EXPECT_EQ(asked.size(), 11u);
    EXPECT_DOUBLE_EQ(asked.back(), 200);
    EXPECT_EQ(calls, 1);
}

TEST_F(StatusProcedures, ReadyAcceptsAnyStateThatIsNotBusy) {
    // State 5 is not idle, yet it ends the polling at once. Settling, in contrast, goes on until
    // state 2.
    script([](std::size_t) { return answer(0, 5); });
    ready(60, 20000);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(result->ok);
}

TEST_F(StatusProcedures, SettleAbortsUntilIdle) {
    // The loader's own rules: dfuDNLOAD-IDLE leaves with ABORT.
    loader.state = FakeDfuLoader::dnloadIdle;
    settle();
    ASSERT_EQ(calls, 1);
    EXPECT_TRUE(result->ok);
    // The first answer shows the download state, ABORT follows, and the second answer shows idle.
    EXPECT_EQ(loader.count(Kind::In), 2u);
    EXPECT_EQ(loader.count(Kind::Out, 6), 1u);
}

TEST_F(StatusProcedures, SettleClearsTheErrorStateInTheSecondRound) {
    loader.state = FakeDfuLoader::dfuError;
    loader.status = FakeDfuLoader::errWrite;
    settle();
    EXPECT_TRUE(result->ok);
    ASSERT_EQ(loader.requests.size(), 3u);
    EXPECT_EQ(loader.requests[1].kind, Kind::Out);
    // Request 4 is CLRSTATUS. The error state is left with it, not with ABORT, which is request 6.
    EXPECT_EQ(loader.requests[1].request, 4);
    EXPECT_TRUE(loader.requests[1].data.empty());
}

TEST_F(StatusProcedures, SettleGivesUpAfterEightAnswers) {
    script([](std::size_t) { return answer(0, 5); });
    settle();
    EXPECT_EQ(asked.size(), 8u);
    // The eighth answer is the last one looked at, so no ABORT follows it.
    EXPECT_EQ(loader.count(Kind::Out, 6), 7u);
    EXPECT_EQ(loader.count(Kind::Out, 4), 0u);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->error, "the loader stays in state 5");
    // Each round follows the previous one's ABORT after 20 ms.
    EXPECT_DOUBLE_EQ(asked.back(), 7 * 20);
}

TEST_F(StatusProcedures, SettleWithoutUsableAnswersKeepsTheLastError) {
    script([](std::size_t n) { return n % 2 ? shortAnswer() : failedTransfer(); });
    settle();
    EXPECT_EQ(asked.size(), 8u);
    // Without a readable state there is nothing to choose between ABORT and CLRSTATUS by, so
    // neither is sent.
    EXPECT_EQ(loader.count(Kind::Out), 0u);
    // The last answer has n = 7, which is odd and therefore the short one.
    EXPECT_EQ(result->error, "GETSTATUS answered 5 bytes");
    EXPECT_TRUE(result->badAnswer);
}

TEST_F(StatusProcedures, NothingFollowsOnceTheInstallerIsGone) {
    script([](std::size_t) { return answer(0, 4, 60); });
    Impl::poll(*impl, impl->alive, 60, 20000, 0, 0, 0, [this](Status) { ++calls; });
    Impl::settleRound(*impl, impl->alive, 0, [this](Status) { ++calls; });
    // At 130 ms both procedures are still under way: polling has most of its 20000 ms left, and
    // with rounds 20 ms apart the eighth settling round would not come before 140 ms.
    host.advance(130);
    const std::size_t before = loader.requests.size();
    // Timers of both procedures are still queued on the host here. They must find through alive
    // that the Impl is gone, and then neither send a request nor call back.
    impl.reset();
    host.runUntilIdle();
    EXPECT_EQ(loader.requests.size(), before);
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace tarven
