// RtMidiTransport over real MIDI: a private JACK server (started by CTest) and a peer process that
// plays the instrument behind JACK ports. Bounds on waiting are generous and only guard against
// hanging; the assertions are on order and content.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "device/rtmidi_transport.h"
#include "model/preset_image.h"
#include "model/sysex.h"
#include "tests/device/rtmidi_support.h"
#include "tests/support/require.h"
#include "tests/support/temp_dir.h"

extern char** environ;

using namespace tarven;
using test::Jobs;
using test::wire;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<unsigned char>;

long long nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string hex(const Bytes& bytes) {
    std::ostringstream out;
    out << std::hex << std::uppercase;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out << ' ';
        out.width(2);
        out.fill('0');
        out << static_cast<int>(bytes[i]);
    }
    return out.str();
}

Bytes frameOnWire(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                  const sysex::Bytes& p) {
    return wire(sysex::encode(command, a, b, c, p));
}

// Control change 127 on channel 16 probes the link from the peer; the log keeps it apart.
struct Log : test::ListenerLog {
    using ListenerLog::ListenerLog;
    bool probed = false;
    void controlChangeReceived(int channel, int controller, int value) override {
        if (channel == 16 && controller == 127)
            probed = true;
        else
            ListenerLog::controlChangeReceived(channel, controller, value);
    }
};

// One message the peer received, stamped with the steady clock when it arrived there.
struct Arrival {
    long long micros = 0;
    Bytes bytes;
};

// The peer program as a child process: commands go to its standard input, its report lines are
// collected from its standard output by a reader thread.
class Peer {
public:
    // "echo" answers frames and control and program changes in kind; "sim" is the simulated instrument.
    explicit Peer(const std::string& client = "TARVEN", std::string mode = "echo")
        : client(client), mode(std::move(mode)) {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::string program = TARVEN_MIDI_PEER;
        std::vector<char*> argv = {program.data(),      const_cast<char*>("--name"),
                                   this->client.data(), const_cast<char*>("--mode"),
                                   this->mode.data(),   nullptr};
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in = toChild[1];
        reader = std::thread([this, fd = fromChild[0]] { readLines(fd); });
    }

    ~Peer() { quit(); }

    bool ready() { return said("ready"); }

    // Waits until the peer has reported `line` (ready, down, up) `times` times.
    bool said(const std::string& line, long times = 1) {
        return waitFor([&] { return std::count(lines.begin(), lines.end(), line) >= times; });
    }

    void command(const std::string& line) {
        const std::string text = line + "\n";
        if (in >= 0) [[maybe_unused]]
            auto n = ::write(in, text.data(), text.size());
    }
    void send(const Bytes& bytes) { command("send " + hex(bytes)); }

    // Ends the peer and waits until it is gone, so its ports have left the JACK graph.
    void quit() {
        if (in >= 0) {
            command("quit");
            ::close(in);
            in = -1;
        }
        if (pid > 0) {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(5ms);
            }
            pid = -1;
        }
        if (reader.joinable()) reader.join();
    }

    // Active sensing is left out unless asked for: the tests use it to probe the link.
    std::vector<Arrival> arrivals(bool withSensing = false) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Arrival> out;
        for (const auto& line : lines) {
            if (line.rfind("in ", 0) != 0) continue;
            std::istringstream text(line.substr(3));
            Arrival a;
            text >> a.micros;
            std::string token;
            while (text >> token)
                a.bytes.push_back(static_cast<unsigned char>(std::stoul(token, nullptr, 16)));
            if (withSensing || a.bytes != Bytes{0xFE}) out.push_back(std::move(a));
        }
        return out;
    }

    std::size_t arrivalCount() { return arrivals().size(); }

    // Forgets what arrived so far.
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        std::erase_if(lines, [](const std::string& line) { return line.rfind("in ", 0) == 0; });
    }

    // Waits without running UI jobs: for what only the peer has to do.
    template <class Done> bool waitFor(Done done, std::chrono::milliseconds limit = 30s) {
        std::unique_lock<std::mutex> guard(lock);
        return signal.wait_for(guard, limit, [&] { return done() || closed; }) && done();
    }

    std::string client;
    std::string mode;

