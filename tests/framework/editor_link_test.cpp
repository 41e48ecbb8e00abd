// The plug-in's side of the editor link against a stand-in editor program: frames both ways, dialogs
// answered later while other frames go on, the program's end noticed, and a program that misbehaves
// (stops reading, never answers, sends a broken frame) given up on within about a second, with no call
// of the link ever waiting on it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/editor/editor_link.h"

namespace {

using iplug::editor::EditorLink;
using iplug::editor::Kind;
using Clock = std::chrono::steady_clock;

// Filled only by the callbacks from record and answerInto. workArea stays 0 until the program
// reports one, which is what SetUp waits for.
struct Seen {
    std::vector<std::string> messages;
    std::vector<std::pair<int, int>> sizes;
    int workArea = 0;
    std::vector<std::string> ended;
    std::vector<std::string> events; // messages and answers in the order they came
};

// The callbacks keep a reference to seen, so it has to outlive the link that holds them.
EditorLink::Callbacks record(Seen& seen) {
    EditorLink::Callbacks cb;
    cb.onMessage = [&](const std::string& t) {
        seen.messages.push_back(t);
        seen.events.push_back("message " + t);
    };
    cb.onSize = [&](int w, int h) { seen.sizes.emplace_back(w, h); };
    cb.onWorkArea = [&](int h) { seen.workArea = h; };
    cb.onEnded = [&](const std::string& why) { seen.ended.push_back(why); };
    return cb;
}

// Reads from the program until the condition holds, within a generous bound.
bool pumpUntil(EditorLink& link, const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!done() && Clock::now() < end) {
        // readFd turns negative once the link has ended. poll ignores a negative descriptor, so
        // without this the loop would idle through the full 30 s.
        if (link.readFd() < 0) break;
        pollfd p{link.readFd(), POLLIN, 0};
        // poll also returns above 0 when the other end hangs up, so the program's end reaches
        // onReadable just as a frame does. The 100 ms timeout lets done() be checked again when
        // nothing arrives.
        if (::poll(&p, 1, 100) > 0) link.onReadable();
    }
    return done();
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Signal 0 only probes whether the process exists. A killed child that was not waited for still
// counts as existing, so ESRCH means it was reaped too.
bool gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// SIGSTOP for the program; should the link wait on it after all, it goes on after 20 s, so that the
// test ends and its time shows the wait.
class Stopped {
public:
    explicit Stopped(pid_t p) : pid(p) {
        ::kill(pid, SIGSTOP);
        watchdog = std::thread([this] {
            std::unique_lock lock(mutex);
            // wait_for returns false only when 20 s pass with over still unset. An ordinary
            // destruction therefore sends no SIGCONT, and the program stays stopped unless the
            // link has killed it.
            if (!cv.wait_for(lock, std::chrono::seconds(20), [this] { return over; })) ::kill(pid, SIGCONT);
        });
    }
    ~Stopped() {
        {
            // Setting over under the mutex keeps the watchdog from missing the notification
            // between checking over and going to sleep.
            std::lock_guard lock(mutex);
            over = true;
        }
        cv.notify_all();
        // The thread uses the members, so it must finish before they are destroyed; destroying a
        // thread that is still joinable would also call std::terminate.
        watchdog.join();
    }

private:
    pid_t pid;
    std::mutex mutex;
    std::condition_variable cv;
    bool over = false;
    std::thread watchdog;
};

class EditorLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(link.start(TARVEN_FAKE_EDITOR, 0x1234, 1340, 900, error)) << error;
        pid = link.processId();
        // The program writes its size frame before its work area of 1000, so once this holds the
        // tests can read seen.sizes without pumping again.
        ASSERT_TRUE(pumpUntil(link, [&] { return seen.workArea == 1000; }));
    }
    // out is kept by reference and must still exist when the answer comes. An empty optional means
    // no answer yet, while an empty string is an answer without a path.
    std::function<void(const std::string&)> answerInto(std::optional<std::string>& out) {
        return [&](const std::string& path) {
            out = path;
            seen.events.push_back("answer " + path);
        };
    }

    Seen seen;
    // Declared after seen, so it is destroyed first and its callbacks never meet a dead record.
    EditorLink link{record(seen)};
    pid_t pid = -1;
};

