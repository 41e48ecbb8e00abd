// The editor through the gui extension on a private X server: the test host gives the plug-in a real
// X11 window; the editor program embeds the page into it, the page receives the model, sizes stay
// within the editor's limits, and gui.destroy ends the program while the plug-in goes on. Then the
// plug-in beside a stand-in editor program that misbehaves.
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/services.h"
#include "tests/support/clap_test_host.h"
#include "tests/support/editor_screen.h"
#include "tests/support/forked_host.h"
#include "tests/support/http_server.h"

using namespace tarven::test;
namespace clap = iplug::clap;

namespace {

class ClapEditor : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The process id in the name keeps test processes that run side by side from reading each
        // other's probe.
        if (!screen.start(std::string(TARVEN_TEST_OUT) + "/clap_editor_probe-" + std::to_string(::getpid()) +
                              ".txt",
                          error)) {
            // Without a screen the test is skipped, or fails where everything is required to run.
            // Both macros return from SetUp, so the plug-in is not made, and TearDown still runs.
            if (std::getenv("TARVEN_REQUIRE_ALL")) FAIL() << error;
            GTEST_SKIP() << error;
        }
        ASSERT_NE(display, nullptr);

        entry = file.entry();
        ASSERT_NE(entry, nullptr) << file.error();
        ASSERT_TRUE(entry->init(TARVEN_CLAP_MODULE));
        const auto* factory =
            static_cast<const clap::PluginFactory*>(entry->getFactory(clap::pluginFactoryId));
        p = factory->createPlugin(factory, host.host(), TARVEN_CLAP_ID);
        ASSERT_NE(p, nullptr);
        host.attach(p);
        ASSERT_TRUE(host.init());
        gui = static_cast<const clap::PluginGui*>(p->getExtension(p, clap::ext::gui));
        ASSERT_NE(gui, nullptr) << "the editor program sits beside the module";
    }
    // The pointers may be null because SetUp can stop early. The screen closes after the plug-in
    // and module are done, so an editor that is still open has its X server while it is being
    // ended.
    void TearDown() override {
        if (p) p->destroy(p);
        if (entry) entry->deinit();
        screen.close();
        for (pid_t pid : editorChildren()) ADD_FAILURE() << "editor program " << pid << " outlived the test";
    }

    // One turn of the host's main loop: the plug-in's fds, its timers and callbacks, and X events.
    void turn() {
        host.pollFds(20);
        host.fireTimers();
        host.runCallback();
        // The test's own X connection belongs to the loop too; its events are taken off the queue
        // on each turn.
        drainXEvents(display);
    }
    // This member hides the free function of the same name, so the call inside has to be
    // qualified. The result is false when the time runs out.
    bool turnUntil(const std::function<bool()>& done, int seconds = 60) {
        return tarven::test::turnUntil(
            done, [this] { turn(); }, seconds);
    }
    // The order is fixed: the editor must be created before it gets a parent, and have a parent
    // before it is shown. The chain stops at the first step that fails.
    bool open() {
        if (!gui->create(p, clap::windowApiX11, false)) return false;
        clap::Window w{};
        // api tells the plug-in which handle in the record is the valid one.
        w.api = clap::windowApiX11;
        w.x11 = window;
        return gui->setParent(p, &w) && gui->show(p);
    }
    // The page sets the snapshot's connection text on every model; the probe hands it over as JSON.
    bool pageHasModel() {
        return turnUntil([&] {
            const std::string text = fileText(probe);
            // A JSON string starts with a quote, and one with nothing in it is two characters
            // long, so more than two means that real text has arrived, such as "connected" with
            // its quotes.
            return text.size() > 2 && text.front() == '"';
        });
    }

    EditorScreen screen;
    // Short names for the screen's members. They are references because start() fills in the
    // values later, and screen has to be declared ahead of them.
    const std::string& probe = screen.probe;
    Display*& display = screen.display;
    Window& window = screen.window;
    ClapModuleFile file{TARVEN_CLAP_MODULE};
    const clap::PluginEntry* entry = nullptr;
    // Declared after the module file, so it is destroyed before the file is closed.
    ClapTestHost host;
    const clap::Plugin* p = nullptr;
    const clap::PluginGui* gui = nullptr;
};

} // namespace