private:
    void readLines(int fd) {
        std::string partial;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard<std::mutex> guard(lock);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    lines.push_back(partial);
                    partial.clear();
                } else {
                    partial += buffer[i];
                }
            }
            signal.notify_all();
        }
        ::close(fd);
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
        signal.notify_all();
    }

    pid_t pid = -1;
    int in = -1;
    std::thread reader;
    std::mutex lock;
    std::condition_variable signal;
    std::vector<std::string> lines;
    bool closed = false;
};

// What both sides saw, for failure messages.
std::string seen(Peer& peer, const Log& log) {
    std::string text = "\npeer received:";
    for (const auto& a : peer.arrivals()) text += "\n  " + std::to_string(a.micros) + ": " + hex(a.bytes);
    text += "\nlisteners heard:";
    for (const auto& line : log.lines) text += "\n  " + line;
    return text;
}

class RtMidiJack : public ::testing::Test {
protected:
    void SetUp() override {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        ASSERT_NE(server, nullptr) << "the real-MIDI tests run under CTest, which starts their JACK server";
        if (!serverRuns())
            TARVEN_MISSING(std::string("no JACK server named ") + server + " (is jackd installed?)");
    }

    static bool serverRuns() {
        static std::atomic<bool> failed;
        failed = false;
        RtMidiIn probe(RtMidi::UNIX_JACK, "TARVEN test probe");
        probe.setErrorCallback([](RtMidiError::Type, const std::string&, void*) { failed = true; }, nullptr);
        probe.getPortCount();
        return !failed;
    }

    std::unique_ptr<RtMidiTransport> makeTransport() {
        return std::make_unique<RtMidiTransport>(jobs.poster());
    }

    bool connect(RtMidiTransport& t) {
        return jobs.runUntil([&] {
            if (!t.isConnected()) t.rescan();
            return t.isConnected();
        });
    }

    // A port that went may stay in JACK's lists for a moment on a busy machine; rescans go on
    // until the transport reports the loss.
    bool loseConnection(RtMidiTransport& t) {
        return jobs.runUntil([&] {
            if (t.isConnected()) t.rescan();
            return !t.isConnected();
        });
    }

    // JACK makes a new connection live a cycle or more after it was asked for; what is sent in
    // between is lost. So both directions are tried until a message gets through, then the logs of
    // both sides are cleared. (The session copes with the same loss by asking again.)
    bool settle(RtMidiTransport& t, Peer& peer, Log& log) {
        const unsigned char sensing = 0xFE;
        const bool ours = jobs.runUntil([&] {
            t.sendRaw(&sensing, 1);
            std::this_thread::sleep_for(20ms);
            return !peer.arrivals(true).empty();
        });
        const bool theirs = jobs.runUntil([&] {
            peer.send({0xBF, 0x7F, 0x7F});
            jobs.runUntil([&] { return log.probed; }, 20ms);
            return log.probed;
        });
        peer.clear();
        log.lines.clear();
        log.frames.clear();
        return ours && theirs;
    }

    // Rescans a few times, letting the UI jobs run in between, for paths that must stay quiet.
    void rescanQuietly(RtMidiTransport& t, int times = 5) {
        for (int i = 0; i < times; ++i) {
            t.rescan();
            jobs.runUntil([] { return false; }, 20ms);
        }
    }

    Jobs jobs;
};

// Makes chosen opens fail the way a vanishing instrument does: the hook runs between the search
// and the open.
struct HookedTransport : RtMidiTransport {
    using RtMidiTransport::RtMidiTransport;
    std::function<void()> beforeOpen;
    bool openPorts(const std::string& inName, const std::string& outName) override {
        if (beforeOpen) std::exchange(beforeOpen, nullptr)();
        return RtMidiTransport::openPorts(inName, outName);
    }
};

} // namespace

