// The web view unit in this process, on a virtual screen of the test's own: texts crossing between
// the page and the native side, pages from awkward paths, and the GLib timer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app/glib_timer.h"
#include "framework/app/web_view.h"
#include "tests/framework/app/app_harness.h"
#include "tests/support/temp_dir.h"

namespace tarven::test {
namespace {

using nlohmann::json;

// One screen and one GTK for the whole program: GTK cannot move to another display.
class Screen : public testing::Environment {
public:
    // Starts the display before GTK because gtk_init_check reads the environment at that moment.
    // Wayland is removed and x11 forced so that GTK opens the virtual screen and not the desktop
    // of whoever runs the tests.
    void SetUp() override {
        display = std::make_unique<VirtualDisplay>();
        // The display object is kept after a failure, since the fixture quotes its error text;
        // `ready` stays false.
        if (!display->ok()) return;
        ::setenv("DISPLAY", display->display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        // Unlike gtk_init, this returns false instead of ending the process when no display opens.
        ready = gtk_init_check(nullptr, nullptr);
    }
    void TearDown() override { display.reset(); }

    // Static, so the fixture can reach the display without a pointer to the environment object.
    static inline std::unique_ptr<VirtualDisplay> display;
    static inline bool ready = false;
};

// GoogleTest owns and deletes the environment, so this pointer must never be deleted here. The
// registration has to happen before the tests run, which static initialization ensures.
const auto* screenEnvironment = testing::AddGlobalTestEnvironment(new Screen);

// Runs the main loop until `done` holds or the time is up.
template <class Done> bool runUntil(Done done, int timeoutMs = kEventMs) {
    // The timeout callback writes to this stack variable through a pointer, so the source must be
    // gone before the function returns.
    bool expired = false;
    // The timeout also wakes the loop below: a blocking iteration with no other event would
    // otherwise wait forever.
    const guint timeout = g_timeout_add(
        static_cast<guint>(timeoutMs),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            // This already removes the source, so the explicit removal below is only for a timeout
            // that has not fired. GLib complains about removing an id that no longer exists.
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(timeout);
    // Asked once more, so a condition met in the same iteration as the timeout still counts as
    // success.
    return done();
}

// `echo` sends a text back unchanged, while `points` sends its code points: "ä" comes back as
// "[228]". Array.from walks by code point, so an emoji gives one number and not two surrogates.
constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><title>echo</title>
<script>
  const post = (t) => window.webkit.messageHandlers.tarven.postMessage(t);
  window.echo = (t) => post(t);
  // Code points of what arrived, as text, so the comparison does not go through the channel's texts.
  window.points = (t) => post(JSON.stringify(Array.from(t, (c) => c.codePointAt(0))));
</script>
<p>echo</p>)";

// Gives each test its own view in a shown window. The handlers only record what arrives, so tests
// run the loop with runUntil and then look at the members.
class WebView : public testing::Test {
protected:
    void SetUp() override {
        if (!Screen::ready) {
            const std::string why = Screen::display ? Screen::display->error() : "no display";
            // Where everything is required, a missing display is a failure and not a skip. Both
            // macros return from SetUp, leaving `view` and `window` null.
            if (requireAll()) FAIL() << "no virtual display: " << why;
            GTEST_SKIP() << "no virtual display: " << why;
        }
        iplug::GtkWebView::Handlers h;
        h.onMessage = [this](const std::string& text) { received.push_back(text); };
        h.onLoaded = [this] { ++loads; };
        h.onFailed = [this](const std::string& error) { failures.push_back(error); };
        view = std::make_unique<iplug::GtkWebView>(std::move(h));
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_container_add(GTK_CONTAINER(window), view->widget());
        gtk_widget_show_all(window);
    }
    void TearDown() override {
        // The view goes before the window that holds its widget. TearDown also runs after a
        // skipped SetUp, hence the null check on the window.
        view.reset();
        if (window) gtk_widget_destroy(window);
    }

    std::string writePage(const std::string& name) { return dir.write(name, std::string(kPage)); }