TEST_F(ClapEditor, EmbedsThePageSizesWithinTheLimitsAndEndsWithGuiDestroy) {
    EXPECT_TRUE(gui->isApiSupported(p, "x11", false));
    EXPECT_FALSE(gui->isApiSupported(p, "x11", true)) << "embedded only";
    EXPECT_FALSE(gui->isApiSupported(p, "wayland", false));
    const char* api = nullptr;
    // Starts as true so that the false expected below proves the call wrote it.
    bool floating = true;
    ASSERT_TRUE(gui->getPreferredApi(p, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);
    // A refused create must leave the plug-in able to open properly afterwards, which the next
    // step does.
    EXPECT_FALSE(gui->create(p, "win32", false));

    ASSERT_TRUE(open());
    EXPECT_FALSE(host.fds().empty()) << "the editor's pipe is watched through the host";
    ASSERT_TRUE(turnUntil([&] { return childWindowCount(display, window) == 1; })) << "nothing was embedded";
    ASSERT_TRUE(pageHasModel()) << "the page never received a model: '" << fileText(probe) << "'";
    // The first models may come before the simulated instrument is found.
    EXPECT_TRUE(turnUntil([&] { return fileText(probe) == "\"connected\""; })) << fileText(probe);
    ASSERT_EQ(editorChildren().size(), 1u);

    std::uint32_t w = 0, h = 0;
    // No size has been set yet, so this is the editor's default.
    ASSERT_TRUE(gui->getSize(p, &w, &h));
    EXPECT_EQ(w, 1340u);
    EXPECT_EQ(h, 900u);
    EXPECT_TRUE(gui->canResize(p));
    clap::GuiResizeHints hints{};
    ASSERT_TRUE(gui->getResizeHints(p, &hints));
    EXPECT_TRUE(hints.canResizeHorizontally && hints.canResizeVertically);
    EXPECT_FALSE(hints.preserveAspectRatio);
    struct Adjust {
        std::uint32_t w, h, wantW, wantH;
    };
    // The width is held between 900 and 4096 and the height between 500 and 4096. So 100 × 100
    // becomes 900 × 500, 5000 × 9000 becomes 4096 × 4096, and 1400 × 950 passes unchanged.
    for (const Adjust& a :
         {Adjust{100, 100, 900, 500}, Adjust{5000, 9000, 4096, 4096}, Adjust{1400, 950, 1400, 950}}) {
        // Copies, because adjustSize writes its answer over its arguments.
        std::uint32_t aw = a.w, ah = a.h;
        ASSERT_TRUE(gui->adjustSize(p, &aw, &ah));
        EXPECT_EQ(aw, a.wantW) << a.w;
        EXPECT_EQ(ah, a.wantH) << a.h;
    }
    // Unlike adjustSize, setSize does not correct a size outside the limits but refuses it.
    EXPECT_FALSE(gui->setSize(p, 100, 100)) << "outside the limits";
    // The host resizes its own window first and then tells the plug-in, which has to bring the
    // embedded window to the same size.
    XResizeWindow(display, window, 1400, 950);
    ASSERT_TRUE(gui->setSize(p, 1400, 950));
    ASSERT_TRUE(gui->getSize(p, &w, &h));
    EXPECT_EQ(w, 1400u);
    EXPECT_EQ(h, 950u);
    // The editor's window belongs to another process, so the new size shows up some turns later.
    ASSERT_TRUE(turnUntil([&] { return embeddedWindowIs(display, window, 1400, 950); }))
        << "the editor's window follows the host's size";
    int sw = 0, sh = 0;
    std::vector<unsigned char> pixels;
    EXPECT_TRUE(turnUntil([&] {
        pixels = screenPixels(display, window, sw, sh);
        // A blank window has too few colours, and a picture still drawn at the old width does not
        // reach the right edge; both conditions together mean the page was laid out again.
        return colourCount(pixels) > 4 && drawnToTheRightEdge(pixels, sw, sh);
    })) << "the page was never drawn at the new size";
    const std::string shot = std::string(TARVEN_TEST_OUT) + "/clap_editor.png";
    // Three bytes per pixel, so a row is sw * 3 bytes long. The picture saved is the last one
    // grabbed by the loop above.
    EXPECT_TRUE(!pixels.empty() && stbi_write_png(shot.c_str(), sw, sh, 3, pixels.data(), sw * 3)) << shot;

    gui->destroy(p);
    // The loop keeps turning here, since the program may need a moment to end.
    EXPECT_TRUE(turnUntil([&] { return editorChildren().empty(); })) << "gui.destroy ends the editor program";
    EXPECT_TRUE(turnUntil([&] { return childWindowCount(display, window) == 0; }));
    EXPECT_TRUE(host.fds().empty());
    EXPECT_FALSE(host.timers().empty()) << "the plug-in's timer goes on without its editor";
}

// Uses 900 × 500, the smallest size the editor accepts, so that the page has a reason to ask for
// more. The size is set before the parent is given, and so before the page exists.
TEST_F(ClapEditor, TheSizeTheHostSetStandsWhenThePageWouldGrow) {
    ASSERT_TRUE(gui->create(p, clap::windowApiX11, false));
    XResizeWindow(display, window, 900, 500);
    ASSERT_TRUE(gui->setSize(p, 900, 500));
    clap::Window parent{};
    parent.api = clap::windowApiX11;
    parent.x11 = window;
    ASSERT_TRUE(gui->setParent(p, &parent) && gui->show(p));
    ASSERT_TRUE(pageHasModel());
    // The page's content is taller than 500: it asks to grow towards its usual height, and the
    // plug-in keeps that to itself.
    ASSERT_TRUE(turnUntil([&] {
        const auto logs = host.logLines();
        // Either outcome ends the wait: a request that reached the host, which is then reported as
        // a failure, or the log line saying that it was held back. A wrong request thus shows at
        // once and not as a timeout.
        return !host.resizeRequests().empty() ||
               std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
                   return l.find("is not asked for") != std::string::npos;
               });
    })) << "the page never asked to grow";
    for (const auto& [w, h] : host.resizeRequests())
        ADD_FAILURE() << "the host was asked for " << w << "x" << h;
    std::uint32_t width = 0, height = 0;
    // Asked after the page's wish has been handled, so a size that the plug-in had quietly taken
    // over would show here.
    ASSERT_TRUE(gui->getSize(p, &width, &height));
    EXPECT_EQ(width, 900u);
    EXPECT_EQ(height, 500u);
    EXPECT_TRUE(turnUntil([&] { return embeddedWindowIs(display, window, 900, 500); }));
    gui->destroy(p);
    EXPECT_TRUE(turnUntil([&] { return editorChildren().empty(); }));
}

