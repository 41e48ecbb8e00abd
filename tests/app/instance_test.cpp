// The core object: construction, the tick's order, timers, the post queue and fetches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "device/rtmidi_transport.h"
#include "device/simulated_transport.h"
#include "tests/app/instance_fixture.h"
#include "tests/app/recording_transport.h"
#include "tests/support/detached_work.h"
#include "tests/support/http_server.h"

namespace tarven::test {
namespace {

// Drives an Instance on virtual time and checks what one tick does and in which order: functions
// already posted run first, then timers that are due, then, when its turn has come, the periodic
// search for the instrument. SetUp builds the instance on the simulated instrument; tests that
// need another transport, host name or image construct their own with a local clock and shell.
// Time stands still until a test advances the clock, so due times can be checked to the
// millisecond. Fetches run on real threads instead, and those tests tick until the callback
// arrives.
class CoreTest : public InstanceFixture {
protected:
    void SetUp() override { make(); }
    SimulatedTransport& sim() {
        return dynamic_cast<SimulatedTransport&>(InstanceProbe::transport(*instance));
    }
};

TEST_F(CoreTest, TimersRunAtTheNextTickInDueThenIdOrder) {
    std::vector<std::string> order;
    instance->setTimeout(10, [&] { order.push_back("10ms"); });
    instance->setTimeout(0, [&] { order.push_back("zero"); });
    // A negative delay counts as zero: both are due now and the lower id goes first. Kept as -5 it
    // would sort ahead of the timer armed before it.
    instance->setTimeout(-5, [&] { order.push_back("negative"); });
    const int a = instance->setTimeout(3, [&] { order.push_back("a"); });
    const int b = instance->setTimeout(3, [&] { order.push_back("b"); });
    EXPECT_LT(a, b);
    EXPECT_TRUE(order.empty()); // never at once

    // At 5 ms the two timers without a delay and the two of 3 ms are due; the one of 10 ms waits
    // for the next tick, which brings the clock to exactly its due time.
    tick(5);
    EXPECT_EQ(order, (std::vector<std::string>{"zero", "negative", "a", "b"}));
    tick(5);
    EXPECT_EQ(order.back(), "10ms");
}

TEST_F(CoreTest, ATimerClearedByAnotherInTheSameTickDoesNotRun) {
    std::vector<int> ran;
    int second = 0;
    // Captures the id by reference because the other timer is not armed yet; the value is read
    // when the tick runs this one, due at 1 ms and therefore ahead of the one due at 2 ms.
    instance->setTimeout(1, [&] {
        ran.push_back(1);
        instance->clearTimeout(second);
        instance->clearTimeout(424242); // unknown: nothing
    });
    second = instance->setTimeout(2, [&] { ran.push_back(2); });
    tick(5);
    tick(5);
    EXPECT_EQ(ran, std::vector<int>{1});
}

TEST_F(CoreTest, TimersArmedInsideATickRunInItWhenAlreadyDue) {
    std::vector<int> ran;
    instance->setTimeout(1, [&] {
        ran.push_back(1);
        instance->setTimeout(0, [&] { ran.push_back(2); });  // due now: this tick
        instance->setTimeout(50, [&] { ran.push_back(3); }); // later
    });
    tick(5);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // The last timer was armed with the clock at 5 ms, so it is due at 55 ms, which the tenth of
    // these ticks reaches.
    run(50);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(CoreTest, TimerIdsAreNeverReused) {
    const int first = instance->setTimeout(0, [] {});
    tick();
    // Clearing a timer that has already run must not free its id for the next one.
    instance->clearTimeout(first);
    const int second = instance->setTimeout(0, [] {});
    EXPECT_GT(second, first);
}

TEST_F(CoreTest, FunctionsPostedByPostedFunctionsWaitForTheNextTick) {
    std::vector<std::string> order;
    instance->post([&] {
        order.push_back("first");
        instance->post([&] { order.push_back("nested"); });
    });
    // Joined before the tick, so this function is queued for certain and stands second; the nested
    // one is added only while the tick is running the queue.
    std::thread([&] { instance->post([&] { order.push_back("other thread"); }); }).join();
    tick();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "other thread"}));
    tick();
    EXPECT_EQ(order.back(), "nested");
}