TEST_F(EditorLinkTest, FramesBothWaysAndADialogAnsweredLaterAmidOtherFrames) {
    ASSERT_EQ(seen.sizes.size(), 1u);
    EXPECT_EQ(seen.sizes[0], std::make_pair(1340, 900));

    // The length of 25 counts the zero byte; without it the string would end after the 20
    // characters before that byte, and the echo would not test it.
    const std::string text = std::string("line\nbreak \"quoted\" \0 nul", 25);
    link.send(Kind::Script, "echo:" + text);
    ASSERT_TRUE(pumpUntil(link, [&] { return seen.messages.size() == 1; }));
    EXPECT_EQ(seen.messages[0], text);

    std::optional<std::string> chosen;
    link.ask(R"({"kind":"open","title":"Import"})", answerInto(chosen));
    // onReadable has not been called since ask, so even a quick program's answer cannot be here
    // yet.
    EXPECT_FALSE(chosen) << "the answer comes later, from the program";
    ASSERT_TRUE(pumpUntil(link, [&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, "/chosen");
    ASSERT_EQ(seen.events.size(), 3u);
    EXPECT_EQ(seen.events[1], "message while the dialog is open");
    EXPECT_EQ(seen.events[2], "answer /chosen");

    std::optional<std::string> refused;
    link.ask("not json", answerInto(refused));
    // An empty optional does not equal "", so this passes only if the callback has already run.
    EXPECT_EQ(refused, "") << "answered at once";

    link.stop();
    EXPECT_FALSE(link.running());
    EXPECT_TRUE(seen.ended.empty()) << "a stop asked for by the plug-in is no surprise end";
}

TEST_F(EditorLinkTest, AProgramThatEndsByItselfIsNoticedOnce) {
    link.send(Kind::Script, "exit");
    ASSERT_TRUE(pumpUntil(link, [&] { return !seen.ended.empty(); }));
    EXPECT_FALSE(link.running());
    EXPECT_EQ(link.readFd(), -1);
    std::optional<std::string> answer;
    link.ask(R"({"kind":"open"})", answerInto(answer));
    EXPECT_EQ(answer, "") << "no dialog without a program, answered at once";
    link.send(Kind::Script, "nobody listens"); // harmless
    link.stop();
    // Neither the ask, the send nor the stop on the ended link may report the end a second time.
    EXPECT_EQ(seen.ended.size(), 1u);
    EXPECT_TRUE(gone(pid));
}

// Does without the fixture, whose SetUp would already have started a program.
TEST(EditorLink, AMissingProgramIsAnErrorText) {
    Seen seen;
    EditorLink link(record(seen));
    std::string error;
    EXPECT_FALSE(link.start("/nonexistent/tarven-editor", 1, 900, 500, error));
    EXPECT_NE(error.find("/nonexistent/tarven-editor"), std::string::npos);
    EXPECT_FALSE(link.running());
}

TEST_F(EditorLinkTest, AProgramThatStopsReadingNeverHoldsTheSenderAndIsGivenUpOnWithinABound) {
    std::optional<std::string> open;
    // Sent ahead of the dialog, as the program handles frames in order; otherwise it could answer
    // "/chosen" before it is stopped.
    link.send(Kind::Script, "hold-dialogs");
    link.ask(R"({"kind":"save"})", answerInto(open));
    Stopped stopped(pid);
    // Far more than the pipe holds: each send only queues.
    const auto start = Clock::now();
    // 40 sends of 16 KiB make 640 KiB, against the 64 KiB a Linux pipe holds by default.
    for (int i = 0; i < 40; ++i) link.send(Kind::Script, std::string(16 * 1024, 'x'));
    EXPECT_LT(secondsSince(start), 2.0) << "a send waited on the program";

    // The stopped program writes nothing, so giving up cannot depend on a frame from it.
    ASSERT_TRUE(pumpUntil(link, [&] { return !seen.ended.empty(); }));
    EXPECT_LT(secondsSince(start), 5.0) << "given up on after about a second";
    ASSERT_EQ(seen.ended.size(), 1u);
    EXPECT_NE(seen.ended[0].find("stopped reading"), std::string::npos) << seen.ended[0];
    EXPECT_FALSE(link.running());
    EXPECT_TRUE(gone(pid)) << "killed and reaped";
    EXPECT_EQ(open, "") << "its open dialog is answered as cancelled";
}

TEST_F(EditorLinkTest, ADialogThatIsNeverAnsweredLeavesTheLinkWorkingAndAStopAnswersIt) {
    link.send(Kind::Script, "hold-dialogs");
    std::optional<std::string> first, second;
    link.ask(R"({"kind":"open"})", answerInto(first));
    link.ask(R"({"kind":"folder"})", answerInto(second));
    link.send(Kind::Script, "echo:meanwhile");
    // The echo was sent after both dialogs, so its return proves the program has received and held
    // them.
    ASSERT_TRUE(pumpUntil(link, [&] { return seen.messages.size() == 1; }));
    EXPECT_FALSE(first || second);

    // One script answers every held dialog, each under its own id, so both get the same path.
    link.send(Kind::Script, "answer:/later");
    ASSERT_TRUE(pumpUntil(link, [&] { return first && second; }));
    EXPECT_EQ(*first, "/later");
    EXPECT_EQ(*second, "/later");

    std::optional<std::string> third;
    // The program goes on holding dialogs after "answer:", so only the stop can answer this one.
    link.ask(R"({"kind":"open"})", answerInto(third));
    const auto start = Clock::now();
    link.stop();
    EXPECT_LT(secondsSince(start), 3.0);
    EXPECT_EQ(third, "") << "closing answers what is still open";
    EXPECT_TRUE(seen.ended.empty());
}

TEST_F(EditorLinkTest, ABrokenFrameFromAProgramThatStaysAliveEndsTheLinkAtOnce) {
    // The program keeps its end of the pipe open afterwards, so the link has to end on the frame
    // itself, not on an end of file.
    link.send(Kind::Script, "bad-frame");
    const auto start = Clock::now();
    ASSERT_TRUE(pumpUntil(link, [&] { return !seen.ended.empty(); }));
    EXPECT_LT(secondsSince(start), 2.5) << "the link waited on the program";
    EXPECT_NE(seen.ended[0].find("bad frame"), std::string::npos) << seen.ended[0];
    EXPECT_TRUE(gone(pid)) << "killed and reaped";
}

TEST_F(EditorLinkTest, StoppingAProgramThatDoesNotReadTakesAboutASecond) {
    Stopped stopped(pid);
    // 128 KiB is twice a default Linux pipe, so data is still waiting to be written when stop is
    // called.
    for (int i = 0; i < 8; ++i) link.send(Kind::Script, std::string(16 * 1024, 'x'));
    const auto start = Clock::now();
    link.stop();
    // A stop that waited for the program to leave by itself would last until the watchdog wakes it
    // at 20 s, far over this bound.
    EXPECT_LT(secondsSince(start), 3.0);
    EXPECT_FALSE(link.running());
    EXPECT_TRUE(gone(pid)) << "killed and reaped";
}

} // namespace