TEST_F(ClapEditor, AKilledEditorLeavesThePlugInWorkingAndItOpensAgain) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(turnUntil([&] { return editorChildren().size() == 1; }));
    // Kept so that the program of the second opening can be told from this one.
    const pid_t first = editorChildren().front();
    ::kill(first, SIGKILL);
    // The plug-in has noticed the end once it no longer asks the host to watch the editor's
    // descriptor.
    ASSERT_TRUE(turnUntil([&] { return host.fds().empty(); })) << "the plug-in noticed the end";
    gui->destroy(p); // the host answers the closed() report
    const auto* params = static_cast<const clap::PluginParams*>(p->getExtension(p, clap::ext::params));
    EXPECT_EQ(params->count(p), 77u) << "the plug-in goes on";

    // The probe still holds the first program's text. Left in place, pageHasModel() would succeed
    // before the new page had received anything.
    std::remove(probe.c_str());
    ASSERT_TRUE(open());
    ASSERT_TRUE(pageHasModel()) << "the next open starts a new editor program";
    ASSERT_EQ(editorChildren().size(), 1u);
    EXPECT_NE(editorChildren().front(), first);
    gui->destroy(p);
    EXPECT_TRUE(turnUntil([&] { return editorChildren().empty(); }));
}

// The plug-in beside a stand-in editor program (a copy of the module's folder whose editor program is
// the tests' fake): the host's main thread keeps turning whatever the program does, and a program that
// stops reading, never answers a dialog or sends a broken frame is given up on within its bound.
namespace {

using Clock = std::chrono::steady_clock;

// One folder for every test of the stand-in (a module kept mapped after its end keeps its path), and
// a log of the stand-in for each test process; the module's path.
std::string fakeEditorModule(std::string& log) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(TARVEN_TEST_OUT) / "clap_fake_editor";
    fs::create_directories(dir);
    const fs::path module = dir / "TARVEN Configurator.clap";
    tarven::test::linkAnew({{TARVEN_CLAP_MODULE, module},
                            {TARVEN_FAKE_EDITOR, dir / "tarven-editor"},
                            {tarven::findResourcesDirFrom(TARVEN_CLAP_MODULE), dir / "Resources"}});
    log = (dir / ("editor-" + std::to_string(::getpid()) + ".log")).string();
    // Process ids come round again, so a log of the same name may be left from an earlier run, and
    // the tests count its lines.
    std::remove(log.c_str());
    return module.string();
}

