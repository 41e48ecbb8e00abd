// The editor on a private X server: the test host gives the plug-in a real X11 window and a run loop;
// the editor program embeds the page into it, the page receives the model, and the program ends with
// the view or when it is killed, while the plug-in goes on.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "tests/entry/vst3/vst3_host.h"
#include "tests/entry/vst3/xvfb.h"

using namespace vst3test;

namespace {

const char cid[16] = {'\xF2', '\xAE', '\xE7', '\x0D', '\x00', '\xDE', '\x4F', '\x4E',
                      '\x42', '\x6E', '\x77', '\x6B', '\x54', '\x72', '\x76', '\x63'};

// The host's side of the view: its frame, which also is the host's run loop, turned by the test.
class HostFrame : public HostObject<IPlugFrame, IRunLoop> {
public:
    struct Watch {
        IEventHandler* handler;
        int fd;
    };
    std::vector<Watch> watches;
    std::vector<ITimerHandler*> timers;
    std::vector<std::pair<int, int>> resizes;
    IPlugView* view = nullptr;
    Display* display = nullptr;
    Window window = 0;

    bool offersRunLoop = true;

    tresult queryInterface(const TUID iid, void** obj) override {
        *obj = nullptr;
        if (uidEqual(iid, FUnknown::iid) || uidEqual(iid, IPlugFrame::iid))
            *obj = static_cast<IPlugFrame*>(this);
        else if (uidEqual(iid, IRunLoop::iid) && offersRunLoop)
            *obj = static_cast<IRunLoop*>(this);
        if (!*obj) return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return ++refs; }
    uint32 release() override { return --refs; }
    tresult resizeView(IPlugView* v, ViewRect* r) override {
        resizes.emplace_back(r->right - r->left, r->bottom - r->top);
        XResizeWindow(display, window, static_cast<unsigned>(r->right - r->left),
                      static_cast<unsigned>(r->bottom - r->top));
        return v->onSize(r);
    }
    tresult registerEventHandler(IEventHandler* h, FileDescriptor fd) override {
        watches.push_back({h, fd});
        return kResultOk;
    }
    tresult unregisterEventHandler(IEventHandler* h) override {
        std::erase_if(watches, [&](const Watch& w) { return w.handler == h; });
        return kResultOk;
    }
    tresult registerTimer(ITimerHandler* h, TimerInterval) override {
        timers.push_back(h);
        return kResultOk;
    }
    tresult unregisterTimer(ITimerHandler* h) override {
        std::erase(timers, h);
        return kResultOk;
    }

    // One turn of the host's loop: pipes that have something, then the timers, then X events.
    void turn() {
        std::vector<pollfd> fds;
        for (const Watch& w : watches) fds.push_back({w.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 5);
        const std::vector<Watch> now = watches;
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents) now[i].handler->onFDIsSet(now[i].fd);
        const std::vector<ITimerHandler*> due = timers;
        for (ITimerHandler* t : due) t->onTimer();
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
};

int childWindows(Display* d, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return -1;
    if (children) XFree(children);
    return static_cast<int>(n);
}

// Our own editor programs: children of this process named after the program.
std::vector<pid_t> editorProcesses() {
    std::vector<pid_t> found;
    DIR* dir = opendir("/proc");
    if (!dir) return found;
    while (dirent* e = readdir(dir)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (name == "tarven-editor" && ppid == getpid() && state != 'Z') found.push_back(pid);
    }
    closedir(dir);
    return found;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool savePng(Display* d, Window w, const std::string& path) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return false;
    // Taken from the screen, where the embedded editor's window is drawn over the host's.
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return false;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(a.width) * a.height * 3);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            unsigned char* o = &rgb[(static_cast<std::size_t>(y) * a.width + x) * 3];
            o[0] = static_cast<unsigned char>((p >> 16) & 0xFF);
            o[1] = static_cast<unsigned char>((p >> 8) & 0xFF);
            o[2] = static_cast<unsigned char>(p & 0xFF);
        }
    XDestroyImage(image);
    return stbi_write_png(path.c_str(), a.width, a.height, 3, rgb.data(), a.width * 3) != 0;
}