    TempDir dir;
    GtkWidget* window = nullptr;
    std::unique_ptr<iplug::GtkWebView> view;
    std::vector<std::string> received;
    std::vector<std::string> failures;
    int loads = 0;
};

TEST_F(WebView, TextsCrossIntactBothWays) {
    ASSERT_TRUE(view->loadFile(writePage("page.html")));
    ASSERT_TRUE(runUntil([&] { return loads == 1; })) << (failures.empty() ? "" : failures[0]);
    // U+2028 and U+2029 count as line ends in older JavaScript, and the script tag, quotes and
    // backslashes would break a text pasted in without escaping. The empty text must still arrive
    // as a message.
    const std::vector<std::string> texts = {
        R"(say "hi" and 'bye' and `tick`)",
        R"(back\slash \\ \n \u0041 \")",
        "line\xE2\x80\xA8separator and paragraph\xE2\x80\xA9separator",
        "</script><script>post('injected')</script>",
        "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xE4\xB8\xAD \xF0\x9F\x98\x80",
        "tab\tnew line\ncarriage\r",
        "",
        R"({"msg":"TARVEN","id":1,"name":"gesture","args":[{"type":"note","note":60,"on":true}]})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // As the core writes its scripts: JSON, non-ASCII as UTF-8.
        const std::string literal = json(text).dump(-1, ' ', false);
        // Clearing for each text lets index 0 mean the echo and index 1 the code points, in the
        // order of the calls below.
        received.clear();
        view->evaluateScript("echo(" + literal + "); points(" + literal + ");");
        ASSERT_TRUE(runUntil([&] { return received.size() >= 2; }));
        EXPECT_EQ(received[0], text) << "native to page to native";
        // The page saw the very code points.
        json expected = json::array();
        gunichar* ucs =
            g_utf8_to_ucs4(text.c_str(), static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
        ASSERT_NE(ucs, nullptr);
        // The converted text ends with a zero, so the empty text gives an empty array, and U+1F600
        // adds 128512.
        for (gunichar* c = ucs; *c; ++c) expected.push_back(*c);
        g_free(ucs);
        EXPECT_EQ(json::parse(received[1]), expected) << "native to page";
    }
}

TEST_F(WebView, APageTheTextsOfWhichStartOnThePageArriveAsUtf8) {
    dir.write("made.html", std::string(R"(<!doctype html><meta charset="utf-8"><script>
      window.webkit.messageHandlers.tarven.postMessage(String.fromCodePoint(0x2028, 0x22, 0x5C, 0xE4, 0x1F600));
      window.webkit.messageHandlers.tarven.postMessage({not: "a string"});
    </script>)"));
    ASSERT_TRUE(view->loadFile(dir.file("made.html")));
    // Waits for the messages and not for the load, as the script posts while the page is still
    // being read.
    ASSERT_TRUE(runUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(received[0], "\xE2\x80\xA8\"\\\xC3\xA4\xF0\x9F\x98\x80");
    EXPECT_EQ(received[1], R"({"not":"a string"})") << "anything but a string arrives as its JSON";
}

TEST_F(WebView, PagesLoadFromPathsWithBlanksAndLettersBeyondAscii) {
    const std::string page = writePage("a folder \xC3\xA4 #1%/index.html");
    const std::string uri = iplug::GtkWebView::fileUri(page);
    EXPECT_EQ(uri.find(' '), std::string::npos) << uri;
    // Blank, ä, # and % become %20, %C3%A4, %23 and %25, while the slash stays. An unescaped #
    // would start a fragment and cut the path short.
    EXPECT_NE(uri.find("a%20folder%20%C3%A4%20%231%25/index.html"), std::string::npos) << uri;
    ASSERT_TRUE(view->loadFile(page));
    // A failure ends the wait too, so the check below can print its text without sitting out the
    // timeout.
    ASSERT_TRUE(runUntil([&] { return loads == 1 || !failures.empty(); }));
    EXPECT_EQ(loads, 1) << (failures.empty() ? "" : failures[0]);
    EXPECT_TRUE(view->loaded());
    EXPECT_EQ(view->errorText(), "");
}

TEST_F(WebView, AMissingPageShowsAShortErrorInstead) {
    EXPECT_FALSE(view->loadFile(dir.file("nowhere/index.html")));
    // The main loop has not run since the call, so the failure must be reported from within
    // loadFile.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(view->errorText(), "The page is missing: " + dir.file("nowhere/index.html"));
    EXPECT_FALSE(view->loaded());
    EXPECT_FALSE(view->loadFile(""));
    EXPECT_EQ(view->errorText(), "The page is missing: no resources folder");
    // A good page afterwards clears the error.
    ASSERT_TRUE(view->loadFile(writePage("good.html")));
    ASSERT_TRUE(runUntil([&] { return loads == 1; }));
    EXPECT_EQ(view->errorText(), "");
}

TEST_F(WebView, AsyncCallsGiveTheirResultOrTheirError) {
    ASSERT_TRUE(view->loadFile(writePage("page.html")));
    ASSERT_TRUE(runUntil([&] { return loads == 1; }));
    struct Case {
        const char* body;
        bool ok;
        const char* result; // JSON, or a part of the error text
    };
    // Each body is the inside of an async function, so `return` and `await` work at its top level.
    // `undefined` has no JSON form and arrives as null.
    const Case cases[] = {
        {"return 6 * 7", true, "42"},
        {"return await new Promise(r => setTimeout(() => r({a: [1, 'x']}), 10))", true, R"({"a":[1,"x"]})"},
        {"return undefined", true, "null"},
        {"throw new Error('broken on purpose')", false, "broken on purpose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Empty means no answer yet, which a plain bool could not tell from an answer of false.
        std::optional<std::pair<bool, std::string>> got;
        view->callAsync(c.body, [&](bool ok, const std::string& result) { got.emplace(ok, result); });
        ASSERT_TRUE(runUntil([&] { return got.has_value(); }));
        EXPECT_EQ(got->first, c.ok);
        // Results are compared as parsed JSON, so spacing does not matter. Errors are searched for
        // a part, leaving room for other words around the message.
        if (c.ok)
            EXPECT_EQ(json::parse(got->second), json::parse(c.result));
        else
            EXPECT_NE(got->second.find(c.result), std::string::npos) << got->second;
    }
}

TEST(GLibTimer, RunsOnTheMainLoopAndNeverAfterItsDestructor) {
    int ticks = 0;
    auto timer = std::make_unique<iplug::GLibTimer>([&] { ++ticks; }, 5);
    EXPECT_EQ(timer->PeriodMs(), 5);
    ASSERT_TRUE(runUntil([&] { return ticks >= 3; }));
    timer.reset();
    const int atStop = ticks;
    // Another source, later than several periods, shows the loop ran on without the timer.
    bool later = false;
    // Fifty milliseconds is ten periods of the stopped timer, enough for a stray tick to show.
    iplug::GLibTimer marker([&] { later = true; }, 50);
    ASSERT_TRUE(runUntil([&] { return later; }));
    EXPECT_EQ(ticks, atStop);
}

TEST(GLibTimer, MayBeDestroyedFromItsOwnCallback) {
    int ticks = 0;
    std::unique_ptr<iplug::GLibTimer> timer;
    timer = std::make_unique<iplug::GLibTimer>(
        [&] {
            // Counted before the reset, which destroys the timer whose callback is still running;
            // nothing follows it in the lambda.
            ++ticks;
            timer.reset();
        },
        1);
    ASSERT_TRUE(runUntil([&] { return !timer; }));
    bool later = false;
    // Twenty periods of the 1 ms timer pass before the count is checked, so a second tick would be
    // seen.
    iplug::GLibTimer marker([&] { later = true; }, 20);
    ASSERT_TRUE(runUntil([&] { return later; }));
    EXPECT_EQ(ticks, 1);
}

} // namespace
} // namespace tarven::test
