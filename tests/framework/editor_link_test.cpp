// The plug-in's side of the editor link against a stand-in editor program: frames both ways, a
// dialog answered while other frames arrive, the program's end noticed, and a missing program.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "framework/editor/editor_link.h"

namespace {

using iplug::editor::EditorLink;
using iplug::editor::Kind;

// Runs the real EditorLink against a small child program and collects what its callbacks report in
// a Seen. Each test starts the program with start, sends frames with send or ask, and lets
// pumpUntil read from the link until an expected report has arrived. Callbacks run inside the
// link's reading calls, so nothing arrives unless a test pumps or asks. The tests end with the
// link stopped, the program gone or the start refused.
struct Seen {
    std::vector<std::string> messages;
    std::vector<std::pair<int, int>> sizes;
    int workArea = 0;
    std::vector<std::string> ended;
};

// The callbacks keep a reference to seen, so it must outlive the link. Each test declares it first
// for that reason.
EditorLink::Callbacks record(Seen& seen) {
    EditorLink::Callbacks cb;
    cb.onMessage = [&](const std::string& t) { seen.messages.push_back(t); };
    cb.onSize = [&](int w, int h) { seen.sizes.emplace_back(w, h); };
    cb.onWorkArea = [&](int h) { seen.workArea = h; };
    cb.onEnded = [&](const std::string& why) { seen.ended.push_back(why); };
    return cb;
}

// Reads from the program until the condition holds, within a generous bound.
bool pumpUntil(EditorLink& link, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) {
        // The link has no descriptor once the program has ended; stopping here saves waiting out
        // the full 30 seconds.
        if (link.readFd() < 0) break;
        pollfd p{link.readFd(), POLLIN, 0};
        // The short timeout of 100 ms lets the loop look at the deadline even when nothing
        // arrives.
        if (::poll(&p, 1, 100) > 0) link.onReadable();
    }
    return done();
}

TEST(EditorLink, FramesBothWaysAndADialogAnsweredAmidOtherFrames) {
    Seen seen;
    EditorLink link(record(seen));
    std::string error;
    ASSERT_TRUE(link.start(TARVEN_FAKE_EDITOR, 0x1234, 1340, 900, error)) << error;
    // The program sends its size before the work area, so once 1000 is here the size must be too.
    ASSERT_TRUE(pumpUntil(link, [&] { return seen.workArea == 1000; }));
    ASSERT_EQ(seen.sizes.size(), 1u);
    EXPECT_EQ(seen.sizes[0], std::make_pair(1340, 900));

    // The length of 25 is given because the text contains a zero byte, at which a plain literal
    // would be cut.
    const std::string text = std::string("line\nbreak \"quoted\" \0 nul", 25);
    link.send(Kind::Script, "echo:" + text);
    ASSERT_TRUE(pumpUntil(link, [&] { return seen.messages.size() == 1; }));
    EXPECT_EQ(seen.messages[0], text);

    // The program answers with a message first and the dialog's answer second, so ask has to keep
    // the message back and still return the path.
    EXPECT_EQ(link.ask(R"({"kind":"open","title":"Import"})"), "/chosen");
    // The page's message that came while the dialog was open is handed out after it.
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.messages[1], "while the dialog is open");
    EXPECT_EQ(link.ask("not json"), "");

    link.stop();
    EXPECT_FALSE(link.running());
    EXPECT_TRUE(seen.ended.empty()) << "a stop asked for by the plug-in is no surprise end";
}

TEST(EditorLink, AProgramThatEndsByItselfIsNoticedOnce) {
    Seen seen;
    EditorLink link(record(seen));
    std::string error;
    ASSERT_TRUE(link.start(TARVEN_FAKE_EDITOR, 1, 900, 500, error)) << error;
    link.send(Kind::Script, "exit");
    ASSERT_TRUE(pumpUntil(link, [&] { return !seen.ended.empty(); }));
    EXPECT_FALSE(link.running());
    EXPECT_EQ(link.readFd(), -1);
    EXPECT_EQ(link.ask(R"({"kind":"open"})"), "") << "no dialog without a program";
    link.send(Kind::Script, "nobody listens"); // harmless
    link.stop();
    // Still one report after the later send, ask and stop.
    EXPECT_EQ(seen.ended.size(), 1u);
}

TEST(EditorLink, AMissingProgramIsAnErrorText) {
    Seen seen;
    EditorLink link(record(seen));
    std::string error;
    EXPECT_FALSE(link.start("/nonexistent/tarven-editor", 1, 900, 500, error));
    EXPECT_NE(error.find("/nonexistent/tarven-editor"), std::string::npos);
    EXPECT_FALSE(link.running());
}

} // namespace