TEST_F(RtMidiJack, FindsAndOpensTheInstrumentsPorts) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    auto t = makeTransport();
    Log log(*t);
    ASSERT_TRUE(connect(*t));
    ASSERT_EQ(log.lines.size(), 1u);
    const std::string name = t->portName();
    EXPECT_EQ(log.lines[0], "up " + name);
    EXPECT_NE(name.find("TARVEN MIDI 1"), std::string::npos) << name;
    EXPECT_FALSE(isOwnPort(name)) << name;
    // The same instrument found again: nothing happens.
    rescanQuietly(*t);
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(t->isConnected());
}

TEST_F(RtMidiJack, FrameRoundTrip) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    auto t = makeTransport();
    Log log(*t);
    ASSERT_TRUE(connect(*t));
    ASSERT_TRUE(settle(*t, peer, log));
    // The largest frame of a chunked transfer (95 bytes on the wire), then a short one.
    const sysex::Bytes chunk = sysex::split(sysex::Bytes(70, 0xA5)).front();
    t->sendSysEx(0x10, 1, 2, 3, chunk);
    t->sendSysEx(0x19, 0, 0, 0, {});
    ASSERT_TRUE(jobs.runUntil([&] { return log.frames.size() == 2; })) << seen(peer, log);
    EXPECT_EQ(log.frames[0].command, 0x10);
    EXPECT_EQ(log.frames[0].a, 1);
    EXPECT_EQ(log.frames[0].b, 2);
    EXPECT_EQ(log.frames[0].c, 3);
    EXPECT_EQ(log.frames[0].payload, chunk);
    EXPECT_EQ(log.frames[1].command, 0x19);
    EXPECT_TRUE(log.frames[1].payload.empty());
    const auto got = peer.arrivals();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes.size(), 95u);
    EXPECT_EQ(got[0].bytes, frameOnWire(0x10, 1, 2, 3, chunk));
    EXPECT_EQ(got[1].bytes, frameOnWire(0x19, 0, 0, 0, {}));
}

TEST_F(RtMidiJack, ShortMessagesBothWays) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    auto t = makeTransport();
    Log log(*t);
    ASSERT_TRUE(connect(*t));
    ASSERT_TRUE(settle(*t, peer, log));

    t->sendNote(2, 60, 0, true);
    t->sendNote(2, 60, 99, false);
    t->sendPitchBend(16, 20000);
    // (A raw F0 without its F7 would open a message that the peer's input keeps collecting.)
    const unsigned char raw[3] = {0xA0, 0x01, 0x02};
    t->sendRaw(raw, 3);
    t->sendRaw(raw, 4);
    t->sendRaw(raw, 0);
    t->sendRaw(nullptr, 3);
    const unsigned char rawExclusive[3] = {0xF0, 0x01, 0xF7};
    t->sendRaw(rawExclusive, 3);
    t->sendSystemReset();
    t->sendControlChange(3, 0x87, 0x164);
    t->sendProgramChange(1, 5, 4, 3);
    const std::vector<Bytes> sent = {
        {0x91, 60, 1}, {0x81, 60, 0},      {0xEF, 0x7F, 0x7F}, {0xA0, 0x01, 0x02}, {0xF0, 0x01, 0xF7},
        {0xFF},        {0xB2, 0x07, 0x64}, {0xB0, 0x00, 5},    {0xB0, 0x20, 4},    {0xC0, 3}};
    ASSERT_TRUE(jobs.runUntil([&] { return peer.arrivalCount() >= sent.size() && log.lines.size() >= 4; }))
        << seen(peer, log);
    std::vector<Bytes> got;
    for (const auto& a : peer.arrivals()) got.push_back(a.bytes);
    EXPECT_EQ(got, sent);
    // The peer answers control and program changes in kind.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"cc 3 7 100", "cc 1 0 5", "cc 1 32 4", "pc 1 3"}));

    // From the instrument: what the listeners hear, and what they never do.
    log.lines.clear();
    const sysex::Bytes body = sysex::encode(0x29, 11, 127, 0, {0, 1});
    sysex::Bytes broken = body;
    broken.back() ^= 0x01;
    peer.send({0x95, 64, 100}); // note on: not reported
    peer.send({0xBA, 74, 12});
    peer.send(wire(broken)); // bad checksum: dropped
    peer.send({0xC9, 17});
    peer.send(wire(body));
    peer.send({0xFE}); // active sensing: filtered
    peer.send({0xB0, 1, 2});
    ASSERT_TRUE(jobs.runUntil([&] { return log.lines.size() >= 4; })) << seen(peer, log);
    jobs.runUntil([] { return false; }, 100ms);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"cc 11 74 12", "pc 10 17", "frame 41 2", "cc 1 1 2"}));
}

