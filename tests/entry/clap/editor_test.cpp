// The editor through the gui extension on a private X server: the test host gives the plug-in a real
// X11 window; the editor program embeds the page into it, the page receives the model, sizes stay
// within the editor's limits, and gui.destroy ends the program while the plug-in goes on.
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "tests/entry/vst3/xvfb.h"
#include "tests/support/clap_test_host.h"

using namespace tarven::test;
namespace clap = iplug::clap;

namespace {

// Editor programs among this process's children.
std::vector<pid_t> editorChildren() {
    std::vector<pid_t> found;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return found;
    while (dirent* t = readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        std::ifstream children(std::string("/proc/self/task/") + t->d_name + "/children");
        pid_t pid = 0;
        while (children >> pid) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "tarven-editor") found.push_back(pid);
        }
    }
    closedir(tasks);
    return found;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int childWindowCount(Display* d, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return -1;
    if (children) XFree(children);
    return static_cast<int>(n);
}

// The window as the screen shows it (the embedded editor drawn over the host's window): its pixels as
// RGB rows, empty when it cannot be read.
std::vector<unsigned char> screenPixels(Display* d, Window w, int& width, int& height) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return {};
    width = a.width;
    height = a.height;
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(image, col, row);
            rgb.push_back(static_cast<unsigned char>(p >> 16));
            rgb.push_back(static_cast<unsigned char>(p >> 8));
            rgb.push_back(static_cast<unsigned char>(p));
        }
    XDestroyImage(image);
    return rgb;
}

// A drawn page has more than a background and a frame.
int colourCount(const std::vector<unsigned char>& rgb) {
    std::vector<unsigned> seen;
    for (std::size_t i = 0; i + 2 < rgb.size() && seen.size() < 16; i += 3 * 97) {
        const unsigned c = rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2];
        if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    }
    return static_cast<int>(seen.size());
}

