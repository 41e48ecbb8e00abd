// The editor on a private X server: the test host gives the plug-in a real X11 window and a run loop;
// the editor program embeds the page into it, the page receives the model, and the program ends with
// the view or when it is killed, while the plug-in goes on. Then the plug-in beside a stand-in editor
// program that misbehaves.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "tests/entry/vst3/vst3_host.h"
#include "tests/support/editor_screen.h"

using namespace vst3test;
using tarven::test::childWindowCount;
using tarven::test::editorChildren;
using tarven::test::fileText;

namespace {

// Used for every createInstance call here. The fixtures ask for IComponent and the test without an
// editor asks for IEditController, so one class has to answer for both interfaces.
const char cid[16] = {'\xF2', '\xAE', '\xE7', '\x0D', '\x00', '\xDE', '\x4F', '\x4E',
                      '\x42', '\x6E', '\x77', '\x6B', '\x54', '\x72', '\x76', '\x63'};

// The host's side of the view: its frame, which also is the host's run loop, turned by the test.
class HostFrame : public HostObject<IPlugFrame, IRunLoop> {
public:
    // One registration of the run loop. The descriptor is only borrowed: the frame polls it and
    // never closes it.
    struct Watch {
        IEventHandler* handler;
        int fd;
    };
    std::vector<Watch> watches;
    std::vector<ITimerHandler*> timers;
    // Width and height of each resize the plug-in asked for, in order of arrival.
    std::vector<std::pair<int, int>> resizes;
    IPlugView* view = nullptr;
    Display* display = nullptr;
    Window window = 0;

    // When false, queryInterface answers kNoInterface for IRunLoop, which makes this frame a host
    // without a run loop. It has to be set before open(), because that is where the view gets the
    // frame.
    bool offersRunLoop = true;

    // The object has two interface bases, so each answer is cast to the base that was asked for.
    // FUnknown goes through IPlugFrame every time, which gives callers one stable identity
    // pointer. An answered query takes a reference, and a refused one leaves *obj null.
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
    // The count is bookkeeping only. Reaching zero deletes nothing, because the frame is a member
    // of the test fixture and lives as long as that does.
    uint32 addRef() override { return ++refs; }
    uint32 release() override { return --refs; }
    tresult resizeView(IPlugView* v, ViewRect* r) override {
        resizes.emplace_back(r->right - r->left, r->bottom - r->top);
        if (display)
            XResizeWindow(display, window, static_cast<unsigned>(r->right - r->left),
                          static_cast<unsigned>(r->bottom - r->top));
        return v->onSize(r);
    }
    tresult registerEventHandler(IEventHandler* h, FileDescriptor fd) override {
        watches.push_back({h, fd});
        return kResultOk;
    }
    tresult unregisterEventHandler(IEventHandler* h) override {
        // Removes every descriptor registered for this handler. The tests read an empty list as
        // the plug-in having let go of its editor.
        std::erase_if(watches, [&](const Watch& w) { return w.handler == h; });
        return kResultOk;
    }
    // The interval is ignored: each registered timer fires once in every turn, however short the
    // turn was.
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
        // revents starts at 0, so after a timeout or a failed poll no handler is called. With no
        // watches at all, poll simply sleeps its 5 ms, which keeps a waiting loop from spinning.
        for (const Watch& w : watches) fds.push_back({w.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 5);
        // Handlers may register or unregister while they run, which would invalidate an iteration
        // over the live vector. The copy also keeps index i matched to fds[i]. A watch added
        // during this turn is polled from the next one on.
        const std::vector<Watch> now = watches;
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents) now[i].handler->onFDIsSet(now[i].fd);
        // Copied after the descriptor handlers have run, so that timers they added or removed are
        // taken into account, and so that a timer can unregister itself from onTimer.
        const std::vector<ITimerHandler*> due = timers;
        for (ITimerHandler* t : due) t->onTimer();
        if (display) tarven::test::drainXEvents(display);
    }
    // Waiting has to go through turn(), because the plug-in's descriptor and timer callbacks are
    // run nowhere else. A plain sleep would stall the very progress being waited for.
    bool turnUntil(const std::function<bool()>& done, int seconds = 60) {
        return tarven::test::turnUntil(
            done, [this] { turn(); }, seconds);
    }
};