class Vst3Editor : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        if (!xvfb.start(error)) {
            if (std::getenv("TARVEN_REQUIRE_ALL")) FAIL() << error;
            GTEST_SKIP() << error;
        }
        setenv("DISPLAY", xvfb.display.c_str(), 1);
        setenv("TARVEN_SIMULATE", "1", 1);
        probe = std::string(TARVEN_TEST_OUT) + "/vst3_editor_probe.txt";
        std::remove(probe.c_str());
        setenv("TARVEN_EDITOR_PROBE", probe.c_str(), 1);
        display = XOpenDisplay(xvfb.display.c_str());
        ASSERT_NE(display, nullptr);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1340, 900, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        frame.display = display;
        frame.window = window;

        ASSERT_TRUE(module.load(TARVEN_VST3_MODULE)) << module.error;
        ASSERT_TRUE(module.entry(module.handle));
        factory = module.getFactory();
        ASSERT_NE(factory, nullptr);
        void* obj = nullptr;
        ASSERT_EQ(factory->createInstance(cid, IComponent::iid.bytes, &obj), kResultOk);
        component = static_cast<IComponent*>(obj);
        controller = query<IEditController>(component);
        processor = query<IAudioProcessor>(component);
        ASSERT_EQ(component->initialize(&host), kResultOk);
    }
    void TearDown() override {
        if (component) {
            component->terminate();
            if (processor) processor->release();
            if (controller) controller->release();
            component->release();
        }
        if (factory) factory->release();
        if (module.handle) module.exit();
        if (display) XCloseDisplay(display);
        for (pid_t p : editorProcesses()) ADD_FAILURE() << "editor program " << p << " outlived the test";
    }

    IPlugView* open() {
        IPlugView* view = controller->createView(kEditorView);
        if (!view) return nullptr;
        frame.view = view;
        EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
        EXPECT_EQ(view->setFrame(&frame), kResultOk);
        EXPECT_EQ(view->attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID), kResultOk);
        return view;
    }
    void close(IPlugView* view) {
        EXPECT_EQ(view->removed(), kResultOk);
        view->setFrame(nullptr);
        view->release();
    }
    // The page sets the snapshot's connection text on every model it receives; the probe hands it
    // over as JSON.
    bool pageHasModel() {
        return frame.turnUntil([&] {
            const std::string text = readFile(probe);
            return text.size() > 2 && text.front() == '"';
        });
    }
    bool processOneBlock() {
        ProcessSetup setup{kRealtime, kSample32, 64, 48000.0};
        if (processor->setupProcessing(setup) != kResultOk) return false;
        float l[64], r[64];
        float* ch[2] = {l, r};
        AudioBusBuffers out{};
        out.numChannels = 2;
        out.channelBuffers32 = ch;
        ProcessData data{};
        data.numSamples = 64;
        data.numOutputs = 1;
        data.outputs = &out;
        return processor->process(data) == kResultOk;
    }

    Xvfb xvfb;
    std::string probe;
    Display* display = nullptr;
    Window window = 0;
    HostFrame frame;
    HostApplication host;
    Module module;
    IPluginFactory* factory = nullptr;
    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    IAudioProcessor* processor = nullptr;
};

