/*
 * Checks the process-wide services from end to end: text conversion, environment, log, opening
 * links, the resources folder, dialogs and HTTP. Handlers, routes, registered services and the CA
 * file are global state, so the fixtures set them up and clear them again, and environment changes
 * are undone after use. Anything that needs GTK runs in a probe process against a virtual X
 * screen, and the tests read back the lines it prints. The HTTP tests talk to servers on the
 * loopback address, so their answers, redirects and request counts are under the tests' control.
 */
#include "app/services.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/detached_work.h"
#include "tests/support/http_server.h"
#include "tests/support/recorded_log.h"
#include "tests/support/require.h"
#include "tests/support/temp_dir.h"

namespace tarven {
namespace {

namespace fs = std::filesystem;
using test::HttpAnswer;
using test::HttpServer;
using test::TempDir;

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-16

TEST(TextConversion, WideToUtf8RoundTripsAndReplacesLoneSurrogates) {
    // The samples take one, two, three and four bytes per character; the four-byte one becomes a
    // surrogate pair in UTF-16, so it also covers joining pairs again.
    for (const std::string text : {"TARVEN", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80 ok"})
        EXPECT_EQ(wideToUtf8(utf8ToWide(text)), text);
    // The high surrogate has no low one after it and becomes U+FFFD (EF BF BD), while the b behind
    // it survives. The literal is split because \xBDb would be read as one hex escape.
    EXPECT_EQ(wideToUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xEF\xBF\xBD"
                                                                          "b");
    EXPECT_EQ(wideToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
    // Conversion stops at the first NUL even though the string knows its length: five units go in,
    // two characters come out.
    EXPECT_EQ(wideToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
}

// ---------------------------------------------------------------------------------------------
// Screen, environment, log, desktop

TEST(WorkArea, DeviceHeightIn96DpiPixels) {
    // The height is scaled by 96 / dpi: 2160 * 96 / 192 = 1080, and 1440 * 96 / 144 = 960 below.
    EXPECT_EQ(dipHeight(2160, 192), 1080);
    EXPECT_EQ(dipHeight(1080, 96), 1080);
    // A dpi of 0 leaves the height as it is instead of dividing by it.
    EXPECT_EQ(dipHeight(1000, 0), 1000);
    // The exact value is 500.5, so cutting off the fraction would give 500.
    EXPECT_EQ(dipHeight(1001, 192), 501); // rounded
    EXPECT_EQ(dipHeight(1440, 144), 960);
}

// Environment variables set for the programs a test starts, put back afterwards.
class ScopedEnv {
public:
    // A null value removes the variable. Child processes inherit the environment as it is when
    // they start, so call this before starting them.
    void set(const std::string& name, const char* value) {
        // Only the first change of a name records the old value. A second set() of the same name
        // would otherwise save the test's own value and put that back at the end.
        if (!saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            // nullopt stands for "was not set", which is kept apart from "was set to an empty
            // string". getEnvUtf8() returns an empty string for an unset variable, so std::getenv
            // is asked directly.
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    // Puts back each saved value, or removes the variable if it did not exist before.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved;
};

// For a probe program on the given screen. GTK keeps what it allocates until the process ends, and its
// own threads hand data over in ways a race detector cannot see: a sanitized probe reports neither.
void probeScreen(ScopedEnv& env, const char* display) {
    // A null display removes DISPLAY, which is how a test asks for no screen at all.
    env.set("DISPLAY", display);
    // GTK can open a Wayland display too. Left set, this variable could bring the probe onto the
    // desktop of whoever runs the tests, even with DISPLAY removed.
    env.set("WAYLAND_DISPLAY", nullptr);
    const std::string asan = getEnvUtf8("ASAN_OPTIONS");
    // Options already in force are kept and the new one goes behind them: "a=1" becomes
    // "a=1:detect_leaks=0", and an empty value gets no leading separator. The TSAN options below
    // are joined with a space instead.
    env.set("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str());
    const std::string tsan = getEnvUtf8("TSAN_OPTIONS");
    env.set("TSAN_OPTIONS", (tsan + (tsan.empty() ? "" : " ") + "report_bugs=0").c_str());
}

// A virtual X screen for the test's lifetime.
class VirtualScreen {
public:
    // With -displayfd 1 the server chooses a free display number itself and writes it to its
    // standard output once it is ready. Reading that line therefore both gives the name (99
    // becomes ":99") and waits for the server, and parallel test runs do not fight over a fixed
    // number.
    VirtualScreen() : xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}) {
        const std::string number = xvfb.readLine();
        if (!number.empty()) name = ":" + number;
    }
    std::string name; // "" when no server started

private:
    // Kept as a member so that the server's process handle lives as long as the screen name is in
    // use.
    test::ChildProcess xvfb;
};

// Gives the first line the probe prints, as text. env is declared before the probe, so the child
// starts with the changed environment, and it is restored only after the line was read and the
// probe object is gone.
std::string probeWorkArea(const char* display, bool registered = true) {
    ScopedEnv env;
    probeScreen(env, display);
    test::ChildProcess probe(registered ? std::vector<std::string>{TARVEN_WORKAREA_PROBE}
                                        : std::vector<std::string>{TARVEN_WORKAREA_PROBE, "unregistered"});
    return probe.readLine();
}

// With no display to ask, workAreaHeight() falls back to 900.
TEST(WorkArea, NineHundredWithoutAScreen) {
    EXPECT_EQ(probeWorkArea(nullptr), "900");
}

TEST(WorkArea, TheScreensHeightOnAVirtualScreen) {
    VirtualScreen screen;
    if (screen.name.empty()) TARVEN_MISSING("no virtual X server (Xvfb)");
    // This is the height from the 1280x1024 mode given to Xvfb; no panel runs on that screen to
    // take a part of it.
    EXPECT_EQ(probeWorkArea(screen.name.c_str()), "1024");
}

// The screen is there and 1024 high, so getting 900 shows that the height comes through the
// registered services and is not looked up without them.
TEST(WorkArea, NineHundredOnAScreenWithoutTheSystemServices) {
    VirtualScreen screen;
    if (screen.name.empty()) GTEST_SKIP() << "no virtual X server";
    EXPECT_EQ(probeWorkArea(screen.name.c_str(), false), "900");
}

TEST(Environment, ReadsSetAndUnsetVariables) {
    ::setenv("TARVEN_SERVICES_TEST", "w\xC3\xA4rt", 1);
    EXPECT_EQ(getEnvUtf8("TARVEN_SERVICES_TEST"), "w\xC3\xA4rt");
    ::unsetenv("TARVEN_SERVICES_TEST");
    // An unset variable reads as an empty string, so this function alone cannot tell the two
    // apart.
    EXPECT_EQ(getEnvUtf8("TARVEN_SERVICES_TEST"), "");
}

TEST(DebugLog, WritesOnePrefixedLineToStandardErrorOrTheSinkSetForTheProcess) {
    testing::internal::CaptureStderr();
    debugLog("DeviceSession: connected");
    debugLog("");
    // An empty message still gives a whole line: the prefix with its trailing space, then the line
    // break.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TARVEN Configurator: DeviceSession: connected\nTARVEN Configurator: \n");

    // While this object exists the log lines go to it and standard error stays empty. It receives
    // the line with its prefix but without the line break.
    test::RecordedLog sink;
    testing::internal::CaptureStderr();
    debugLog("Instance: started");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sink.take(), std::vector<std::string>{"TARVEN Configurator: Instance: started"});
}

TEST(ShellOpen, StartsTheOpenerWithTheTargetAsOneArgumentAndNoShell) {
    TempDir dir;
    const std::string record = dir.file("args");
    dir.write("bin/xdg-open",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record + "'; done\n");
    // A file that is not executable would be passed over in the search through PATH.
    fs::permissions(dir.path() / "bin" / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = getEnvUtf8("PATH");
    ::setenv("PATH", ((dir.path() / "bin").string() + ":" + oldPath).c_str(), 1);

    // The space, the &, the $(...) and the ; would each mean something to a shell. If one saw this
    // text, the target would be split or the "pwned" file created.
    const std::string target = "https://example.invalid/a b?x=1&y=$(touch " + dir.file("pwned") + ");echo";
    shellOpen(target);

    // shellOpen() returns without waiting for the opener, so the record is polled. The line break
    // is written last, which makes it the sign that the argument is complete. PATH is put back
    // only after this wait, when the opener has long been looked up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (TempDir::read(record).find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::setenv("PATH", oldPath.c_str(), 1);
    // One line that equals the whole target means one argument, passed on unchanged.
    EXPECT_EQ(TempDir::read(record), target + "\n");
    EXPECT_FALSE(fs::exists(dir.file("pwned")));
    test::expectDetachedThreadsEnded();
}

TEST(ShellOpen, AMissingOpenerIsIgnored) {
    // The search path is replaced by a folder that does not exist, so no opener can be found on
    // it.
    const std::string oldPath = getEnvUtf8("PATH");
    ::setenv("PATH", "/nonexistent-folder", 1);
    shellOpen("https://example.invalid/");
    ::setenv("PATH", oldPath.c_str(), 1);
    // The call came back, and left no child behind (this test runs in a process of its own).
    errno = 0;
    // waitpid() for any child fails with ECHILD only when the process has no children at all. A
    // return of 0 would mean one is still running, and a process id that one had ended without
    // being collected.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// ---------------------------------------------------------------------------------------------
// Resources folder

TEST(ResourcesDir, BesideTheModuleThenOneLevelUpThenInstalledFromItsFolder) {
    // The steps below build on one growing tree, each adding a folder that changes which candidate
    // wins, so their order matters.
    TempDir dir;
    // A standalone program with Resources beside it.
    dir.write("app/Resources/web/index.html", "<html>");
    // The program file itself is never created; the search works from the folders in its path.
    EXPECT_EQ(findResourcesDirFrom(dir.file("app/tarven-configurator")), dir.file("app/Resources"));
    // A plug-in bundle: the module sits in a folder of its own, Resources beside that folder.
    dir.write("bundle/Contents/Resources/web/index.html", "<html>");
    EXPECT_EQ(findResourcesDirFrom(dir.file("bundle/Contents/x86_64-linux/TARVEN Configurator.so")),
              dir.file("bundle/Contents/Resources"));
    // A Resources folder without the page does not count; the parent's does.
    dir.write("bundle/Contents/x86_64-linux/Resources/manual/index.html", "<html>");
    EXPECT_EQ(findResourcesDirFrom(dir.file("bundle/Contents/x86_64-linux/TARVEN Configurator.so")),
              dir.file("bundle/Contents/Resources"));
    // Beside wins over the parent.
    dir.write("bundle/Contents/x86_64-linux/Resources/web/index.html", "<html>");
    EXPECT_EQ(findResourcesDirFrom(dir.file("bundle/Contents/x86_64-linux/TARVEN Configurator.so")),
              dir.file("bundle/Contents/x86_64-linux/Resources"));
    // An installed program under any prefix: the data folder seen from its bin folder, after Resources.
    const fs::path installed = (fs::path("prefix/bin") / TARVEN_DATA_DIR_FROM_BIN).lexically_normal();
    // "installed" was normalised as text, folding any ".." parts, because results are compared as
    // strings and prefix/bin does not exist on disk here.
    dir.write((installed / "web/index.html").string(), "<html>");
    EXPECT_EQ(findResourcesDirFrom(dir.file("prefix/bin/tarven-configurator")), dir.file(installed.string()));
    // Adding a Resources folder one level above bin now beats the data folder that was found a
    // moment ago.
    dir.write("prefix/Resources/web/index.html", "<html>");
    EXPECT_EQ(findResourcesDirFrom(dir.file("prefix/bin/tarven-configurator")), dir.file("prefix/Resources"));
    // Neither: the installed folder.
    EXPECT_EQ(findResourcesDirFrom(dir.file("elsewhere/program")), installedResourcesDir());
    // An unknown module path gives the same fallback. moduleFilePath() returns an empty string for
    // a null address, so the two fit together.
    EXPECT_EQ(findResourcesDirFrom(""), installedResourcesDir());
    // Without a slash at the end, callers can append "/web/..." directly.
    EXPECT_NE(installedResourcesDir().back(), '/');
}

TEST(ResourcesDir, TheModuleFileOfThisProgramIsItsExecutable) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // Static storage lies inside the program's own image, which is what ties the address to a
    // module; an address on the stack or heap belongs to none.
    static int anchor = 0;
    EXPECT_EQ(moduleFilePath(&anchor), self.string());
    EXPECT_EQ(moduleFilePath(nullptr), "");
    // The test program has no Resources beside it.
    EXPECT_EQ(findResourcesDir(), findResourcesDirFrom(self.string()));
}

// ---------------------------------------------------------------------------------------------
// Dialogs, answered through the handler

class DialogTest : public testing::Test {
protected:
    void SetUp() override {
        // The handler reads answer when a dialog is asked for, so a test may change it between two
        // calls.
        setDialogHandler([this](const DialogRequest& r) {
            requests.push_back(r);
            return answer;
        });
    }
    // The handler is global and holds a pointer to this fixture, so it must be gone before the
    // fixture is destroyed.
    void TearDown() override { setDialogHandler({}); }

    std::vector<DialogRequest> requests;
    std::string answer = "/chosen/path";
};

TEST_F(DialogTest, OpenDialogFiltersByTheGivenExtensions) {
    std::vector<std::string> got;
    openFileDialog("Open TARVEN backup", {"trvn-backup"}, [&](const std::string& p) { got.push_back(p); });
    openFileDialog("Open TARVEN preset", {"trvn", "bin"}, [&](const std::string& p) { got.push_back(p); });
    // An empty path is how a cancelled dialog answers; the completion still runs.
    answer = "";
    openFileDialog("Open anything", {}, [&](const std::string& p) { got.push_back(p); });

    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(got, (std::vector<std::string>{"/chosen/path", "/chosen/path", ""}));
    EXPECT_EQ(requests[0].kind, DialogRequest::Kind::Open);
    EXPECT_EQ(requests[0].title, "Open TARVEN backup");
    EXPECT_EQ(requests[0].filterName, "TARVEN files");
    EXPECT_EQ(requests[0].patterns, std::vector<std::string>{"*.trvn-backup"});
    // Each extension becomes a pattern of its own, in the order given: "trvn" turns into "*.trvn".
    EXPECT_EQ(requests[1].patterns, (std::vector<std::string>{"*.trvn", "*.bin"}));
    // Without extensions there is no filter at all, neither a name nor patterns.
    EXPECT_EQ(requests[2].filterName, "");
    EXPECT_TRUE(requests[2].patterns.empty());
    for (const auto& r : requests) EXPECT_EQ(r.startFolder, documentsFolder());
}

TEST_F(DialogTest, SaveDialogProposesTheNameAndItsExtension) {
    int calls = 0;
    saveFileDialog("Save TARVEN backup", "TARVEN 2024-05-01.trvn-backup", "trvn-backup",
                   [&](const std::string& p) {
                       ++calls;
                       // The path has no extension and arrives without one: a handler's answer is
                       // passed on as it is. The extension is added only to the answer of a
                       // registered dialog, as RegisteredServicesTest shows.
                       EXPECT_EQ(p, "/chosen/path");
                   });
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.kind, DialogRequest::Kind::Save);
    EXPECT_EQ(r.title, "Save TARVEN backup");
    EXPECT_EQ(r.filterName, "TARVEN files");
    EXPECT_EQ(r.patterns, std::vector<std::string>{"*.trvn-backup"});
    EXPECT_EQ(r.proposedName, "TARVEN 2024-05-01.trvn-backup");
    EXPECT_EQ(r.defaultExtension, "trvn-backup");
}

TEST_F(DialogTest, FolderDialogImports) {
    std::string got = "unset";
    openFolderDialog("Import every TARVEN preset in a folder", [&](const std::string& p) { got = p; });
    EXPECT_EQ(got, "/chosen/path");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, DialogRequest::Kind::Folder);
    EXPECT_EQ(requests[0].acceptLabel, "Import");
    EXPECT_EQ(requests[0].title, "Import every TARVEN preset in a folder");
    EXPECT_TRUE(requests[0].patterns.empty());
}

// The registered system services, and what is left without them (as in a plug-in module)

class RegisteredServicesTest : public testing::Test {
protected:
    // Registration is global and the tests' services refer to their local variables, so nothing
    // may stay registered past a test.
    void TearDown() override { registerSystemServices({}); }

    // Shows one dialog and returns the path its completion got. It needs the answer to come before
    // show() returns. "unset" marks a completion that never ran, which differs from the empty path
    // of a cancelled dialog.
    std::string answer(void (*show)(const PathCallback&)) {
        std::vector<std::string> got;
        show([&](const std::string& p) { got.push_back(p); });
        EXPECT_EQ(got.size(), 1u) << "one completion per dialog";
        return got.empty() ? "unset" : got[0];
    }
};

// Plain functions, so that tables and loops can hold the three dialogs as function pointers of one
// type.
void showOpen(const PathCallback& cb) {
    openFileDialog("Open TARVEN backup", {"trvn-backup"}, cb);
}
void showSave(const PathCallback& cb) {
    saveFileDialog("Save TARVEN preset", "Lead.trvn", "trvn", cb);
}
void showFolder(const PathCallback& cb) {
    openFolderDialog("Import every TARVEN preset in a folder", cb);
}

TEST_F(RegisteredServicesTest, WithoutThemEveryDialogGivesNothing) {
    testing::internal::CaptureStderr();
    for (auto* show : {showOpen, showSave, showFolder}) EXPECT_EQ(answer(show), "");
    // Besides the empty answer, the missing dialog is noted in the log, which goes to standard
    // error here.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no system dialog"), std::string::npos);
}

TEST_F(RegisteredServicesTest, TheRegisteredDialogAnswersAndASavedNameGetsItsExtension) {
    struct Case {
        void (*show)(const PathCallback&);
        std::string chosen;
        std::string expected;
    };
    // A saved name gets the default extension only if it has none: "My Lead" becomes "My
    // Lead.trvn". "My.Lead" already has a part after a dot and stays as it is, and a cancelled
    // dialog stays empty rather than becoming ".trvn".
    const Case cases[] = {
        {showOpen, "/a/mine.trvn-backup", "/a/mine.trvn-backup"},
        {showSave, "/a/My Lead", "/a/My Lead.trvn"},
        {showSave, "/a/My.Lead", "/a/My.Lead"},
        {showSave, "", ""}, // cancelled
        {showFolder, "/a/presets", "/a/presets"},
    };
    for (const auto& c : cases) {
        std::vector<DialogRequest> seen;
        // The first function shows dialogs, the second reports the work area height; an empty one
        // counts as not provided.
        registerSystemServices({[&](const DialogRequest& r) {
                                    seen.push_back(r);
                                    return c.chosen;
                                },
                                {}});
        EXPECT_EQ(answer(c.show), c.expected) << c.chosen;
        EXPECT_EQ(seen.size(), 1u) << c.chosen;
    }
}

TEST_F(RegisteredServicesTest, AHandlerWinsOverTheRegisteredDialog) {
    int systemCalls = 0;
    registerSystemServices({[&](const DialogRequest&) {
                                ++systemCalls;
                                return std::string("/system");
                            },
                            {}});
    setDialogHandler([](const DialogRequest&) { return std::string("/handler"); });
    EXPECT_EQ(answer(showOpen), "/handler");
    setDialogHandler({});
    EXPECT_EQ(answer(showOpen), "/system");
    // Only the call after the handler was removed got through to the system dialog.
    EXPECT_EQ(systemCalls, 1);
}

TEST_F(RegisteredServicesTest, ARouteTakesTheDialogsAwayFromTheSystemAndAnswersThemLater) {
    int systemCalls = 0;
    registerSystemServices({[&](const DialogRequest&) {
                                ++systemCalls;
                                return std::string("/system");
                            },
                            {}});
    std::vector<PathCallback> open;
    // The route keeps the completions instead of calling them, as a dialog shown elsewhere would.
    setDialogRoute([&](const DialogRequest&, PathCallback done) { open.push_back(std::move(done)); });
    std::vector<std::string> got;
    // answer() cannot be used here: it expects the path before show() returns, and its completion
    // refers to a local list that would be gone by the time the route answers.
    for (auto* show : {showOpen, showSave, showFolder}) show([&](const std::string& p) { got.push_back(p); });
    EXPECT_TRUE(got.empty()) << "each call returned before its answer";
    ASSERT_EQ(open.size(), 3u);
    // Answered out of order and one not at all, which shows that each completion stands for
    // itself.
    open[1]("/later/Lead.trvn");
    open[0]("");
    EXPECT_EQ(got, (std::vector<std::string>{"/later/Lead.trvn", ""}));
    setDialogHandler([](const DialogRequest&) { return std::string("/handler"); });
    EXPECT_EQ(answer(showOpen), "/handler") << "a test's handler goes first";
    setDialogHandler({});
    setDialogRoute({});
    EXPECT_EQ(answer(showOpen), "/system");
    EXPECT_EQ(systemCalls, 1);
}

TEST_F(RegisteredServicesTest, TheWorkAreaIsTheRegisteredOneWhenItIsKnown) {
    // Zero and negative heights count as unknown and give 900, while 1, the smallest positive
    // height, is taken as it is.
    const std::pair<int, int> cases[] = {{1024, 1024}, {1, 1}, {0, 900}, {-5, 900}};
    EXPECT_EQ(workAreaHeight(), 900);
    for (const auto& [reported, expected] : cases) {
        registerSystemServices({{}, [h = reported] { return h; }});
        EXPECT_EQ(workAreaHeight(), expected) << reported;
    }
    registerSystemServices({});
    EXPECT_EQ(workAreaHeight(), 900);
}

// The system's dialogs on a virtual screen, played by the probe program

class SystemDialogTest : public testing::Test {
protected:
    void SetUp() override {
        if (screen.name.empty()) TARVEN_MISSING("no virtual X server (Xvfb)");
        // The user's Documents folder, as the desktop's folder settings name it.
        dir.write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + dir.file("Docs") + "\"\n");
        fs::create_directories(dir.path() / "Docs");
    }
    // What the probe printed, one "key=value" line each; "result" is what the completion got.
    std::map<std::string, std::string> run(const std::string& mode, const std::string& answer) {
        ScopedEnv env;
        probeScreen(env, screen.name.c_str());
        // GLib looks for user-dirs.dirs in this folder, so the dialog starts in the test's Docs
        // folder and not in the user's own.
        env.set("XDG_CONFIG_HOME", dir.file("config").c_str());
        // Through the portal another process would show the dialog, but the probe searches its own
        // top-level windows for a visible GtkFileChooserDialog.
        env.set("GTK_USE_PORTAL", "0");
        // Keeps GTK from connecting to the accessibility bus, which need not exist on a bare
        // virtual screen.
        env.set("NO_AT_BRIDGE", "1");
        env.set("GSETTINGS_BACKEND", "memory"); // the chooser's own settings stay out of the user's
        test::ChildProcess probe({TARVEN_DIALOG_PROBE, mode, answer});
        std::map<std::string, std::string> out;
        // Longer than the probe's own 120 s bound, which then answers the dialog itself.
        for (std::string line = probe.readLine(150000); !line.empty(); line = probe.readLine(150000)) {
            const auto eq = line.find('=');
            // Split at the first '=', so a value may contain more of them. "matches a.trvn=1"
            // gives the key "matches a.trvn".
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
            // The result is the last thing the probe prints, so there is no need to wait for
            // another line.
            if (line.starts_with("result=")) break;
        }
        return out;
    }

    VirtualScreen screen;
    TempDir dir;
};

TEST_F(SystemDialogTest, OpenShowsTheTitleAndFilterAndGivesThePath) {
    const std::string file = dir.write("Docs/mine.trvn-backup", "PK");
    auto r = run("open", file);
    EXPECT_EQ(r["title"], "Open TARVEN backup");
    EXPECT_EQ(r["modal"], "1");
    EXPECT_EQ(r["filter"], "TARVEN files");
    EXPECT_EQ(r["matches c.trvn-backup"], "1");
    EXPECT_EQ(r["matches a.trvn"], "0");
    EXPECT_EQ(r["folder"], dir.file("Docs"));
    // Looking up a missing key with [] creates an empty value, which would pass for a cancelled
    // dialog. So the result's presence is checked first.
    ASSERT_TRUE(r.count("result"));
    EXPECT_EQ(r["result"], file);

    r = run("open", "cancel");
    ASSERT_TRUE(r.count("result"));
    EXPECT_EQ(r["result"], "");
    r = run("open-any", "cancel");
    EXPECT_EQ(r["filter"], "");
}

TEST_F(SystemDialogTest, SaveProposesTheNameAndAddsTheExtension) {
    // The probe enters the name without an extension, and ".trvn" is added on the way from the
    // chooser to the completion.
    auto r = run("save", dir.file("Docs/My Lead"));
    EXPECT_EQ(r["title"], "Save TARVEN preset");
    EXPECT_EQ(r["proposed"], "Lead.trvn");
    EXPECT_EQ(r["matches a.trvn"], "1");
    EXPECT_EQ(r["matches B.TRVN"], "1"); // any case
    EXPECT_EQ(r["matches e.txt"], "0");
    EXPECT_EQ(r["result"], dir.file("Docs/My Lead") + ".trvn");
}

TEST_F(SystemDialogTest, TheFolderPickerImports) {
    fs::create_directories(dir.path() / "Docs" / "presets");
    auto r = run("folder", dir.file("Docs/presets"));
    EXPECT_EQ(r["title"], "Import every TARVEN preset in a folder");
    EXPECT_EQ(r["accept"], "Import");
    // The picker opens in the documents folder; the folder it returns is the one the probe
    // selected inside it.
    EXPECT_EQ(r["folder"], dir.file("Docs"));
    EXPECT_EQ(r["result"], dir.file("Docs/presets"));
}

// ---------------------------------------------------------------------------------------------
// HTTP, against servers on the loopback address

struct FetchResult {
    // Separate from ok, so that a completion that never ran is not taken for a failed request.
    bool called = false;
    bool ok = false;
    std::string body;
    std::string error;
};

FetchResult get(const std::string& url) {
    FetchResult r;
    // The completion writes to the local r by reference, so httpGet() has to finish before it
    // returns. The checks here demand exactly one call.
    httpGet(url, [&](bool ok, std::vector<std::uint8_t> body, std::string error) {
        EXPECT_FALSE(r.called) << "called twice";
        r.called = true;
        r.ok = ok;
        r.body.assign(body.begin(), body.end());
        r.error = error;
    });
    EXPECT_TRUE(r.called);
    return r;
}

class HttpTest : public testing::Test {
protected:
    // Proxy variables from the environment could send the loopback requests to a proxy instead of
    // the test server.
    void SetUp() override { test::clearProxyEnvironment(); }
    void TearDown() override { test::expectDetachedThreadsEnded(); }
    HttpServer server;
};

TEST_F(HttpTest, AnOkAnswerCarriesItsBody) {
    // The query string is part of the route, so the answer only comes if the client sends it
    // along.
    server.route("/firmware/list.json?x=1", HttpAnswer{200, {}, "{\"list\":[]}"});
    const auto r = get(server.url("/firmware/list.json?x=1"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "{\"list\":[]}");
    EXPECT_EQ(r.error, "");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "TARVEN Configurator");
}

TEST_F(HttpTest, FailuresTable) {
    server.route("/empty", HttpAnswer{200, {}, ""});
    // The body has ten bytes but the last field says 100, so the client sees the answer end early.
    server.route("/broken", HttpAnswer{200, {}, "0123456789", 100});
    server.route("/error", HttpAnswer{500, {}, "oops"});
    struct Case {
        std::string url;
        std::string error;
        std::string body;
    };
    // What arrived before a break is handed on, but the body of an HTTP error is dropped: "oops"
    // does not come through. An empty 200 answer counts as a failure too. The last two addresses
    // have an accepted scheme and fail on length, with a host of 300 characters and a path of more
    // than 3000.
    const Case cases[] = {
        {server.url("/missing"), "HTTP 404", ""},
        {server.url("/error"), "HTTP 500", ""},
        {server.url("/empty"), "empty answer", ""},
        {server.url("/broken"), "the answer broke off", "0123456789"},
        {"127.0.0.1/firmware", "not a valid address", ""},
        {"", "not a valid address", ""},
        {"ftp://127.0.0.1/x", "not a valid address", ""},
        {"file:///etc/passwd", "not a valid address", ""},
        {"http://" + std::string(300, 'a') + "/x", "not a valid address", ""},
        {server.url("/" + std::string(3000, 'p')), "not a valid address", ""},
    };
    for (const auto& c : cases) {
        const auto r = get(c.url);
        EXPECT_FALSE(r.ok) << c.url;
        EXPECT_EQ(r.error, c.error) << c.url;
        EXPECT_EQ(r.body, c.body) << c.url;
    }
}

TEST_F(HttpTest, NobodyListeningIsNoConnection) {
    // The port is left at 0, so bind() picks a free one and getsockname() tells which. The socket
    // never listens and is closed again, so connecting to that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    const auto r = get("http://127.0.0.1:" + std::to_string(port) + "/x");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "no connection");
}

TEST_F(HttpTest, RedirectsStayOnTheWeb) {
    TempDir dir;
    const std::string secret = dir.write("secret.txt", "local secret");
    server.route("/moved", HttpAnswer{302, {{"Location", "/here"}}, ""});
    server.route("/here", HttpAnswer{200, {}, "arrived"});
    server.route("/to-file", HttpAnswer{302, {{"Location", "file://" + secret}}, ""});
    // An ftp client would connect to this server and wait for its greeting.
    server.route(
        "/to-ftp",
        HttpAnswer{301, {{"Location", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"}}, ""});

    const auto followed = get(server.url("/moved"));
    EXPECT_TRUE(followed.ok);
    EXPECT_EQ(followed.body, "arrived");

    for (const char* path : {"/to-file", "/to-ftp"}) {
        const auto r = get(server.url(path));
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(r.error, "no connection") << path;
        // The file holds the word "secret", so finding it in a body would mean that the redirect
        // was followed to the local file.
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << path;
    }
    // An ftp attempt would add a connection without adding a request.
    EXPECT_EQ(server.connections(), server.requests().size()); // nothing but HTTP reached the server
}

TEST_F(HttpTest, StartFetchThreadAnswersOnAnotherThread) {
    server.route("/a", HttpAnswer{200, {}, "A"});
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread::id caller = std::this_thread::get_id(), answeredOn;
    std::string body;
    startFetchThread(server.url("/a"), [&](bool ok, std::vector<std::uint8_t> b, std::string) {
        // The lock makes the values written here visible to the waiting test. Notifying while it
        // is held keeps the test from waking up and destroying the condition variable in the
        // middle of the call.
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(ok);
        body.assign(b.begin(), b.end());
        answeredOn = std::this_thread::get_id();
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    // The condition is checked before waiting, so an answer that came before this line is not
    // missed.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
    EXPECT_EQ(body, "A");
    EXPECT_NE(answeredOn, caller);
}

// An https server with a certificate made for the test, run by python3.
class HttpsTest : public HttpTest {
protected:
    void SetUp() override {
        HttpTest::SetUp();
        const int rc = test::runProgram(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", dir.file("key.pem"), "-out", dir.file("cert.pem"), "-days", "2", "-subj",
             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-batch"});
        if (rc != 0) TARVEN_MISSING("openssl cannot make a test certificate");
        server.route("/plain", HttpAnswer{200, {}, "plain"});
        // The script gets the plain server's address as the target for its /down redirect, which
        // leads from https back to http.
        child = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "python3", std::string(TARVEN_SOURCE_DIR) + "/tests/support/https_server.py",
            dir.file("cert.pem"), dir.file("key.pem"), server.url("/plain")});
        // The script prints its port as its first line, so reading it also waits until the server
        // has started.
        port = child->readLine();
        if (port.empty()) TARVEN_MISSING("python3 cannot serve https");
        // No system authority vouches for a certificate made here, so the client must be told to
        // accept it as its own authority.
        setHttpCaFile(dir.file("cert.pem"));
    }
    void TearDown() override {
        // The setting is global and names a file in dir, which is deleted with this fixture.
        setHttpCaFile("");
        HttpTest::TearDown();
    }

    // Declared before child and therefore destroyed after it, so the certificate and key outlast
    // the server's process handle.
    TempDir dir;
    std::unique_ptr<test::ChildProcess> child;
    std::string port;
};

TEST_F(HttpsTest, SecureAnswersArriveButNeverStepDownToHttp) {
    const auto secure = get("https://127.0.0.1:" + port + "/ok");
    EXPECT_TRUE(secure.ok) << secure.error;
    EXPECT_EQ(secure.body, "secure");

    const auto down = get("https://127.0.0.1:" + port + "/down");
    EXPECT_FALSE(down.ok);
    EXPECT_EQ(down.error, "no connection");
    EXPECT_TRUE(server.requests().empty()); // the plain server was never asked

    // Up from http to https is fine; back down from there is not.
    server.route("/up", HttpAnswer{302, {{"Location", "https://127.0.0.1:" + port + "/down"}}, ""});
    // The chain goes from http to https and would end on http again; the last step is refused, and
    // the whole request fails.
    const auto upAndDown = get(server.url("/up"));
    EXPECT_FALSE(upAndDown.ok);
    EXPECT_EQ(upAndDown.error, "no connection");
    const auto requests = server.requests();
    // Only /up was asked for; a followed step down would have added a request for /plain.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/up");
}

} // namespace
} // namespace tarven