class ClapFakeEditor : public ::testing::Test {
protected:
    void SetUp() override {
        module = fakeEditorModule(log);
        setenv("TARVEN_SIMULATE", "1", 1);
        setenv("TARVEN_FAKE_EDITOR_LOG", log.c_str(), 1);
        file = std::make_unique<ClapModuleFile>(module);
        entry = file->entry();
        ASSERT_NE(entry, nullptr) << file->error();
        ASSERT_TRUE(entry->init(module.c_str()));
        const auto* factory =
            static_cast<const clap::PluginFactory*>(entry->getFactory(clap::pluginFactoryId));
        p = factory->createPlugin(factory, host.host(), TARVEN_CLAP_ID);
        ASSERT_NE(p, nullptr);
        host.attach(p);
        ASSERT_TRUE(host.init());
        gui = static_cast<const clap::PluginGui*>(p->getExtension(p, clap::ext::gui));
        params = static_cast<const clap::PluginParams*>(p->getExtension(p, clap::ext::params));
        ASSERT_NE(gui, nullptr);
    }
    // A test may already have destroyed the plug-in and left the module, in which case both
    // pointers are null. A leftover program is reported and also killed, so it cannot be counted
    // in the next test; SIGKILL reaches a stopped process too.
    void TearDown() override {
        if (p) p->destroy(p);
        if (entry) entry->deinit();
        std::remove(log.c_str());
        for (const char* v : {"TARVEN_SIMULATE", "TARVEN_FAKE_EDITOR_LOG", "TARVEN_FAKE_EDITOR_MESSAGES",
                              "TARVEN_FAKE_EDITOR_BAD_FRAME"})
            unsetenv(v);
        for (pid_t pid : editorChildren()) {
            ADD_FAILURE() << "editor program " << pid << " outlived the test";
            ::kill(pid, SIGKILL);
        }
    }