TEST_F(Vst3Editor, PageLoadsInTheEmbeddedEditorReceivesTheModelAndEndsWithTheView) {
    IPlugView* view = open();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(frame.watches.empty()) << "the plug-in watches its editor from the host's run loop";
    EXPECT_FALSE(frame.timers.empty()) << "the ticks moved onto the host's run loop";
    ASSERT_TRUE(frame.turnUntil([&] { return childWindows(display, window) == 1; }))
        << "nothing was embedded";
    ASSERT_TRUE(pageHasModel()) << "the page never received a model: '" << readFile(probe) << "'";
    ASSERT_EQ(editorProcesses().size(), 1u);

    // Host-side resizing reaches the editor within the limits.
    ViewRect bigger{0, 0, 1400, 950};
    EXPECT_EQ(view->checkSizeConstraint(&bigger), kResultTrue);
    EXPECT_EQ(view->onSize(&bigger), kResultOk);
    ViewRect size{};
    view->getSize(&size);
    EXPECT_EQ(size.right, 1400);
    EXPECT_EQ(size.bottom, 950);
    ViewRect tiny{0, 0, 100, 100};
    view->checkSizeConstraint(&tiny);
    EXPECT_EQ(tiny.right, 900);
    EXPECT_EQ(tiny.bottom, 500);
    XResizeWindow(display, window, 1400, 950);
    for (int i = 0; i < 100; ++i) frame.turn();
    // The editor's window is mapped in the host's and fills it.
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        ASSERT_TRUE(XQueryTree(display, window, &root, &parent, &children, &n));
        ASSERT_EQ(n, 1u);
        XWindowAttributes a{};
        XGetWindowAttributes(display, children[0], &a);
        XFree(children);
        EXPECT_EQ(a.map_state, IsViewable);
        EXPECT_EQ(a.width, 1400);
        EXPECT_EQ(a.height, 950);
    }
    EXPECT_TRUE(savePng(display, window, std::string(TARVEN_TEST_OUT) + "/vst3_editor.png"));

    close(view);
    EXPECT_TRUE(frame.turnUntil([&] { return editorProcesses().empty(); }))
        << "the editor program did not end";
    EXPECT_TRUE(frame.turnUntil([&] { return childWindows(display, window) == 0; }));
    EXPECT_TRUE(frame.watches.empty());
    EXPECT_FALSE(frame.timers.empty()) << "the ticks go on while the editor is closed";
}

TEST_F(Vst3Editor, AKilledEditorLeavesThePlugInWorkingAndTheNextOpenStartsItAgain) {
    IPlugView* view = open();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(frame.turnUntil([&] { return editorProcesses().size() == 1; }));
    const pid_t first = editorProcesses().front();
    ASSERT_TRUE(frame.turnUntil([&] { return childWindows(display, window) == 1; }));
    ::kill(first, SIGKILL);
    ASSERT_TRUE(frame.turnUntil([&] { return frame.watches.empty(); }))
        << "the plug-in did not notice the end";
    EXPECT_TRUE(processOneBlock());
    MemoryStream state;
    EXPECT_EQ(component->getState(&state), kResultOk);
    EXPECT_FALSE(state.bytes.empty());
    close(view);

    std::remove(probe.c_str());
    IPlugView* again = open();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(frame.turnUntil([&] { return editorProcesses().size() == 1; }));
    EXPECT_NE(editorProcesses().front(), first);
    EXPECT_TRUE(pageHasModel());
    close(again);
    EXPECT_TRUE(frame.turnUntil([&] { return editorProcesses().empty(); }));
}

TEST_F(Vst3Editor, AHostWithoutARunLoopGetsThePageThroughThePlugInsOwnThreads) {
    frame.offersRunLoop = false;
    IPlugView* view = open();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(frame.watches.empty());
    EXPECT_TRUE(frame.timers.empty());
    ASSERT_TRUE(pageHasModel()) << "the page never received a model";
    // A host call meanwhile is answered: the editor's thread and the ticks share the UI lock.
    MemoryStream state;
    EXPECT_EQ(component->getState(&state), kResultOk);
    close(view);
    EXPECT_TRUE(frame.turnUntil([&] { return editorProcesses().empty(); }));
}

TEST_F(Vst3Editor, WithoutAnEditorProgramThereIsNoViewAndNoCrash) {
    const std::string program = std::string(TARVEN_VST3_BUNDLE) + "/Contents/x86_64-linux/tarven-editor";
    const std::string aside = program + ".aside";
    ASSERT_EQ(std::rename(program.c_str(), aside.c_str()), 0);
    IPlugView* view = controller->createView(kEditorView);
    std::rename(aside.c_str(), program.c_str());
    EXPECT_EQ(view, nullptr);
    EXPECT_TRUE(processOneBlock());
    EXPECT_EQ(controller->createView("no such view"), nullptr);
}

} // namespace