TEST_F(CoreTest, NothingThrownInTheTickReachesTheCaller) {
    std::vector<std::string> ran;
    instance->post([] { throw std::runtime_error("posted boom"); });
    instance->post([&] { ran.push_back("posted after"); });
    // Not a std::exception: there is no text to log, so the line for it ends without a reason.
    instance->setTimeout(0, [] { throw 42; });
    instance->setTimeout(0, [&] { ran.push_back("timer after"); });
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(tick());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, (std::vector<std::string>{"posted after", "timer after"}));
    EXPECT_NE(log.find("TARVEN Configurator: Instance: a posted function failed: posted boom\n"),
              std::string::npos);
    EXPECT_NE(log.find("TARVEN Configurator: Instance: a timer failed\n"), std::string::npos);
}

TEST(CoreTick, StepsInOrderAndARescanEverySecond) {
    TestClock clock;
    RecordingShell shell;
    std::vector<std::string> steps;
    RecordingTransport* link = nullptr;
    Instance instance(shell, {}, "", clock.clock(), [&](Host&, Poster) {
        auto t = std::make_unique<RecordingTransport>();
        link = t.get();
        return t;
    });
    // Set after construction and still in time: the constructor only posts its first look for the
    // instrument, and no tick has run yet. The instance owns the transport; link just points at
    // it.
    link->onRescan = [&] { steps.push_back("rescan"); };
    instance.setTimeout(0, [&] { steps.push_back("timer"); });
    instance.post([&] { steps.push_back("posted"); });
    instance.setPageOpen(true);
    clock.advance(5);
    instance.tick();
    // The posted first look for the instrument, then the periodic one: it never ran before.
    EXPECT_EQ(steps, (std::vector<std::string>{"rescan", "posted", "timer", "rescan"}));
    EXPECT_EQ(shell.pushes().size(), 1u);

    steps.clear();
    for (int i = 0; i < 200; ++i) { // 1000 ms: not more than a second yet
        clock.advance(5);
        instance.tick();
    }
    EXPECT_TRUE(steps.empty());
    clock.advance(1);
    instance.tick();
    EXPECT_EQ(steps, std::vector<std::string>{"rescan"});
}

TEST_F(CoreTest, TheFirstTickLooksForTheInstrument) {
    EXPECT_FALSE(sim().isConnected());
    tick();
    run(400); // the simulated instrument answers the rescan after 300 ms
    EXPECT_TRUE(sim().isConnected());
    EXPECT_EQ(model().connection != ConnectionState::NoPort, true);
}

TEST_F(CoreTest, UsbAndHostNameComeFromTheShell) {
    EXPECT_EQ(instance->usb(), nullptr);
    EXPECT_EQ(model().host, "Standalone (simulated TARVEN)");
    EXPECT_TRUE(InstanceProbe::simulated(*instance));
    EXPECT_DOUBLE_EQ(instance->now(), clock.now());
}

TEST(CoreSetup, TheSimulationSwitch) {
    struct Case {
        std::string simulate;
        std::string firmware; // "" keeps the simulated instrument's own
    };
    // Read from a throwaway instance, so the expected default follows the simulated instrument and
    // is not written down twice.
    const std::string own = [] {
        TestClock c;
        RecordingShell s;
        Instance i(s, {}, "1", c.clock());
        return dynamic_cast<SimulatedTransport&>(InstanceProbe::transport(i)).firmware;
    }();
    // The first two values only switch the simulation on; the two that look like versions also
    // become the firmware it reports.
    for (const Case& c : {Case{"1", ""}, Case{"yes", ""}, Case{"1.4.0", "1.4.0"}, Case{"1.1", "1.1"}}) {
        TestClock clock;
        RecordingShell shell;
        shell.host = "reaper";
        Instance instance(shell, {}, c.simulate, clock.clock());
        auto* sim = dynamic_cast<SimulatedTransport*>(&InstanceProbe::transport(instance));
        ASSERT_NE(sim, nullptr) << c.simulate;
        EXPECT_EQ(sim->firmware, c.firmware.empty() ? own : c.firmware) << c.simulate;
        EXPECT_EQ(InstanceProbe::model(instance).host, "reaper (simulated TARVEN)");
    }
}

TEST(CoreSetup, WithoutTheSwitchTheLinkIsMidi) {
    TestClock clock;
    RecordingShell shell;
    shell.host = "bitwig";
    Instance instance(shell, {}, "", clock.clock());
    EXPECT_NE(dynamic_cast<RtMidiTransport*>(&InstanceProbe::transport(instance)), nullptr);
    EXPECT_FALSE(InstanceProbe::simulated(instance));
    EXPECT_EQ(InstanceProbe::model(instance).host, "bitwig");
}