// Taken from the screen, where the embedded editor's window is drawn over the host's.
bool savePng(Display* d, Window w, const std::string& path) {
    int width = 0, height = 0;
    const std::vector<unsigned char> rgb = tarven::test::screenPixels(d, w, width, height);
    // The pixels are tightly packed RGB, so a row is width * 3 bytes: 4200 for a window 1400 wide.
    // An empty capture returns false before anything is written.
    return !rgb.empty() && stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

// Runs the real editor program on a private X server. Each test gets its own screen, module load
// and plug-in instance; open() and close() play the host's part in the life of a view.
class Vst3Editor : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The process id in the name keeps test processes that run side by side from reading each
        // other's probe file.
        if (!screen.start(std::string(TARVEN_TEST_OUT) + "/vst3_editor_probe-" + std::to_string(::getpid()) +
                              ".txt",
                          error)) {
            // Without a usable screen the test is skipped, unless TARVEN_REQUIRE_ALL is set, which
            // turns the missing screen into a failure.
            if (std::getenv("TARVEN_REQUIRE_ALL")) FAIL() << error;
            GTEST_SKIP() << error;
        }
        ASSERT_NE(display, nullptr);
        frame.display = display;
        frame.window = window;

        ASSERT_TRUE(module.load(TARVEN_VST3_MODULE)) << module.error;
        ASSERT_TRUE(module.entry(module.handle));
        factory = module.getFactory();
        ASSERT_NE(factory, nullptr);
        void* obj = nullptr;
        ASSERT_EQ(factory->createInstance(cid, IComponent::iid.bytes, &obj), kResultOk);
        component = static_cast<IComponent*>(obj);
        // Further interfaces of the object just created. Each one obtained is released separately
        // in TearDown, before the component itself.
        controller = query<IEditController>(component);
        processor = query<IAudioProcessor>(component);
        ASSERT_EQ(component->initialize(&host), kResultOk);
    }
    void TearDown() override {
        // SetUp may have stopped early through a skip or a failed assertion, so each step here
        // depends on what was actually created. The order matters: terminate, then the interfaces,
        // then the factory, and only then the module's exit, since all those calls run code inside
        // the module.
        if (component) {
            component->terminate();
            if (processor) processor->release();
            if (controller) controller->release();
            component->release();
        }
        if (factory) factory->release();
        if (module.handle) module.exit();
        screen.close();
        for (pid_t p : editorChildren()) ADD_FAILURE() << "editor program " << p << " outlived the test";
    }

    // The frame is set before attached, so that the plug-in can find the run loop through it when
    // the editor starts. The checks are EXPECT because ASSERT needs a function returning void. The
    // caller owns the returned view and hands it to close().
    IPlugView* open() {
        IPlugView* view = controller->createView(kEditorView);
        if (!view) return nullptr;
        frame.view = view;
        EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
        EXPECT_EQ(view->setFrame(&frame), kResultOk);
        EXPECT_EQ(view->attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID), kResultOk);
        return view;
    }
    // Undoes open() in reverse: detach from the window, drop the frame, then give up the reference
    // that createView returned.
    void close(IPlugView* view) {
        EXPECT_EQ(view->removed(), kResultOk);
        view->setFrame(nullptr);
        view->release();
    }
    // The page sets the snapshot's connection text on every model it receives; the probe hands it
    // over as JSON.
    bool pageHasModel() {
        return frame.turnUntil([&] {
            const std::string text = fileText(probe);
            // The text must be a JSON string with something in it. A bare pair of quotes has size
            // 2 and does not count, and neither does a null, which starts with n.
            return text.size() > 2 && text.front() == '"';
        });
    }
    // One block of 64 frames, about 1.3 ms at 48 kHz, with a stereo output and no input. Only the
    // result codes are judged, not the samples. The buffers can start uninitialised because
    // nothing here reads them.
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

    // Has to stay ahead of the three references below, which are bound to its members. They show
    // the real display and window only once start() has succeeded in SetUp.
    tarven::test::EditorScreen screen;
    const std::string& probe = screen.probe;
    Display*& display = screen.display;
    Window& window = screen.window;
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
    ASSERT_TRUE(frame.turnUntil([&] { return childWindowCount(display, window) == 1; }))
        << "nothing was embedded";
    ASSERT_TRUE(pageHasModel()) << "the page never received a model: '" << fileText(probe) << "'";
    ASSERT_EQ(editorChildren().size(), 1u);

    // Host-side resizing reaches the editor within the limits.
    ViewRect bigger{0, 0, 1400, 950};
    // Within the limits, so the rectangle is expected back unchanged; the tiny one further down is
    // raised in place to the minimum of 900 by 500.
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
    // onSize only informs the plug-in. When the host starts the resize, its own window has to be
    // resized as well, and here the test does that itself.
    XResizeWindow(display, window, 1400, 950);
    EXPECT_TRUE(frame.turnUntil([&] { return tarven::test::embeddedWindowIs(display, window, 1400, 950); }))
        << "the editor's window is mapped in the host's and fills it";
    EXPECT_TRUE(frame.turnUntil([&] {
        int w = 0, h = 0;
        const auto pixels = tarven::test::screenPixels(display, window, w, h);
        // An empty or single-coloured window would pass a size check alone. More than four
        // colours, with drawing up to the right edge, shows that the page was laid out again at
        // the new width.
        return tarven::test::colourCount(pixels) > 4 && tarven::test::drawnToTheRightEdge(pixels, w, h);
    })) << "the page was never drawn at the new size";
    EXPECT_TRUE(savePng(display, window, std::string(TARVEN_TEST_OUT) + "/vst3_editor.png"));

    close(view);
    EXPECT_TRUE(frame.turnUntil([&] { return editorChildren().empty(); }))
        << "the editor program did not end";
    EXPECT_TRUE(frame.turnUntil([&] { return childWindowCount(display, window) == 0; }));
    // The descriptor watch belongs to the open editor and goes with it. The timers carry the
    // plug-in's own ticks and therefore stay registered.
    EXPECT_TRUE(frame.watches.empty());
    EXPECT_FALSE(frame.timers.empty()) << "the ticks go on while the editor is closed";
}

