// The plug-ins' editor program on a virtual screen of the test's own, through the plug-in's side of the
// link: its file dialogs are shown without holding anything up and each is answered when it closes,
// while the page loads and talks meanwhile.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/editor/editor_link.h"
#include "tests/framework/app/app_harness.h"
#include "tests/support/temp_dir.h"

namespace tarven::test {
namespace {

using iplug::editor::EditorLink;
using iplug::editor::Kind;

class EditorProgram : public testing::Test {
protected:
    void SetUp() override {
        TARVEN_REQUIRE_DISPLAY(screen);
        ::setenv("DISPLAY", screen.display().c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ASSERT_TRUE(x.ok());
        host = x.coverScreen(); // the host's window the editor embeds into
        ASSERT_NE(host, 0u);
        EditorLink::Callbacks cb;
        cb.onMessage = [this](const std::string& text) { messages.push_back(text); };
        cb.onWorkArea = [this](int h) { workArea = h; };
        cb.onEnded = [this](const std::string& why) { ended.push_back(why); };
        link = std::make_unique<EditorLink>(std::move(cb));
        std::string error;
        ASSERT_TRUE(link->start(TARVEN_EDITOR_PROGRAM, host, 600, 400, error)) << error;
        ASSERT_TRUE(pumpUntil([&] { return workArea > 0; })) << "the program never started";
    }
    void TearDown() override {
        if (link) link->stop();
    }

    // Reads from the program until the condition holds, within a generous bound.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventMs);
        while (!done() && std::chrono::steady_clock::now() < end && link->readFd() >= 0) {
            pollfd p{link->readFd(), POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) link->onReadable();
        }
        return done();
    }
    unsigned long dialogNamed(const std::string& title) {
        unsigned long found = 0;
        pumpUntil([&] {
            const auto windows = x.windowsNamed(title);
            found = windows.empty() ? 0 : windows.front();
            return found != 0;
        });
        return found;
    }

    VirtualDisplay screen;
    XClient x{screen.display()};
    unsigned long host = 0;
    TempDir dir;
    std::unique_ptr<EditorLink> link;
    std::vector<std::string> messages;
    std::vector<std::string> ended;
    int workArea = 0;
};

TEST_F(EditorProgram, EachDialogIsAnsweredWhenItClosesWhileThePageGoesOn) {
    std::optional<std::string> first, second;
    link->ask(R"({"kind":"open","title":"First dialog","filterName":"TARVEN files","patterns":["*.trvn"]})",
              [&](const std::string& path) { first = path; });
    const unsigned long one = dialogNamed("First dialog");
    ASSERT_NE(one, 0u) << "the dialog was not shown";

    // The page loads and talks while the dialog is open.
    const std::string page = dir.write("page.html", "<!doctype html><script>"
                                                    "window.webkit.messageHandlers.tarven.postMessage('here')"
                                                    "</script>");
    link->send(Kind::LoadFile, page);
    EXPECT_TRUE(pumpUntil([&] { return !messages.empty(); })) << "the page did not load meanwhile";
    EXPECT_FALSE(first);

    ASSERT_TRUE(x.askToClose(one));
    EXPECT_TRUE(pumpUntil([&] { return first.has_value(); })) << "closing the dialog answered nothing";
    EXPECT_EQ(first, "");

    link->ask(R"({"kind":"save","title":"Second dialog","proposedName":"Lead.trvn"})",
              [&](const std::string& path) { second = path; });
    const unsigned long two = dialogNamed("Second dialog");
    ASSERT_NE(two, 0u);
    ASSERT_TRUE(x.askToClose(two));
    EXPECT_TRUE(pumpUntil([&] { return second.has_value(); }));
    EXPECT_EQ(second, "");
    EXPECT_TRUE(ended.empty());
}

} // namespace
} // namespace tarven::test