    // One turn of the host's main loop, timed: the longest one shows whether anything waited.
    void turn() {
        const auto start = Clock::now();
        // With no descriptor to watch there may be nothing to wait on, so a short sleep keeps the
        // loop from spinning. Its 5 ms count towards the measured turn but are tiny beside the 2 s
        // limit.
        if (host.pollFds(10) == 0 && host.fds().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        host.fireTimers();
        host.runCallback();
        // Keeps the maximum, so a single blocked turn stays visible however many quick ones
        // follow.
        longestTurn = std::max(longestTurn, secondsSince(start));
    }
    bool turnUntil(const std::function<bool()>& done, int seconds = 60) {
        return tarven::test::turnUntil(
            done, [this] { turn(); }, seconds);
    }
    bool open() {
        if (!gui->create(p, clap::windowApiX11, false)) return false;
        clap::Window w{};
        w.api = clap::windowApiX11;
        w.x11 = 1; // the stand-in embeds nothing
        return gui->setParent(p, &w) && gui->show(p);
    }
    // One log runs on across all editor programs of a test, so afterLoad says after which page
    // load the lines have to come; 2 asks about the second opening.
    std::size_t count(const std::string& start, std::size_t afterLoad = 1) const {
        return fakeEditorLines(log, start, afterLoad);
    }
    bool logged(const std::string& start) const { return count(start) > 0; }
    bool hostLogged(const std::string& part) const {
        for (const auto& line : host.logLines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    // A host change of a parameter, as a host flushes it while the plug-in is not processing.
    void changeParam(double value) {
        // Plays the host's part with a single event for parameter 0. What the plug-in sends back
        // is collected and dropped.
        EventList in;
        in.add(paramEvent(0, value));
        OutputList out;
        params->flush(p, in.input(), out.output());
    }
    // Gives -1 unless exactly one editor program runs. Tests must check that the result is
    // positive before they signal it, because kill() with -1 addresses every process it may reach.
    pid_t editor() const {
        const auto children = editorChildren();
        return children.size() == 1 ? children.front() : -1;
    }

    std::string log;
    std::string module;
    // Held by pointer so that a test can close the module before the fixture ends.
    std::unique_ptr<ClapModuleFile> file;
    const clap::PluginEntry* entry = nullptr;
    ClapTestHost host;
    const clap::Plugin* p = nullptr;
    const clap::PluginGui* gui = nullptr;
    const clap::PluginParams* params = nullptr;
    // Covers the turns of one test, since each test gets a new fixture. Calls made outside turn(),
    // such as gui->destroy, are timed by the tests themselves.
    double longestTurn = 0;
};

// The start of the log line for a model push. Lines are matched by their beginning because the
// model itself follows.
constexpr const char* kPush = "S window.__tarven&&__tarven.emit('model',";

// Freezes the program with SIGSTOP: it stays alive and keeps its pipe open, but reads nothing
// more. The plug-in must notice this through the full pipe and not through an end of file, without
// holding up the host's main thread.
TEST_F(ClapFakeEditor, AnEditorThatStopsReadingIsGivenUpOnAndThePageShowsAgainOnTheNextOpen) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(turnUntil([&] { return logged(kPush); })) << "the page never got its model";
    const pid_t first = editor();
    ASSERT_GT(first, 0);
    ::kill(first, SIGSTOP);
    const auto stopped = Clock::now();
    // Host changes and model pushes pile up far past what the pipe holds.
    for (int i = 0; i < 400 && !host.fds().empty(); ++i) {
        // The values run from 0.00 to 0.99 and start again, so each change differs from the one
        // before: i = 99 gives 0.99 and i = 100 gives 0. The turn after each gives the plug-in the
        // chance to push. The loop ends early once the editor is given up on.
        changeParam((i % 100) / 100.0);
        turn();
    }
    EXPECT_TRUE(turnUntil([&] { return host.fds().empty(); })) << "the plug-in still watches its editor";
    // Measured from the moment of the stop, so the time spent piling up changes counts as well.
    EXPECT_LT(secondsSince(stopped), 10.0);
    EXPECT_LT(longestTurn, 2.0) << "a turn of the host's main thread waited on the editor";
    EXPECT_TRUE(hostLogged("stopped reading"));
    EXPECT_TRUE(turnUntil([&] { return editorChildren().empty(); })) << "killed";
    ::kill(first, SIGCONT);

    gui->destroy(p); // the host answers the plug-in's closed() report
    ASSERT_TRUE(open());
    // Two load lines and a new process id together show that a second program has started and
    // loaded the page, and not that the first one came back.
    EXPECT_TRUE(turnUntil([&] { return count("L ") == 2 && editor() > 0 && editor() != first; }));
    EXPECT_TRUE(turnUntil([&] { return count(kPush, 2) > 0; })) << "the page shows again";
    gui->destroy(p);
    EXPECT_TRUE(turnUntil([&] { return editorChildren().empty(); }));
}

TEST_F(ClapFakeEditor, ADialogThatIsNeverAnsweredLeavesTheHostRunningAndClosingEndsIt) {
    setenv("TARVEN_FAKE_EDITOR_MESSAGES",
           R"({"msg":"TARVEN","id":5,"name":"saveFile","args":["../../x.trvn","ZGF0YQ=="]})"
           "\n"
           R"({"msg":"TARVEN","id":6,"name":"requestLibrary"})",
           1);
    ASSERT_TRUE(open());
    ASSERT_TRUE(turnUntil([&] { return logged("D "); })) << "no dialog reached the editor";
    // The page's name "../../x.trvn" must lose its folders before it is proposed, so a page cannot
    // steer the dialog to another directory.
    EXPECT_NE(fileText(log).find(R"("proposedName":"x.trvn")"), std::string::npos)
        << "a plain name is proposed";
    EXPECT_TRUE(turnUntil([&] { return logged("S window.__tarvenReply&&__tarvenReply(6,"); }))
        << "the call after the dialog's was answered meanwhile";
    // fireTimers returns how many timers fired; more than zero means the plug-in's timer is still
    // registered while the dialog is open.
    const int ticks = host.fireTimers();
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(turnUntil([&] { return logged(kPush); }));
    // Checked after the waits above, so a premature reply to call 5 would have had time to reach
    // the log.
    EXPECT_FALSE(logged("S window.__tarvenReply&&__tarvenReply(5,")) << "the dialog is still open";
    EXPECT_LT(longestTurn, 2.0);

    const auto start = Clock::now();
    gui->destroy(p);
    EXPECT_LT(secondsSince(start), 3.0);
    // Looked at without turning the loop, so the program has to be gone by the time destroy
    // returns.
    EXPECT_TRUE(editorChildren().empty());
}

TEST_F(ClapFakeEditor, ABrokenFrameFromAnEditorThatStaysAliveEndsItAtOnce) {
    // Set before the editor opens so that the program finds it when it starts.
    setenv("TARVEN_FAKE_EDITOR_BAD_FRAME", "1", 1);
    ASSERT_TRUE(open());
    EXPECT_TRUE(turnUntil([&] { return host.fds().empty(); }));
    EXPECT_LT(longestTurn, 2.0);
    EXPECT_TRUE(hostLogged("bad frame"));
    // No waiting here: once the descriptor is dropped, the process must already be collected, or
    // it would still be listed as a child.
    EXPECT_TRUE(editorChildren().empty()) << "killed and reaped";
    gui->destroy(p);
}

TEST_F(ClapFakeEditor, ClosingTheEditorOfAStoppedProgramTakesAboutASecond) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(turnUntil([&] { return logged(kPush); }));
    const pid_t stopped = editor();
    ASSERT_GT(stopped, 0);
    ::kill(stopped, SIGSTOP);
    // These changes are made without a turn of the loop, so destroy begins with whatever they have
    // left waiting for a program that cannot read.
    for (int i = 0; i < 20; ++i) changeParam(i / 20.0);
    const auto start = Clock::now();
    gui->destroy(p);
    // The bound leaves room above the expected second for a busy machine, yet still catches a
    // close that waits for the program to answer.
    EXPECT_LT(secondsSince(start), 3.0);
    EXPECT_TRUE(editorChildren().empty());
}

// Threads of this process, ours and the module's.
std::size_t threadCount() {
    std::size_t n = 0;
    // Linux keeps one directory under /proc/self/task for each thread, so counting the entries
    // counts the threads.
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST_F(ClapFakeEditor, TheLastDeinitDoesNotWaitForAFetchAndTheModuleStaysMappedUnderIt) {
    // With a proxy set, the fetch might go there and not to the local server.
    clearProxyEnvironment();
    HttpServer server;
    HttpAnswer never;
    // The answer is held back until release(), which keeps the fetch thread busy for as long as
    // the test needs.
    never.held = true;
    server.route("/firmwares.json", never);
    // The server's address is known only at run time, so the message is put together here. setenv
    // copies the text, so the temporary string may go afterwards.
    setenv("TARVEN_FAKE_EDITOR_MESSAGES",
           (R"({"msg":"TARVEN","id":9,"name":"gesture","args":[{"type":"firmwareList","url":")" +
            server.url("") + R"("}]})")
               .c_str(),
           1);
    // Taken after the server was set up and before the editor opens, so what comes on top belongs
    // to the editor and its fetch.
    const std::size_t threadsBefore = threadCount();
    ASSERT_TRUE(open());
    // Closing sooner might find no fetch under way, and then the deinit would have nothing to wait
    // for.
    ASSERT_TRUE(turnUntil([&] { return !server.requests().empty(); }))
        << "the page's fetch never reached the server";
    gui->destroy(p);
    p->destroy(p);
    // Cleared, like entry below, so that TearDown does not destroy or leave a second time.
    p = nullptr;

    const auto start = Clock::now();
    entry->deinit();
    entry = nullptr;
    EXPECT_LT(secondsSince(start), 2.0) << "the host's thread waited for the fetch";
    // Gives up the test's own handle. If the module is still found after this, something else
    // keeps it mapped.
    file.reset();
    void* still = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << "unmapped while a fetch thread runs in it";
    // A successful dlopen adds a reference even with RTLD_NOLOAD, and it has to be given back.
    if (still) dlclose(still);

    // The fetches end once answered; their threads go before this process does.
    server.release();
    // The module's code must stay mapped until its last thread has returned, so the test waits for
    // the count to fall back to where it began.
    EXPECT_TRUE(pollUntil([] {}, [&] { return threadCount() <= threadsBefore; }, std::chrono::seconds(60)))
        << "a fetch thread still runs";
}