TEST_F(RtMidiJack, PacedUploadArrivesCompleteInOrderAndPaced) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    auto t = makeTransport();
    Log log(*t);
    ASSERT_TRUE(connect(*t));
    ASSERT_TRUE(settle(*t, peer, log));
    constexpr int pace = 20;
    t->setPace(pace);
    sysex::Bytes data(20 * 70);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 70);
    const auto payloads = sysex::split(data);
    ASSERT_EQ(payloads.size(), 20u);

    const long long start = nowMicros();
    t->sendPaced(0x10, 2, 3, 4, payloads);
    t->sendSysEx(0x19, 0, 0, 0, {});
    ASSERT_TRUE(jobs.runUntil([&] { return peer.arrivalCount() >= payloads.size() + 1; })) << seen(peer, log);

    const auto got = peer.arrivals();
    ASSERT_EQ(got.size(), payloads.size() + 1);
    const Bytes immediate = frameOnWire(0x19, 0, 0, 0, {});
    std::vector<Arrival> paced;
    std::size_t immediateAt = got.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].bytes == immediate)
            immediateAt = i;
        else
            paced.push_back(got[i]);
    }
    // The immediate frame does not queue behind the transfer.
    EXPECT_LT(immediateAt, got.size() - 1);
    ASSERT_EQ(paced.size(), payloads.size());
    sysex::Assembler assembler;
    for (std::size_t k = 0; k < paced.size(); ++k) {
        EXPECT_EQ(paced[k].bytes, frameOnWire(0x10, 2, 3, 4, payloads[k])) << "frame " << k;
        // Frame k cannot leave before k gaps have passed, however late the MIDI system runs.
        EXPECT_GE(paced[k].micros - start, static_cast<long long>(k) * pace * 1000) << "frame " << k;
        const auto frame =
            sysex::parse(paced[k].bytes.data() + 1, static_cast<int>(paced[k].bytes.size()) - 2);
        ASSERT_TRUE(frame);
        ASSERT_TRUE(assembler.add(*frame));
    }
    ASSERT_TRUE(assembler.complete());
    EXPECT_EQ(assembler.join(), data);
}

TEST_F(RtMidiJack, TheInstrumentVanishingIsReported) {
    auto peer = std::make_unique<Peer>();
    ASSERT_TRUE(peer->ready());
    auto t = makeTransport();
    Log log(*t);
    ASSERT_TRUE(connect(*t));
    const std::string name = t->portName();
    peer.reset();
    EXPECT_TRUE(loseConnection(*t));
    EXPECT_EQ(t->portName(), "");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"up " + name, "down "}));
    rescanQuietly(*t);
    EXPECT_EQ(log.lines.size(), 2u);
    // It comes back.
    Peer again;
    ASSERT_TRUE(again.ready());
    ASSERT_TRUE(connect(*t));
    EXPECT_EQ(log.lines.size(), 3u);
}