TEST_F(Vst3Editor, AKilledEditorLeavesThePlugInWorkingAndTheNextOpenStartsItAgain) {
    IPlugView* view = open();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(frame.turnUntil([&] { return editorChildren().size() == 1; }));
    const pid_t first = editorChildren().front();
    ASSERT_TRUE(frame.turnUntil([&] { return childWindowCount(display, window) == 1; }));
    ::kill(first, SIGKILL);
    // The kill closes the editor's end of the pipe, poll reports that in a later turn, and the
    // plug-in then unregisters its handler.
    ASSERT_TRUE(frame.turnUntil([&] { return frame.watches.empty(); }))
        << "the plug-in did not notice the end";
    // Processing and saving state are tried while the view is still attached to the dead editor,
    // the state a host is in until the user closes the window.
    EXPECT_TRUE(processOneBlock());
    MemoryStream state;
    EXPECT_EQ(component->getState(&state), kResultOk);
    EXPECT_FALSE(state.bytes.empty());
    close(view);

    // The first editor's text would satisfy pageHasModel() at once, so it is removed before the
    // second editor starts.
    std::remove(probe.c_str());
    IPlugView* again = open();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(frame.turnUntil([&] { return editorChildren().size() == 1; }));
    EXPECT_NE(editorChildren().front(), first);
    EXPECT_TRUE(pageHasModel());
    close(again);
    EXPECT_TRUE(frame.turnUntil([&] { return editorChildren().empty(); }));
}

TEST_F(Vst3Editor, ASecondViewNeverTakesTheFirstOnesEditorAway) {
    // createView refuses once a view is attached, so the only way to hold two views is to create
    // this one earlier.
    IPlugView* spare = controller->createView(kEditorView); // made before any is attached
    ASSERT_NE(spare, nullptr);
    IPlugView* view = open();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(frame.turnUntil([&] { return childWindowCount(display, window) == 1; }));
    ASSERT_EQ(editorChildren().size(), 1u);
    const pid_t first = editorChildren().front();

    EXPECT_EQ(controller->createView(kEditorView), nullptr) << "a second view while one is attached";
    EXPECT_EQ(spare->setFrame(&frame), kResultOk);
    EXPECT_NE(spare->attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID), kResultOk);
    // The refused view goes through the host's whole closing sequence. None of it may touch the
    // editor, which belongs to the other view.
    EXPECT_EQ(spare->removed(), kResultOk);
    spare->setFrame(nullptr);
    spare->release();

    // The first view's editor goes on: still the same program, still embedded, still watched.
    for (int i = 0; i < 20; ++i) frame.turn();
    // Comparing the whole list checks two things at once: there is exactly one editor, and it is
    // still the process started first.
    EXPECT_EQ(editorChildren(), std::vector<pid_t>{first});
    EXPECT_EQ(childWindowCount(display, window), 1);
    EXPECT_FALSE(frame.watches.empty());

    close(view);
    EXPECT_TRUE(frame.turnUntil([&] { return editorChildren().empty(); }));
    IPlugView* next = controller->createView(kEditorView);
    EXPECT_NE(next, nullptr) << "once the view is gone the host gets one again";
    if (next) next->release();
}