// Whatever the editor program, its libraries and its own processes print, nothing reaches the host's
// standard output or error. Each case is a host's process of its own, whose streams the test reads.
int showEditorInChild(const std::string& module, unsigned long parent, const std::function<bool()>& shown,
                      const std::function<void()>& alsoEachTurn, FILE* report) {
    // Runs inside the child process, where test assertions would not reach the parent. Each
    // failure is therefore written to report and turned into a return code of 1.
    ClapModuleFile file(module);
    const clap::PluginEntry* entry = file.entry();
    if (!entry || !entry->init(module.c_str())) {
        std::fprintf(report, "the module does not load: %s\n", file.error().c_str());
        return 1;
    }
    int code = 0;
    ClapTestHost host;
    const auto* factory = static_cast<const clap::PluginFactory*>(entry->getFactory(clap::pluginFactoryId));
    const clap::Plugin* p = factory->createPlugin(factory, host.host(), TARVEN_CLAP_ID);
    if (p) host.attach(p);
    // A plug-in that was not made, a failed init and a missing extension all end as a null gui, so
    // one check below covers them.
    const auto* gui =
        p && host.init() ? static_cast<const clap::PluginGui*>(p->getExtension(p, clap::ext::gui)) : nullptr;
    clap::Window window{};
    window.api = clap::windowApiX11;
    window.x11 = parent;
    const auto turn = [&] {
        host.pollFds(20);
        host.fireTimers();
        host.runCallback();
        // Callers with nothing of their own to do pass an empty function, and calling that would
        // throw.
        if (alsoEachTurn) alsoEachTurn();
    };
    if (!gui || !gui->create(p, clap::windowApiX11, false) || !gui->setParent(p, &window) || !gui->show(p)) {
        std::fprintf(report, "the editor does not open\n");
        code = 1;
    } else {
        if (!turnUntil(shown, turn)) {
            std::fprintf(report, "the editor was never shown\n");
            // The code is noted but the run goes on, so the editor, the plug-in and the module are
            // still closed in order.
            code = 1;
        }
        gui->destroy(p);
        // The loop turns on after destroy until the child process has gone, so that whatever it
        // prints while ending is captured as well.
        if (!turnUntil([] { return editorChildren().empty(); }, turn)) {
            std::fprintf(report, "the editor program outlived its editor\n");
            code = 1;
        }
    }
    if (p) p->destroy(p);
    entry->deinit();
    return code;
}