// Another program opening and closing ports all the time: a port that vanishes while the list is
// read is no reason to drop the instrument.
TEST_F(RtMidiJack, PortsComingAndGoingElsewhereKeepTheConnection) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    auto t = makeTransport();
    Log log(*t);
    ASSERT_TRUE(connect(*t));
    const std::string name = t->portName();

    std::atomic<bool> stop{false};
    std::atomic<long> cycles{0};
    std::vector<std::thread> churners;
    for (int k = 0; k < 3; ++k) {
        churners.emplace_back([&, k] {
            RtMidiOut churn(RtMidi::UNIX_JACK, "Churn " + std::to_string(k));
            churn.setErrorCallback([](RtMidiError::Type, const std::string&, void*) {}, nullptr);
            while (!stop) {
                churn.openVirtualPort("coming and going");
                churn.closePort();
                ++cycles;
            }
        });
    }
    // Rescans until the other programs' ports have come and gone many times over.
    int rescans = 0;
    while ((rescans < 1000 || cycles < 1000) && rescans < 100000) {
        t->rescan();
        ++rescans;
    }
    stop = true;
    for (auto& churner : churners) churner.join();
    jobs.runAll();
    EXPECT_TRUE(t->isConnected());
    EXPECT_EQ(t->portName(), name);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"up " + name}))
        << rescans << " rescans, " << cycles << " ports opened and closed";
}

TEST_F(RtMidiJack, OnePortWithoutTheOtherIsNoInstrument) {
    auto t = makeTransport();
    Log log(*t);
    for (const bool keepOutput : {true, false}) {
        SCOPED_TRACE(keepOutput ? "the instrument's output alone" : "the instrument's input alone");
        log.lines.clear();
        // Both sides of an instrument, made here so that either can go alone.
        auto out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "TARVEN");
        out->openVirtualPort("TARVEN MIDI 1");
        auto in = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "TARVEN");
        in->openVirtualPort("TARVEN MIDI 1");
        ASSERT_TRUE(connect(*t));
        const std::string name = t->portName();
        if (keepOutput)
            in.reset();
        else
            out.reset();
        EXPECT_TRUE(loseConnection(*t));
        // The side that is left never makes a connection.
        rescanQuietly(*t);
        EXPECT_FALSE(t->isConnected());
        EXPECT_EQ(log.lines, (std::vector<std::string>{"up " + name, "down "}));
    }
}

TEST_F(RtMidiJack, WithoutAnAlsaSequencerJackIsUsed) {
    if (::access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer, which comes first";
    const char* forced = std::getenv(midiApiVariable);
    const std::string saved = forced ? forced : "";
    ::unsetenv(midiApiVariable);
    Peer peer;
    ASSERT_TRUE(peer.ready());
    auto t = makeTransport();
    if (!saved.empty()) ::setenv(midiApiVariable, saved.c_str(), 1);
    Log log(*t);
    ASSERT_TRUE(connect(*t));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"up " + t->portName()}));
}

// Made while no JACK server answers, the transport lists nothing; once a server runs, a rescan finds
// the instrument behind it.
TEST_F(RtMidiJack, AServerStartedLaterIsFound) {
    // The run's own server goes away for a while and comes back under its name: a second server
    // would take one more of the eight places that JACK has for servers on the whole machine.
    const std::string script = std::string(TARVEN_SOURCE_DIR) + "/scripts/jack-test-server";
    const std::vector<std::string> start = {script, "start", std::getenv("JACK_DEFAULT_SERVER"),
                                            TARVEN_JACK_STATE};
    struct Restart {
        std::vector<std::string> argv;
        bool done = false;
        ~Restart() {
            if (!done) test::runProgram(argv);
        }
    } restart{start};
    ASSERT_EQ(test::runProgram({script, "stop", start[2], start[3]}), 0);
    ASSERT_FALSE(serverRuns());
    auto t = makeTransport();
    Log log(*t);
    rescanQuietly(*t, 2);
    EXPECT_FALSE(RtMidiTransportAccess::hasProbes(*t));
    ASSERT_EQ(test::runProgram(start), 0);
    restart.done = true;
    Peer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(connect(*t));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"up " + t->portName()}));
}