TEST_F(Vst3Editor, AHostWithoutARunLoopGetsThePageThroughThePlugInsOwnThreads) {
    frame.offersRunLoop = false;
    IPlugView* view = open();
    ASSERT_NE(view, nullptr);
    // The frame refused IRunLoop, so nothing can be registered on it. The turns below only pass
    // time and drain X events while the plug-in's own threads do the work.
    EXPECT_TRUE(frame.watches.empty());
    EXPECT_TRUE(frame.timers.empty());
    ASSERT_TRUE(pageHasModel()) << "the page never received a model";
    // A host call meanwhile is answered: the editor's thread and the ticks share the UI lock.
    MemoryStream state;
    EXPECT_EQ(component->getState(&state), kResultOk);
    close(view);
    EXPECT_TRUE(frame.turnUntil([&] { return editorChildren().empty(); }));
}

// A copy of the module in a bundle of its own that lacks the editor program (the shared bundle stays
// whole for the tests running beside this one).
TEST(Vst3EditorMissing, WithoutAnEditorProgramThereIsNoViewAndNoCrash) {
    const std::string dir =
        std::string(TARVEN_TEST_OUT) + "/vst3_no_editor/TARVEN Configurator.vst3/Contents/x86_64-linux";
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    const std::string copy = dir + "/TARVEN Configurator.so";
    ASSERT_EQ(std::system(("cp '" + std::string(TARVEN_VST3_MODULE) + "' '" + copy + "'").c_str()), 0);
    setenv("TARVEN_SIMULATE", "1", 1);
    Module module;
    ASSERT_TRUE(module.load(copy)) << module.error;
    ASSERT_TRUE(module.entry(module.handle));
    IPluginFactory* factory = module.getFactory();
    ASSERT_NE(factory, nullptr);
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(cid, IEditController::iid.bytes, &obj), kResultOk);
    auto* controller = static_cast<IEditController*>(obj);
    HostApplication host;
    ASSERT_EQ(controller->initialize(&host), kResultOk);
    EXPECT_EQ(controller->createView(kEditorView), nullptr);
    EXPECT_EQ(controller->createView("no such view"), nullptr);
    MemoryStream state;
    // A second interface of the same object, with a reference of its own. terminate is called
    // once, through the controller, because there is just one object to shut down.
    auto* component = query<IComponent>(controller);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->getState(&state), kResultOk) << "the plug-in works on without an editor";
    component->release();
    controller->terminate();
    controller->release();
    factory->release();
    module.exit();
    module.unload();
}

// The plug-in in a bundle of its own whose editor program is the tests' stand-in: the host's run loop
// keeps turning whatever the program does, and a program that stops reading, never answers a dialog or
// sends a broken frame is given up on within its bound.
using Clock = std::chrono::steady_clock;
using tarven::test::secondsSince;