TEST(CoreSetup, TheInitImageGoesToTheSessionOnlyWhenThereIsOne) {
    TestClock clock;
    RecordingShell shell;
    {
        Instance empty(shell, {}, "1", clock.clock());
        EXPECT_FALSE(InstanceProbe::model(empty).initAvailable);
        EXPECT_FALSE(
            dynamic_cast<SimulatedTransport&>(InstanceProbe::transport(empty)).editBuffer.has_value());
    }
    Instance withImage(shell, sixGroupImage("Shipped").encode(), "1", clock.clock());
    EXPECT_TRUE(InstanceProbe::model(withImage).initAvailable);
    const auto& sim = dynamic_cast<SimulatedTransport&>(InstanceProbe::transport(withImage));
    // Stops the test before the next line would read an empty optional; the six groups then show
    // that the encoded image was decoded whole.
    ASSERT_TRUE(sim.initPreset.has_value());
    EXPECT_EQ(sim.initPreset->groups.size(), 6u);
}

TEST(CoreSetup, DestructionDropsTimersAndPostedFunctionsUnrun) {
    TestClock clock;
    RecordingShell shell;
    // Shared with the lambdas, so the counter stays valid however long they live, and a function
    // run by the destructor would be counted too.
    auto ran = std::make_shared<int>(0);
    {
        Instance instance(shell, {}, "1", clock.clock());
        instance.setTimeout(0, [ran] { ++*ran; });
        instance.post([ran] { ++*ran; });
    }
    EXPECT_EQ(*ran, 0);
}

// ---------------------------------------------------------------------------------------------
// Fetches, against a server on the loopback address

class FetchTest : public CoreTest {
protected:
    void SetUp() override {
        // Before the instance exists, so that no proxy setting can send requests for the loopback
        // server elsewhere.
        clearProxyEnvironment();
        CoreTest::SetUp();
    }
    void TearDown() override {
        // The instance goes first; then the wait makes sure that no fetch thread runs on into the
        // next test. The server is a member and is destroyed after this.
        CoreTest::TearDown();
        expectDetachedThreadsEnded();
    }
    // Ticks on real time until done() holds; fetches run on real threads.
    template <class Done> bool tickUntil(Done done) {
        return pollUntil([this] { tick(); }, done);
    }
    HttpServer server;
};

TEST_F(FetchTest, TheCallbackRunsOnTheUiThreadInATick) {
    server.route("/catalogue", HttpAnswer{200, {}, "[1]"});
    bool called = false;
    std::thread::id on;
    instance->fetch(server.url("/catalogue"),
                    [&](bool ok, std::vector<std::uint8_t> body, std::string error) {
                        called = true;
                        on = std::this_thread::get_id();
                        EXPECT_TRUE(ok);
                        EXPECT_EQ(std::string(body.begin(), body.end()), "[1]");
                        EXPECT_EQ(error, "");
                    });
    EXPECT_FALSE(called);
    ASSERT_TRUE(tickUntil([&] { return called; }));
    EXPECT_EQ(on, std::this_thread::get_id());

    bool failed = false;
    std::string failure;
    instance->fetch(server.url("/nothing"), [&](bool ok, std::vector<std::uint8_t>, std::string error) {
        failed = !ok;
        failure = std::move(error);
    });
    ASSERT_TRUE(tickUntil([&] { return failed; }));
    EXPECT_EQ(failure, "HTTP 404");
}

TEST_F(FetchTest, DestroyingTheInstanceWithAFetchInFlightNeverCallsBack) {
    server.route("/slow", HttpAnswer{200, {}, "late", 0, true});
    // Owned by the callback as well: the fetch thread may still hold it when this test's variables
    // are gone.
    auto called = std::make_shared<std::atomic<bool>>(false);
    instance->fetch(server.url("/slow"),
                    [called](bool, std::vector<std::uint8_t>, std::string) { *called = true; });
    // The order matters: the request must have reached the server before the instance goes, and
    // the answer is let out only afterwards, so the fetch is in flight when the instance is
    // destroyed.
    ASSERT_TRUE(server.waitForRequests(1));
    // A weak pointer watches the flag without keeping it alive; it expires when the last owner,
    // here the fetch thread, lets go.
    const std::weak_ptr<AliveFlag> flag = InstanceProbe::alive(*instance);
    instance.reset();
    server.release();
    ASSERT_TRUE(server.waitForAnswers(1));
    // The fetch thread lets go of the flag once it has finished.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(flag.expired());
    EXPECT_FALSE(*called);
}

} // namespace
} // namespace tarven::test
