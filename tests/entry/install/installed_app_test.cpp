// The application as installed under a prefix (install_test.sh beside this installs it and passes the prefix
// in TARVEN_INSTALLED_PREFIX), started from there on a virtual screen with the simulated instrument: it finds
// its page, its initial preset and its manual in the prefix's data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/framework/app/app_harness.h"
#include "tests/support/temp_dir.h"

namespace tarven::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kTitle = "TARVEN Configurator";

TEST(InstalledApp, ShowsThePageWithTheInitialPresetAndOpensTheManualFromThePrefix) {
    const char* given = std::getenv("TARVEN_INSTALLED_PREFIX");
    ASSERT_TRUE(given && *given) << "TARVEN_INSTALLED_PREFIX names the prefix (install_test.sh sets it)";
    const fs::path prefix = fs::canonical(given);
    const fs::path program = prefix / TARVEN_INSTALL_BINDIR / "tarven-configurator";
    const fs::path data = prefix / TARVEN_INSTALL_DATADIR;
    ASSERT_TRUE(fs::is_regular_file(program)) << program;

    VirtualDisplay screen;
    TARVEN_REQUIRE_DISPLAY(screen);
    TempDir dir;
    // What the program asks the desktop to open lands in a file instead.
    const std::string opened = dir.file("opened.txt");
    const std::string opener =
        dir.write("tools/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + opened + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    fs::create_directories(dir.path() / "pictures");
    dir.write("config/user-dirs.dirs", "XDG_PICTURES_DIR=\"" + dir.file("pictures") + "\"\n");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const std::map<std::string, std::string> env = {
        {"PATH", dir.file("tools") + ":" + path},
        {"HOME", dir.path().string()},
        {"XDG_CONFIG_HOME", dir.file("config")},
        {"XDG_RUNTIME_DIR", dir.file("run")},
        {"XDG_CACHE_HOME", dir.file("cache")},
        {"XDG_DATA_HOME", dir.file("data")},
        {"DISPLAY", screen.display()},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
        {"TARVEN_SIMULATE", "1"},
        {"TARVEN_TEST_PROBE", "1"},
        // GTK and WebKit keep what they allocate until the end; their reports are not ours.
        {"ASAN_OPTIONS", "detect_leaks=0"}};
    const std::string stderrFile = dir.file("stderr.txt");
    const auto errors = [&] { return TempDir::read(stderrFile); };

    AppProcess app({program.string()}, env, stderrFile);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitEvent("loaded")) << errors();
    EXPECT_EQ(app.evalUntil("const t = document.body.innerText;"
                            "return t.includes('Connected') && !t.includes('no preset read yet')",
                            true),
              true)
        << errors();

    // The initial preset was read: the model offers it.
    EXPECT_EQ(app.eval("return await new Promise(r => { const reply = window.__tarvenReply;"
                       " window.__tarvenReply = (id, v) => id === 9001 ? r(v.initAvailable) : reply(id, v);"
                       " window.webkit.messageHandlers.tarven.postMessage("
                       "JSON.stringify({msg: 'TARVEN', id: 9001, name: 'requestModel', args: []})); })"),
              json(true))
        << errors();

    // The page's Manual button opens the installed manual.
    ASSERT_EQ(
        app.eval(
            "const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Manual');"
            " if (!b) return false; b.click(); return true;"),
        json(true));
    std::string target;
    for (int i = 0; i < kEventMs / 100 && target.empty(); ++i) {
        std::getline(std::ifstream(opened), target);
        if (target.empty()) app.eval("return await new Promise(r => setTimeout(() => r(true), 100))");
    }
    EXPECT_EQ(target, (data / "manual" / "index.html").string()) << errors();

    // A picture of the installed program's window, kept in the build folder.
    XClient x(screen.display());
    const auto windows = x.windowsNamed(kTitle);
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(x.pressKey(windows.front(), "s", {"Control_L", "Shift_L"}));
    const auto shot = app.waitEvent("screenshot");
    ASSERT_TRUE(shot) << errors();
    ASSERT_EQ((*shot)["ok"], true) << shot->dump();
    std::error_code ec;
    fs::copy_file((*shot)["path"].get<std::string>(),
                  fs::path(TARVEN_TEST_OUTPUT) / "installed-screenshot.png",
                  fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();

    ASSERT_TRUE(x.askToClose(windows.front()));
    EXPECT_EQ(app.waitExit(), 0) << errors();
}

} // namespace
} // namespace tarven::test