class Vst3FakeEditor : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder for every test of the program (a module kept mapped after its exit keeps its path),
        // a log for each test process.
        namespace fs = std::filesystem;
        const fs::path dir = fs::path(TARVEN_TEST_OUT) / "vst3_fake_editor";
        const fs::path contents = dir / "TARVEN Configurator.vst3" / "Contents";
        fs::create_directories(contents / "x86_64-linux");
        const fs::path module = contents / "x86_64-linux" / "TARVEN Configurator.so";
        tarven::test::linkAnew(
            {{TARVEN_VST3_MODULE, module},
             {TARVEN_FAKE_EDITOR, contents / "x86_64-linux" / "tarven-editor"},
             {fs::path(TARVEN_VST3_BUNDLE) / "Contents" / "Resources", contents / "Resources"}});
        log = (dir / ("editor-" + std::to_string(::getpid()) + ".log")).string();
        // Process ids are reused, so a log left by an earlier run could otherwise add its lines to
        // the counts.
        std::remove(log.c_str());
        setenv("TARVEN_SIMULATE", "1", 1);
        // The variables have to be set before open(), because a program that is already running
        // does not see later changes to its parent's environment.
        setenv("TARVEN_FAKE_EDITOR_LOG", log.c_str(), 1);

        ASSERT_TRUE(module_.load(module.string())) << module_.error;
        ASSERT_TRUE(module_.entry(module_.handle));
        factory = module_.getFactory();
        ASSERT_NE(factory, nullptr);
        void* obj = nullptr;
        ASSERT_EQ(factory->createInstance(cid, IComponent::iid.bytes, &obj), kResultOk);
        component = static_cast<IComponent*>(obj);
        controller = query<IEditController>(component);
        ASSERT_EQ(component->initialize(&host), kResultOk);
    }
    void TearDown() override {
        if (component) {
            component->terminate();
            if (controller) controller->release();
            component->release();
        }
        if (factory) factory->release();
        if (module_.handle) module_.exit();
        std::remove(log.c_str());
        // Two of these are set only by single tests. Clearing all four here keeps them from
        // reaching the next test in the same process; unsetting an absent one does nothing.
        for (const char* v : {"TARVEN_SIMULATE", "TARVEN_FAKE_EDITOR_LOG", "TARVEN_FAKE_EDITOR_MESSAGES",
                              "TARVEN_FAKE_EDITOR_BAD_FRAME"})
            unsetenv(v);
        for (pid_t p : editorChildren()) {
            ADD_FAILURE() << "editor program " << p << " outlived the test";
            ::kill(p, SIGKILL);
        }
    }

    // Unlike the other fixture, this one leaves frame.display null, so no X call is made and no X
    // server is needed.
    IPlugView* open() {
        IPlugView* view = controller->createView(kEditorView);
        if (!view) return nullptr;
        frame.view = view;
        EXPECT_EQ(view->setFrame(&frame), kResultOk);
        // The stand-in embeds nothing: any window id does.
        EXPECT_EQ(view->attached(reinterpret_cast<void*>(1), kPlatformTypeX11EmbedWindowID), kResultOk);
        return view;
    }
    // Closes the view; how long it took.
    double close(IPlugView* view) {
        const auto start = Clock::now();
        EXPECT_EQ(view->removed(), kResultOk);
        // Only removed() is timed, since that is the call in which a host would be held up by an
        // editor that does not react.
        const double took = secondsSince(start);
        view->setFrame(nullptr);
        view->release();
        return took;
    }
    // One turn of the host's run loop, timed: the longest one shows whether anything waited.
    void turn() {
        const auto start = Clock::now();
        frame.turn();
        // Keeps the maximum over the whole test. An idle turn accounts for about 5 ms of poll, far
        // below the 2 s the tests allow.
        longestTurn = std::max(longestTurn, secondsSince(start));
    }
    bool turnUntil(const std::function<bool()>& done, int seconds = 60) {
        return tarven::test::turnUntil(
            done, [this] { turn(); }, seconds);
    }
    // Counts the log lines that begin with the given text. After a second open the tests pass 2
    // for afterLoad, so that lines from the first editor do not satisfy the wait.
    std::size_t count(const std::string& start, std::size_t afterLoad = 1) const {
        return tarven::test::fakeEditorLines(log, start, afterLoad);
    }
    pid_t editor() const {
        const auto children = editorChildren();
        // Returns -1 for no editor as well as for several. Callers check for a positive value
        // before signalling, because kill with pid -1 would reach every process the user may
        // signal.
        return children.size() == 1 ? children.front() : -1;
    }

    std::string log;
    HostFrame frame;
    HostApplication host;
    Module module_;
    IPluginFactory* factory = nullptr;
    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    double longestTurn = 0;
};

// Just the beginning of the logged line, because the model's own text follows the comma and
// differs from push to push.
constexpr const char* kPush = "S window.__tarven&&__tarven.emit('model',";