TEST_F(RtMidiJack, OurOwnPortsAreNeverChosen) {
    auto peer = std::make_unique<Peer>();
    ASSERT_TRUE(peer->ready());
    auto first = makeTransport();
    Log firstLog(*first);
    ASSERT_TRUE(connect(*first));
    peer.reset();
    // Only our own "TARVEN in" and "TARVEN out" are left in the graph, and they name the product.
    auto second = makeTransport();
    Log secondLog(*second);
    rescanQuietly(*second);
    EXPECT_FALSE(second->isConnected());
    EXPECT_TRUE(secondLog.lines.empty());
    rescanQuietly(*first);
    EXPECT_FALSE(first->isConnected());
    ASSERT_EQ(firstLog.lines.size(), 2u);
    EXPECT_EQ(firstLog.lines[1], "down ");
}

TEST_F(RtMidiJack, ARenamedInstrumentIsReopened) {
    auto peer = std::make_unique<Peer>();
    ASSERT_TRUE(peer->ready());
    auto t = makeTransport();
    Log log(*t);
    ASSERT_TRUE(connect(*t));
    const std::string oldName = t->portName();

    Peer renamed("TARVEN Two");
    ASSERT_TRUE(renamed.ready());
    peer.reset();
    t->rescan();
    ASSERT_TRUE(t->isConnected());
    const std::string newName = t->portName();
    EXPECT_EQ(newName.rfind("TARVEN Two", 0), 0u) << newName;
    EXPECT_EQ(log.lines, (std::vector<std::string>{"up " + oldName, "up " + newName}));
    // Frames travel through the new ports.
    ASSERT_TRUE(settle(*t, renamed, log));
    t->sendSysEx(0x19, 0, 0, 0, {5});
    ASSERT_TRUE(jobs.runUntil([&] { return log.frames.size() == 1; })) << seen(renamed, log);
    EXPECT_EQ(renamed.arrivalCount(), 1u);
}

TEST_F(RtMidiJack, AFailedOpenIsNeverTakenForAConnection) {
    auto peer = std::make_unique<Peer>();
    ASSERT_TRUE(peer->ready());
    HookedTransport t(jobs.poster());
    Log log(t);
    // The instrument is found, then gone by the time its ports are opened.
    t.beforeOpen = [&] { peer.reset(); };
    t.rescan();
    EXPECT_FALSE(t.isConnected());
    EXPECT_TRUE(log.lines.empty());
    // The next rescan, with the instrument back, connects.
    Peer again;
    ASSERT_TRUE(again.ready());
    ASSERT_TRUE(connect(t));
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(RtMidiJack, AFailedReopenReportsTheDisconnect) {
    auto peer = std::make_unique<Peer>();
    ASSERT_TRUE(peer->ready());
    HookedTransport t(jobs.poster());
    Log log(t);
    ASSERT_TRUE(connect(t));
    const std::string oldName = t.portName();

    auto renamed = std::make_unique<Peer>("TARVEN Two");
    ASSERT_TRUE(renamed->ready());
    peer.reset();
    t.beforeOpen = [&] { renamed.reset(); };
    t.rescan();
    EXPECT_FALSE(t.isConnected());
    EXPECT_EQ(t.portName(), "");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"up " + oldName, "down "}));
    // Nothing further to report while nothing is there; then the instrument returns.
    rescanQuietly(t);
    EXPECT_EQ(log.lines.size(), 2u);
    Peer back;
    ASSERT_TRUE(back.ready());
    ASSERT_TRUE(connect(t));
    EXPECT_EQ(log.lines.size(), 3u);
}