TEST(ClapEditorStreams, WhatTheEditorProgramPrintsStaysOffTheHostsStreams) {
    std::string log;
    const std::string module = fakeEditorModule(log);
    setenv("TARVEN_SIMULATE", "1", 1);
    setenv("TARVEN_FAKE_EDITOR_LOG", log.c_str(), 1);
    setenv("TARVEN_FAKE_EDITOR_SAYS", "the editor program talks", 1);
    const ForkedHost child = inForkedHost([&](FILE* report) {
        // It speaks before it reads its first frame.
        return showEditorInChild(
            module, 1, [&] { return fakeEditorLines(log, "L ") > 0; }, {}, report);
    });
    // The variables were set in this process so that the child would inherit them; left in place
    // they would reach the tests that follow.
    for (const char* v : {"TARVEN_SIMULATE", "TARVEN_FAKE_EDITOR_LOG", "TARVEN_FAKE_EDITOR_SAYS"})
        unsetenv(v);
    std::remove(log.c_str());
    EXPECT_EQ(child.status, 0) << child.report;
    EXPECT_EQ(child.stdoutText, "");
    EXPECT_EQ(child.stderrText, "");
}

TEST(ClapEditorStreams, TheEditorProgramShowingThePageLeavesTheHostsStreamsAlone) {
    Xvfb xvfb;
    std::string error;
    if (!xvfb.start(error)) {
        // The same rule as in the fixture: a missing X server skips the test unless everything is
        // required to run.
        if (std::getenv("TARVEN_REQUIRE_ALL")) FAIL() << error;
        GTEST_SKIP() << error;
    }
    const std::string probe =
        std::string(TARVEN_TEST_OUT) + "/clap_editor_streams_probe-" + std::to_string(::getpid()) + ".txt";
    // Text left from an earlier run would count as a page that already has its model.
    std::remove(probe.c_str());
    setenv("DISPLAY", xvfb.display.c_str(), 1);
    setenv("TARVEN_SIMULATE", "1", 1);
    setenv("TARVEN_EDITOR_PROBE", probe.c_str(), 1);
    const ForkedHost child = inForkedHost([&](FILE* report) {
        // Opened in the child, because an X connection must not be shared between two processes.
        Display* display = XOpenDisplay(xvfb.display.c_str());
        if (!display) {
            std::fprintf(report, "no display\n");
            return 1;
        }
        const Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1340, 900, 0, 0, 0);
        XMapWindow(display, window);
        // Sends the requests and waits until the server has handled them. The editor program uses
        // a connection of its own, and the window has to exist before its id is handed over.
        XSync(display, False);
        // The page has its model: the web view and its processes have done their work.
        const int code = showEditorInChild(
            TARVEN_CLAP_MODULE, window,
            [&] {
                // The same check as the fixture's: a quoted text longer than an empty one.
                const std::string text = fileText(probe);
                return text.size() > 2 && text.front() == '"';
            },
            [&] { drainXEvents(display); }, report);
        // Closed after the editor has ended, since closing the connection destroys the window that
        // it is embedded in.
        XCloseDisplay(display);
        return code;
    });
    for (const char* v : {"TARVEN_SIMULATE", "TARVEN_EDITOR_PROBE"}) unsetenv(v);
    std::remove(probe.c_str());
    EXPECT_EQ(child.status, 0) << child.report;
    EXPECT_EQ(child.stdoutText, "");
    EXPECT_EQ(child.stderrText, "");
}

} // namespace