class ClapEditor : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        if (!xvfb.start(error)) {
            if (std::getenv("TARVEN_REQUIRE_ALL")) FAIL() << error;
            GTEST_SKIP() << error;
        }
        setenv("DISPLAY", xvfb.display.c_str(), 1);
        setenv("TARVEN_SIMULATE", "1", 1);
        probe = std::string(TARVEN_TEST_OUT) + "/clap_editor_probe.txt";
        std::remove(probe.c_str());
        setenv("TARVEN_EDITOR_PROBE", probe.c_str(), 1);
        display = XOpenDisplay(xvfb.display.c_str());
        ASSERT_NE(display, nullptr);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1340, 900, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);

        entry = file.entry();
        ASSERT_NE(entry, nullptr) << file.error();
        ASSERT_TRUE(entry->init(TARVEN_CLAP_MODULE));
        const auto* factory =
            static_cast<const clap::PluginFactory*>(entry->getFactory(clap::pluginFactoryId));
        p = factory->createPlugin(factory, host.host(), TARVEN_CLAP_ID);
        ASSERT_NE(p, nullptr);
        host.attach(p);
        ASSERT_TRUE(p->init(p));
        gui = static_cast<const clap::PluginGui*>(p->getExtension(p, clap::ext::gui));
        ASSERT_NE(gui, nullptr) << "the editor program sits beside the module";
    }
    void TearDown() override {
        if (p) p->destroy(p);
        if (entry) entry->deinit();
        if (display) XCloseDisplay(display);
        unsetenv("TARVEN_SIMULATE");
        unsetenv("TARVEN_EDITOR_PROBE");
        for (pid_t pid : editorChildren()) ADD_FAILURE() << "editor program " << pid << " outlived the test";
    }

    // One turn of the host's main loop: the plug-in's fds, its timers and callbacks, and X events.
    void turn() {
        host.pollFds(20);
        host.fireTimers();
        host.runCallback();
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
        }
    }
    bool turnUntil(const std::function<bool()>& done, int seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            turn();
        }
        return done();
    }
    bool open() {
        if (!gui->create(p, clap::windowApiX11, false)) return false;
        clap::Window w{};
        w.api = clap::windowApiX11;
        w.x11 = window;
        return gui->setParent(p, &w) && gui->show(p);
    }
    // The page sets the snapshot's connection text on every model; the probe hands it over as JSON.
    bool pageHasModel() {
        return turnUntil([&] {
            const std::string text = fileText(probe);
            return text.size() > 2 && text.front() == '"';
        });
    }

    vst3test::Xvfb xvfb;
    std::string probe;
    Display* display = nullptr;
    Window window = 0;
    ClapModuleFile file{TARVEN_CLAP_MODULE};
    const clap::PluginEntry* entry = nullptr;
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
    bool floating = true;
    ASSERT_TRUE(gui->getPreferredApi(p, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);
    EXPECT_FALSE(gui->create(p, "win32", false));

    ASSERT_TRUE(open());
    EXPECT_FALSE(host.fds().empty()) << "the editor's pipe is watched through the host";
    ASSERT_TRUE(turnUntil([&] { return childWindowCount(display, window) == 1; })) << "nothing was embedded";
    ASSERT_TRUE(pageHasModel()) << "the page never received a model: '" << fileText(probe) << "'";
    // The first models may come before the simulated instrument is found.
    EXPECT_TRUE(turnUntil([&] { return fileText(probe) == "\"connected\""; })) << fileText(probe);
    ASSERT_EQ(editorChildren().size(), 1u);

    std::uint32_t w = 0, h = 0;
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
    for (const Adjust& a :
         {Adjust{100, 100, 900, 500}, Adjust{5000, 9000, 4096, 4096}, Adjust{1400, 950, 1400, 950}}) {
        std::uint32_t aw = a.w, ah = a.h;
        ASSERT_TRUE(gui->adjustSize(p, &aw, &ah));
        EXPECT_EQ(aw, a.wantW) << a.w;
        EXPECT_EQ(ah, a.wantH) << a.h;
    }
    EXPECT_FALSE(gui->setSize(p, 100, 100)) << "outside the limits";
    XResizeWindow(display, window, 1400, 950);
    ASSERT_TRUE(gui->setSize(p, 1400, 950));
    ASSERT_TRUE(gui->getSize(p, &w, &h));
    EXPECT_EQ(w, 1400u);
    EXPECT_EQ(h, 950u);
    ASSERT_TRUE(turnUntil([&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &n) || n != 1) return false;
        XWindowAttributes a{};
        XGetWindowAttributes(display, children[0], &a);
        XFree(children);
        return a.map_state == IsViewable && a.width == 1400 && a.height == 950;
    })) << "the editor's window follows the host's size";
    int sw = 0, sh = 0;
    std::vector<unsigned char> pixels;
    EXPECT_TRUE(turnUntil([&] {
        pixels = screenPixels(display, window, sw, sh);
        if (colourCount(pixels) <= 4) return false;
        // Drawn to the new size: the far corner is the page's, no longer the host window's black.
        const std::size_t far = (static_cast<std::size_t>(sh - 3) * sw + (sw - 3)) * 3;
        return pixels[far] != 0 || pixels[far + 1] != 0 || pixels[far + 2] != 0;
    })) << "the page was never drawn at the new size";
    const std::string shot = std::string(TARVEN_TEST_OUT) + "/clap_editor.png";
    EXPECT_TRUE(!pixels.empty() && stbi_write_png(shot.c_str(), sw, sh, 3, pixels.data(), sw * 3)) << shot;

    gui->destroy(p);
    EXPECT_TRUE(turnUntil([&] { return editorChildren().empty(); })) << "gui.destroy ends the editor program";
    EXPECT_TRUE(turnUntil([&] { return childWindowCount(display, window) == 0; }));
    EXPECT_TRUE(host.fds().empty());
    EXPECT_FALSE(host.timers().empty()) << "the plug-in's timer goes on without its editor";
}

TEST_F(ClapEditor, AKilledEditorLeavesThePlugInWorkingAndItOpensAgain) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(turnUntil([&] { return editorChildren().size() == 1; }));
    const pid_t first = editorChildren().front();
    ::kill(first, SIGKILL);
    ASSERT_TRUE(turnUntil([&] { return host.fds().empty(); })) << "the plug-in noticed the end";
    gui->destroy(p); // the host answers the closed() report
    const auto* params = static_cast<const clap::PluginParams*>(p->getExtension(p, clap::ext::params));
    EXPECT_EQ(params->count(p), 77u) << "the plug-in goes on";

    std::remove(probe.c_str());
    ASSERT_TRUE(open());
    ASSERT_TRUE(pageHasModel()) << "the next open starts a new editor program";
    ASSERT_EQ(editorChildren().size(), 1u);
    EXPECT_NE(editorChildren().front(), first);
    gui->destroy(p);
    EXPECT_TRUE(turnUntil([&] { return editorChildren().empty(); }));
}