TEST_F(Vst3FakeEditor, AnEditorThatStopsReadingIsGivenUpOnAndThePageShowsAgainOnTheNextOpen) {
    IPlugView* view = open();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(turnUntil([&] { return count(kPush) > 0; })) << "the page never got its model";
    const pid_t first = editor();
    ASSERT_GT(first, 0);
    ::kill(first, SIGSTOP);
    // A stopped process keeps its pipe open, so no hangup arrives as it does after a kill. The
    // plug-in can only notice that its writes are no longer taken.
    const auto stopped = Clock::now();
    // Host changes and model pushes pile up far past what the pipe holds.
    for (int i = 0; i < 400 && !frame.watches.empty(); ++i) {
        // The values run from 0.00 to 0.99 and start over, so turn 137 sends 0.37. Neighbouring
        // values always differ, which makes each call a real change.
        controller->setParamNormalized(0, (i % 100) / 100.0);
        turn();
    }
    EXPECT_TRUE(turnUntil([&] { return frame.watches.empty(); })) << "the plug-in still watches its editor";
    EXPECT_LT(secondsSince(stopped), 10.0);
    EXPECT_LT(longestTurn, 2.0) << "a turn of the host's run loop waited on the editor";
    EXPECT_TRUE(turnUntil([&] { return editorChildren().empty(); })) << "killed";
    ::kill(first, SIGCONT);
    EXPECT_LT(close(view), 2.0);

    IPlugView* again = open();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(turnUntil([&] { return count(kPush, 2) > 0; })) << "the page shows again";
    EXPECT_NE(editor(), first);
    close(again);
}

TEST_F(Vst3FakeEditor, ADialogThatIsNeverAnsweredLeavesTheHostRunningAndClosingEndsIt) {
    setenv("TARVEN_FAKE_EDITOR_MESSAGES",
           R"({"msg":"TARVEN","id":5,"name":"openFile","args":[".trvn"]})"
           "\n"
           R"({"msg":"TARVEN","id":6,"name":"requestLibrary"})",
           1);
    IPlugView* view = open();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(turnUntil([&] { return count("D ") == 1; })) << "no dialog reached the editor";
    EXPECT_TRUE(turnUntil([&] { return count("S window.__tarvenReply&&__tarvenReply(6,") == 1; }))
        << "the call after the dialog's was answered meanwhile";
    EXPECT_TRUE(turnUntil([&] { return count(kPush) > 0; }));
    // Checked only after the reply to 6 and a model push have been seen, so the absence of a reply
    // to 5 is not just a matter of looking too early.
    EXPECT_EQ(count("S window.__tarvenReply&&__tarvenReply(5,"), 0u) << "the dialog is still open";
    EXPECT_LT(longestTurn, 2.0);
    EXPECT_LT(close(view), 3.0);
    // No turns are run in between, so the program must already be gone and reaped when removed()
    // returns.
    EXPECT_TRUE(editorChildren().empty());
}

TEST_F(Vst3FakeEditor, ABrokenFrameFromAnEditorThatStaysAliveEndsItAtOnce) {
    setenv("TARVEN_FAKE_EDITOR_BAD_FRAME", "1", 1);
    IPlugView* view = open();
    ASSERT_NE(view, nullptr);
    // The program stays alive and keeps its pipe open, so the watch can only disappear because the
    // plug-in rejected the frame itself.
    EXPECT_TRUE(turnUntil([&] { return frame.watches.empty(); }));
    EXPECT_LT(longestTurn, 2.0);
    EXPECT_TRUE(editorChildren().empty()) << "killed and reaped";
    close(view);
}

TEST_F(Vst3FakeEditor, ClosingTheViewOfAStoppedEditorTakesAboutASecond) {
    IPlugView* view = open();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(turnUntil([&] { return count(kPush) > 0; }));
    const pid_t stopped = editor();
    ASSERT_GT(stopped, 0);
    ::kill(stopped, SIGSTOP);
    // Twenty changes from 0.00 to 0.95 without a turn in between, so the view is closed with
    // updates fresh and an editor that reads none of them.
    for (int i = 0; i < 20; ++i) controller->setParamNormalized(0, i / 20.0);
    // A stopped process cannot act on a request to quit, so closing has to stop waiting and kill
    // it. The bound of 3 s leaves room above the roughly one second expected.
    EXPECT_LT(close(view), 3.0);
    EXPECT_TRUE(editorChildren().empty());
}

} // namespace