TEST_F(RtMidiJack, DestructionWhileTheSenderIsBusyJoinsCleanly) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    auto t = makeTransport();
    {
        Log log(*t);
        ASSERT_TRUE(connect(*t));
        ASSERT_TRUE(settle(*t, peer, log));
    }
    t->setPace(200);
    t->sendPaced(0x10, 0, 0, 0, sysex::split(sysex::Bytes(50 * 70, 0x11)));
    ASSERT_TRUE(jobs.runUntil([&] { return peer.arrivalCount() >= 1; }));
    const auto start = std::chrono::steady_clock::now();
    t.reset();
    // Well short of the 10 s the whole transfer would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    jobs.runAll();
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(peer.arrivalCount(), 50u);
}

// The simulated instrument behind the peer: what the session will meet over real MIDI.

TEST_F(RtMidiJack, TheSimulatedInstrumentAnswersOverMidi) {
    Peer peer("TARVEN", "sim");
    ASSERT_TRUE(peer.ready());
    auto t = makeTransport();
    Log log(*t);
    ASSERT_TRUE(connect(*t));
    ASSERT_TRUE(settle(*t, peer, log));
    t->sendSysEx(0x14, 0, 0, 0, {});
    ASSERT_TRUE(jobs.runUntil([&] { return !log.frames.empty(); })) << seen(peer, log);
    EXPECT_EQ(log.frames[0].command, 0x14);
    const auto& text = log.frames[0].payload;
    EXPECT_EQ(std::string(text.begin(), text.end()), "v1.2.0 (build: 2610021200)");
}

TEST_F(RtMidiJack, APacedUploadReadsBackTheSame) {
    Peer peer("TARVEN", "sim");
    ASSERT_TRUE(peer.ready());
    auto t = makeTransport();
    Log log(*t);
    ASSERT_TRUE(connect(*t));
    ASSERT_TRUE(settle(*t, peer, log));

    PresetImage image;
    image.name = "Over the wire";
    image.author = "Test";
    for (int g = 0; g < 6; ++g) {
        VoiceGroup group;
        group.header[0] = static_cast<std::uint8_t>(g);
        group.voices = {static_cast<std::uint8_t>(g)};
        for (int p = 0; p < static_cast<int>(SoundBlock::paramCount); ++p)
            group.setSoundParam(p, static_cast<float>((p * 37 + g * 11) % 100) / 100.0f);
        image.groups.push_back(group);
    }
    const sysex::Bytes bytes = image.encode();
    const auto chunks = sysex::split(bytes);
    ASSERT_GT(chunks.size(), 2u);
    t->sendPaced(0x10, 1, 2, 3, chunks);
    ASSERT_TRUE(jobs.runUntil([&] {
        return std::any_of(log.frames.begin(), log.frames.end(),
                           [](const auto& f) { return f.command == 0x19; });
    })) << seen(peer, log);

    t->sendSysEx(0x11, 1, 2, 3, {});
    sysex::Assembler assembler;
    std::size_t used = 0;
    ASSERT_TRUE(jobs.runUntil([&] {
        for (; used < log.frames.size(); ++used)
            if (log.frames[used].command == 0x11) assembler.add(log.frames[used]);
        return assembler.complete();
    })) << seen(peer, log);
    EXPECT_EQ(assembler.a, 1);
    EXPECT_EQ(assembler.b, 2);
    EXPECT_EQ(assembler.c, 3);
    EXPECT_EQ(assembler.join(), bytes);
}

TEST_F(RtMidiJack, ASystemResetTakesTheInstrumentAwayAndBack) {
    Peer peer("TARVEN", "sim");
    ASSERT_TRUE(peer.ready());
    auto t = makeTransport();
    Log log(*t);
    ASSERT_TRUE(connect(*t));
    const std::string name = t->portName();
    ASSERT_TRUE(settle(*t, peer, log));
    t->sendSystemReset();
    ASSERT_TRUE(peer.said("down"));
    EXPECT_TRUE(loseConnection(*t));
    ASSERT_TRUE(peer.said("up"));
    ASSERT_TRUE(connect(*t));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"down ", "up " + name}));
}
