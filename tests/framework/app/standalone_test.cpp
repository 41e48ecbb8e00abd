// The real application on a virtual screen of the test's own, with the simulated instrument, seen
// through its window, its files, its exit code and its test probe.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <rtmidi/RtMidi.h>
#include <stb/stb_image.h>

#include "tests/framework/app/app_harness.h"
#include "tests/support/temp_dir.h"

namespace tarven::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kTitle = "TARVEN Configurator";
// Keeps the page's last model in view of the probe; the page itself is left as it is.
constexpr const char* kWatchModel =
    "if (!window.__probeWatch) { window.__probeWatch = true; const emit = __tarven.emit.bind(__tarven);"
    " __tarven.emit = (e, d) => { if (e === 'model') window.__probeModel = d; return emit(e, d); }; }"
    " return true;";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Standalone : public testing::Test {
protected:
    void SetUp() override {
        TARVEN_REQUIRE_DISPLAY(screen);
        // The program and its Resources in a folder whose path has a blank and a non-ASCII letter.
        appDir = dir.path() / "TARVEN app \xC3\xA4";
        ASSERT_TRUE(copyTree(TARVEN_APP_BINARY, (appDir / "bin" / "tarven-configurator").string()));
        ASSERT_TRUE(copyTree(TARVEN_APP_RESOURCES, (appDir / "Resources").string()));
        fs::create_directories(dir.path() / "config");
        fs::create_directories(dir.path() / "run");
        fs::permissions(dir.path() / "run", fs::perms::owner_all);
        fs::create_directories(pictures());
        std::ofstream(dir.path() / "config" / "user-dirs.dirs")
            << "XDG_PICTURES_DIR=\"" << pictures().string() << "\"\n";
        env = {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
               {"HOME", dir.path().string()},
               {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
               {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
               {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
               {"XDG_DATA_HOME", (dir.path() / "data").string()},
               {"DISPLAY", screen.display()},
               {"GDK_BACKEND", "x11"},
               {"NO_AT_BRIDGE", "1"},
               {"TARVEN_SIMULATE", "1"},
               {"TARVEN_TEST_PROBE", "1"},
               // GTK and WebKit keep what they allocate until the end; their reports are not ours.
               {"ASAN_OPTIONS", "detect_leaks=0"},
               {"TSAN_OPTIONS", "report_bugs=0"}};
    }

    fs::path pictures() const { return dir.path() / "pictures"; }
    fs::path settingsFile() const { return dir.path() / "config" / "tarvencontroller" / "settings.ini"; }
    std::string errors() const { return readFile(dir.path() / "stderr.txt"); }

    std::unique_ptr<AppProcess> start(std::map<std::string, std::string> extra = {}) {
        auto e = env;
        for (auto& [k, v] : extra) {
            if (v.empty())
                e.erase(k);
            else
                e[k] = v;
        }
        return std::make_unique<AppProcess>(
            std::vector<std::string>{(appDir / "bin" / "tarven-configurator").string()}, e,
            (dir.path() / "stderr.txt").string());
    }

    // Started, page loaded, the model says connected.
    std::unique_ptr<AppProcess> startConnected() {
        auto app = start();
        EXPECT_TRUE(app->started());
        EXPECT_TRUE(app->waitEvent("loaded")) << errors();
        EXPECT_EQ(app->evalUntil("return document.documentElement.dataset.connection ?? null", "connected"),
                  "connected")
            << errors();
        return app;
    }

    // The application's state once `holds` says so (polled, a tenth of a second apart), or null.
    template <class Holds> static json waitState(AppProcess& app, Holds holds) {
        for (int i = 0; i < kEventMs / 100; ++i) {
            const auto s = app.state();
            if (s && holds(*s)) return *s;
            app.eval("return await new Promise(r => setTimeout(() => r(true), 100))");
        }
        return nullptr;
    }

    unsigned long onlyWindow(XClient& x) {
        const auto windows = x.windowsNamed(kTitle);
        EXPECT_EQ(windows.size(), 1u);
        return windows.empty() ? 0 : windows.front();
    }

    void closeAndExpectCleanEnd(AppProcess& app, XClient& x) {
        const unsigned long window = onlyWindow(x);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(x.askToClose(window));
        EXPECT_EQ(app.waitExit(), 0) << errors();
    }

    VirtualDisplay screen;
    TempDir dir;
    fs::path appDir;
    std::map<std::string, std::string> env;
};

TEST_F(Standalone, ShowsThePageConnectedAndAGestureReachesTheInstrument) {
    auto app = startConnected();
    const auto state = app->state();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["title"], kTitle);
    EXPECT_EQ((*state)["editorWidth"], 1340);
    EXPECT_EQ((*state)["editorHeight"], 900);
    EXPECT_EQ((*state)["error"], "");
    EXPECT_NE(errors().find("running without audio"), std::string::npos) << "one line says audio is off";

    // A program change goes to the instrument, which answers with the slot's preset.
    ASSERT_EQ(app->eval(kWatchModel), json(true));
    const std::string gesture =
        R"({"msg":"TARVEN","id":9001,"name":"gesture","args":[{"type":"loadSlot","bank":1,"sub":2,"preset":3}]})";
    ASSERT_TRUE(app->eval("window.webkit.messageHandlers.tarven.postMessage(" + json(gesture).dump() +
                          "); return true;"));
    EXPECT_EQ(app->evalUntil("return window.__probeModel?.preset?.slot ?? null", "2.3.4"), "2.3.4")
        << errors();

    XClient x(screen.display());
    closeAndExpectCleanEnd(*app, x);
}

// Until it holds, polled a tenth of a second apart for up to ten seconds.
template <class Holds> bool within10s(Holds holds) {
    for (int i = 0; i < 100 && !holds(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return holds();
}

TEST_F(Standalone, ASecondStartBringsTheFirstForwardAndEnds) {
    auto first = startConnected();
    XClient x(screen.display());
    const unsigned long window = onlyWindow(x);
    // The user went on to another program, which now covers the window and has the focus.
    const unsigned long other = x.coverScreen();
    ASSERT_NE(other, 0u);
    ASSERT_EQ(x.focusedTopLevel(), other);
    auto second = start();
    EXPECT_EQ(second->waitExit(), 0) << errors();
    EXPECT_TRUE(within10s([&] { return x.focusedTopLevel() == window; })) << "the first window has the focus";
    EXPECT_TRUE(x.stackedAbove(window, other)) << "the first window is raised";
    EXPECT_EQ(x.windowsNamed(kTitle).size(), 1u);
    EXPECT_TRUE(first->state()) << "the first one still runs";
    closeAndExpectCleanEnd(*first, x);
    // The guard went with it: the next start runs.
    auto third = start();
    EXPECT_TRUE(third->waitEvent("loaded")) << errors();
    closeAndExpectCleanEnd(*third, x);
}

TEST_F(Standalone, CallersOnTheGuardsSocketThatSayNothingNeitherStallTheWindowNorKeepOthersOut) {
    auto app = startConnected();
    const std::string socketPath = (dir.path() / "run" / "tarvencontroller.socket").string();
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socketPath;
        silent.push_back(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(app->eval("return 1"), json(1));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0)
        << "the window waited on callers that say nothing";
    // Each is dropped after a short time.
    for (const int fd : silent) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 10000), 1);
        char byte = 0;
        EXPECT_EQ(::read(fd, &byte, 1), 0) << "dropped without an answer";
        ::close(fd);
    }
    auto second = this->start();
    EXPECT_EQ(second->waitExit(), 0) << "a later start is still answered: " << errors();
    XClient x(screen.display());
    closeAndExpectCleanEnd(*app, x);
}

TEST_F(Standalone, AGuardLeftByACrashDoesNotBlock) {
    auto crashed = start();
    ASSERT_TRUE(crashed->waitEvent("loaded")) << errors();
    crashed->signal(SIGKILL);
    EXPECT_EQ(crashed->waitExit(), -SIGKILL);
    // The lock file and the socket stay behind.
    EXPECT_TRUE(fs::exists(dir.path() / "run" / "tarvencontroller.lock"));
    auto next = start();
    EXPECT_TRUE(next->waitEvent("loaded")) << errors();
    XClient x(screen.display());
    closeAndExpectCleanEnd(*next, x);
}

TEST_F(Standalone, AGuardHeldByOneThatDoesNotAnswerEndsTheStart) {
    // A process that holds the lock but never listens (hung, say).
    const int lock =
        ::open((dir.path() / "run" / "tarvencontroller.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    auto app = start();
    EXPECT_EQ(app->waitExit(), 1);
    ::close(lock);
    EXPECT_NE(errors().find("another one runs but does not answer"), std::string::npos) << errors();
    XClient x(screen.display());
    EXPECT_TRUE(x.windowsNamed(kTitle).empty());
}

TEST_F(Standalone, SettingsSurviveARestart) {
    XClient x(screen.display());
    {
        auto app = start();
        ASSERT_TRUE(app->waitEvent("loaded")) << errors();
        const unsigned long window = onlyWindow(x);
        // The window's new size reaches the editor once GTK has seen it. Until GTK has settled the
        // window's first size it may set it back, as a window manager would: then ask again.
        json resized;
        for (int i = 0; i < kEventMs / 100; ++i) {
            const auto s = app->state();
            if (s && (*s)["editorWidth"] == 1500 && (*s)["editorHeight"] == 800) {
                resized = *s;
                break;
            }
            int w = 0, h = 0;
            if (i % 20 == 0 && s && x.size(window, w, h))
                x.resize(window, 1500, 800 + h - (*s)["editorHeight"].get<int>());
            app->eval("return await new Promise(r => setTimeout(() => r(true), 100))");
        }
        ASSERT_FALSE(resized.is_null()) << "the editor never took the new size";
        closeAndExpectCleanEnd(*app, x);
    }
    const std::string saved = readFile(settingsFile());
    EXPECT_NE(saved.find("width=1500"), std::string::npos) << saved;
    EXPECT_NE(saved.find("height=800"), std::string::npos) << saved;

    // A device that is not plugged in now stays chosen.
    std::string edited = saved;
    const auto input = edited.find("input=");
    ASSERT_NE(input, std::string::npos);
    edited.insert(input + 6, "Keys:Keys MIDI 1 24:0");
    std::ofstream(settingsFile(), std::ios::binary | std::ios::trunc) << edited;

    auto again = start();
    ASSERT_TRUE(again->waitEvent("loaded")) << errors();
    const auto state = again->state();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["editorWidth"], 1500);
    EXPECT_EQ((*state)["editorHeight"], 800);
    EXPECT_NE(errors().find("Keys:Keys MIDI 1 24:0"), std::string::npos) << "the missing device is reported";
    closeAndExpectCleanEnd(*again, x);
    EXPECT_NE(readFile(settingsFile()).find("input=Keys:Keys MIDI 1 24:0"), std::string::npos);
}

TEST_F(Standalone, ADamagedSettingsFileIsReplaced) {
    struct Case {
        const char* what;
        std::string bytes;
        bool fifo = false;
    };
    const Case cases[] = {
        {"not an ini file", std::string("\x00\xFF\xFE garbage\n[window\nwidth=", 25)},
        {"sizes that are no numbers", "[window]\nwidth=wide\nheight=-3\n"},
        {"a FIFO, which no one writes", "", true},
    };
    XClient x(screen.display());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(settingsFile().parent_path());
        fs::remove(settingsFile());
        if (c.fifo)
            ASSERT_EQ(::mkfifo(settingsFile().c_str(), 0600), 0);
        else
            std::ofstream(settingsFile(), std::ios::binary | std::ios::trunc) << c.bytes;
        auto app = start();
        ASSERT_TRUE(app->waitEvent("loaded")) << errors();
        const auto state = app->state();
        ASSERT_TRUE(state);
        EXPECT_EQ((*state)["editorWidth"], 1340);
        EXPECT_EQ((*state)["editorHeight"], 900);
        const std::string replaced = readFile(settingsFile());
        EXPECT_NE(replaced.find("[window]\nwidth=1340\nheight=900"), std::string::npos) << replaced;
        if (c.fifo) {
            EXPECT_NE(errors().find("the settings file is not a regular file, replaced by the defaults"),
                      std::string::npos)
                << errors();
        }
        closeAndExpectCleanEnd(*app, x);
    }
}

TEST_F(Standalone, TheScreenshotKeySavesAPictureOfTheWindow) {
    auto app = startConnected();
    // The picture shows the instrument's sound once the page has drawn it.
    EXPECT_EQ(app->evalUntil("const t = document.body.innerText;"
                             "return t.includes('Connected') && !t.includes('no preset read yet')",
                             true),
              true)
        << errors();
    // A square of a colour whose red and blue differ, at the page's bottom left.
    ASSERT_EQ(app->eval("const d = document.createElement('div');"
                        "d.style.cssText = 'position:fixed;left:0;bottom:0;width:40px;height:40px;"
                        "z-index:2147483647;background:rgb(250,120,10)';"
                        "document.body.appendChild(d);"
                        "return await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() "
                        "=> r(true))));"),
              json(true));
    XClient x(screen.display());
    const unsigned long window = onlyWindow(x);
    ASSERT_TRUE(x.pressKey(window, "s", {"Control_L", "Shift_L"}));
    const auto shot = app->waitEvent("screenshot");
    ASSERT_TRUE(shot) << errors();
    ASSERT_EQ((*shot)["ok"], true) << shot->dump();
    const std::string path = (*shot)["path"];
    EXPECT_EQ(fs::path(path).parent_path(), pictures());

    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &channels, 3);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    int ww = 0, wh = 0;
    ASSERT_TRUE(x.size(window, ww, wh));
    EXPECT_EQ(w, ww);
    EXPECT_EQ(h, wh);
    // Not blank: the menu, the page's text and its background make many colours.
    std::set<unsigned> colours;
    for (int i = 0; i < w * h; i += 7)
        colours.insert(pixels[i * 3] << 16 | pixels[i * 3 + 1] << 8 | pixels[i * 3 + 2]);
    const unsigned char* square = pixels + (static_cast<std::size_t>(h - 20) * w + 20) * 3;
    const int rgb[3] = {square[0], square[1], square[2]};
    stbi_image_free(pixels);
    EXPECT_GT(colours.size(), 20u);
    EXPECT_NEAR(rgb[0], 250, 3);
    EXPECT_NEAR(rgb[1], 120, 3);
    EXPECT_NEAR(rgb[2], 10, 3);
    std::error_code ec;
    fs::copy_file(path, fs::path(TARVEN_TEST_OUTPUT) / "standalone-screenshot.png",
                  fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
    closeAndExpectCleanEnd(*app, x);
}

TEST_F(Standalone, APageThatCannotBeLoadedShowsWhy) {
    fs::remove_all(appDir / "Resources" / "web");
    auto app = start();
    ASSERT_TRUE(app->waitEvent("failed")) << errors();
    const auto state = app->state();
    ASSERT_TRUE(state);
    const std::string error = (*state)["error"];
    EXPECT_EQ(error.rfind("The page is missing: ", 0), 0u) << error;
    EXPECT_NE(error.find("index.html"), std::string::npos) << error;
    XClient x(screen.display());
    closeAndExpectCleanEnd(*app, x);
}

TEST_F(Standalone, WithoutADisplayItSaysSoAndEnds) {
    auto app = start({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(app->waitExit(), 1);
    EXPECT_EQ(errors(), "no display: start it from a desktop session or under xvfb-run\n");
}

// The devices of the preferences, over the private JACK server the suite's fixture runs: a keyboard's
// notes arrive as host MIDI, the plug-in passes them on to the MIDI output device, and the server's
// audio ports take the audio output.
class StandaloneMidi : public Standalone {
protected:
    void SetUp() override {
        Standalone::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        if (!server || !*server) {
            if (requireAll()) FAIL() << "no private JACK server (run it through ctest)";
            GTEST_SKIP() << "no private JACK server (run it through ctest)";
        }
        env["JACK_DEFAULT_SERVER"] = server;
    }

    // A program behind JACK MIDI ports named so, echoing what it may and printing what it gets.
    std::unique_ptr<AppProcess> peer(const std::string& client, const std::string& port) {
        auto p = std::make_unique<AppProcess>(
            std::vector<std::string>{TARVEN_MIDI_PEER, "--name", client, "--port", port, "--mode", "echo"},
            env, (dir.path() / "peer.txt").string());
        EXPECT_EQ(p->readLine(), "ready");
        return p;
    }

    // The peer plays the messages (hex bytes); what came back to its input, as many as it played or
    // fewer when the rest never came.
    static std::vector<std::string> playThrough(AppProcess& keys, const std::vector<std::string>& messages) {
        for (const auto& m : messages) keys.writeLine("send " + m);
        std::vector<std::string> got;
        while (got.size() < messages.size()) {
            const std::string line = keys.readLine();
            if (line.empty()) break;
            if (line.rfind("in ", 0) == 0) got.push_back(line.substr(line.find(' ', 3) + 1));
        }
        return got;
    }

    // The full name of the port of ours or the peer's whose name holds `part`, as RtMidi lists it.
    template <class Port> static std::string portWith(const std::string& part) {
        for (int attempt = 0; attempt < 600; ++attempt) {
            Port probe(RtMidi::UNIX_JACK, "probe");
            for (unsigned i = 0; i < probe.getPortCount(); ++i)
                if (probe.getPortName(i).find(part) != std::string::npos) return probe.getPortName(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }
};

TEST_F(StandaloneMidi, AKeyboardsNotesGoThroughToTheMidiOutputDevice) {
    auto keys = peer("Keys", "keys");
    const std::string from = portWith<RtMidiIn>("Keys");
    const std::string to = portWith<RtMidiOut>("Keys");
    ASSERT_FALSE(from.empty());
    ASSERT_FALSE(to.empty());
    fs::create_directories(settingsFile().parent_path());
    std::ofstream(settingsFile()) << "[window]\nwidth=1340\nheight=900\n[midi]\ninput=" << from
                                  << "\noutput=" << to << "\n[audio]\ndevice=\n";

    auto app = start();
    ASSERT_TRUE(app->waitEvent("loaded")) << errors();
    // The server's audio ports are an output device too: the plug-in's blocks flow.
    const auto state = app->state();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["audio"], true) << errors();
    // Our own ports are there once the devices are open.
    ASSERT_FALSE(portWith<RtMidiIn>("TARVEN Configurator").empty()) << errors();
    EXPECT_EQ(playThrough(*keys, {"90 3C 64", "80 3C 00", "D0 22"}),
              (std::vector<std::string>{"90 3C 64", "80 3C 00", "D0 22"}))
        << errors();
    XClient x(screen.display());
    closeAndExpectCleanEnd(*app, x);
}

TEST_F(StandaloneMidi, AMidiOutputChosenAloneInThePreferencesTakesTheNotesAtOnce) {
    auto keys = peer("Keys", "keys");
    const std::string from = portWith<RtMidiIn>("Keys");
    const std::string to = portWith<RtMidiOut>("Keys");
    ASSERT_FALSE(from.empty());
    ASSERT_FALSE(to.empty());
    fs::create_directories(settingsFile().parent_path());
    std::ofstream(settingsFile()) << "[midi]\ninput=" << from << "\noutput=\n";
    auto app = start();
    ASSERT_TRUE(app->waitEvent("loaded")) << errors();
    // Our input port is there; an output port of ours there is none yet.
    ASSERT_FALSE(portWith<RtMidiOut>("TARVEN Configurator").empty()) << errors();

    XClient x(screen.display());
    ASSERT_TRUE(x.pressKey(onlyWindow(x), "comma", {"Control_L"}));
    const json offered =
        waitState(*app, [](const json& s) { return s["preferences"].is_object(); })["preferences"];
    ASSERT_TRUE(offered.is_object()) << "the preferences never opened";
    ASSERT_TRUE(app->choose({{"MIDI output", to}})) << offered.dump();
    EXPECT_FALSE(waitState(*app, [](const json& s) { return s["preferences"].is_null(); }).is_null());

    EXPECT_EQ(playThrough(*keys, {"90 40 50", "80 40 00"}),
              (std::vector<std::string>{"90 40 50", "80 40 00"}))
        << errors();
    closeAndExpectCleanEnd(*app, x);
    EXPECT_NE(readFile(settingsFile()).find("output=" + to), std::string::npos);
}

TEST_F(StandaloneMidi, ThePreferencesOfferDevicesButNotTheInstrumentsPortsNorOurs) {
    auto keys = peer("Keys", "keys");
    auto instrument = peer("TARVEN", "TARVEN MIDI 1");
    const std::string keysOut = portWith<RtMidiIn>("Keys");
    ASSERT_FALSE(keysOut.empty());
    fs::create_directories(settingsFile().parent_path());
    // Our own input port is open while the dialog lists the ports.
    std::ofstream(settingsFile()) << "[midi]\ninput=" << keysOut << "\n";

    auto app = start();
    ASSERT_TRUE(app->waitEvent("loaded")) << errors();
    ASSERT_FALSE(portWith<RtMidiOut>("TARVEN Configurator").empty()) << errors();
    XClient x(screen.display());
    const unsigned long window = onlyWindow(x);
    ASSERT_TRUE(x.pressKey(window, "comma", {"Control_L"}));
    const json offered =
        waitState(*app, [](const json& s) { return s["preferences"].is_object(); })["preferences"];
    ASSERT_TRUE(offered.is_object()) << "the preferences never opened";
    for (const char* list : {"MIDI input", "MIDI output"}) {
        SCOPED_TRACE(list);
        const json& names = offered[list];
        ASSERT_TRUE(names.is_array());
        EXPECT_EQ(names[0], "") << "none comes first";
        bool keysThere = false;
        for (const auto& n : names) {
            const std::string name = n;
            keysThere = keysThere || name.find("Keys") != std::string::npos;
            EXPECT_EQ(name.find("TARVEN"), std::string::npos) << name;
        }
        EXPECT_TRUE(keysThere) << names.dump();
    }
    EXPECT_TRUE(offered["Audio output"].is_array());

    // Escape cancels: the dialog goes, the settings stay.
    const auto dialogs = x.windowsNamed("Preferences");
    ASSERT_EQ(dialogs.size(), 1u);
    ASSERT_TRUE(x.pressKey(dialogs[0], "Escape", {}));
    EXPECT_FALSE(waitState(*app, [](const json& s) { return s["preferences"].is_null(); }).is_null());
    closeAndExpectCleanEnd(*app, x);
    EXPECT_NE(readFile(settingsFile()).find("input=" + keysOut), std::string::npos);
}

} // namespace
} // namespace tarven::test
