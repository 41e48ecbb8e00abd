// The standalone application idle (window open, page loaded, simulated instrument connected) beside a
// bare GTK + WebKitGTK window with the same 5 ms timer, on a virtual screen of its own: CPU share and
// resident memory of each process with its web processes, and the start-up to the first 'model' in
// the page beside the bare window's load event. Each row's counters hold both sides and the ratio
// (goal: within 1.2 on CPU and memory).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tests/framework/app/app_harness.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tarven::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process and everything it started (WebKit's web and network processes).
std::set<int> processTree(int root) {
    std::map<int, int> parents;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            char state = 0;
            int parent = 0;
            rest >> state >> parent;
            parents[pid] = parent;
        }
        closedir(proc);
    }
    std::set<int> tree = {root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents)
            if (tree.count(parent) && tree.insert(pid).second) grew = true;
    }
    return tree;
}

// CPU seconds used so far (user + system) of the tree.
double cpuSeconds(const std::set<int>& tree) {
    double ticks = 0;
    for (int pid : tree) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        // Fields 14 and 15 of the file; the rest starts at field 3.
        for (int i = 3; i <= 13; ++i) rest >> field;
        double utime = 0, stime = 0;
        rest >> utime >> stime;
        ticks += utime + stime;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double rssMiB(const std::set<int>& tree) {
    double kib = 0;
    for (int pid : tree) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) kib += std::atof(line.c_str() + 6);
    }
    return kib / 1024.0;
}

struct Measure {
    double startupMs = 0;
    double cpuPercent = 0;
    double rss = 0;
};

// Idle for `seconds` after the start, then the tree's CPU share (of one core) and memory.
Measure idle(int pid, double startupMs, double seconds) {
    // Let the start-up settle before the window opens.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto tree = processTree(pid);
    const double before = cpuSeconds(tree);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double used = cpuSeconds(processTree(pid)) - before;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return {startupMs, 100.0 * used / wall, rssMiB(processTree(pid))};
}

struct Rig {
    VirtualDisplay screen;
    TempDir dir;
    std::map<std::string, std::string> env;

    Rig() {
        fs::create_directories(dir.path() / "run");
        fs::permissions(dir.path() / "run", fs::perms::owner_all);
        env = {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
               {"HOME", dir.path().string()},
               {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
               {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
               {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
               {"DISPLAY", screen.display()},
               {"GDK_BACKEND", "x11"},
               {"NO_AT_BRIDGE", "1"}};
    }

    Measure app(double seconds) {
        auto e = env;
        e["TARVEN_SIMULATE"] = "1";
        e["TARVEN_TEST_PROBE"] = "1";
        const auto t0 = Clock::now();
        AppProcess p({TARVEN_APP_BINARY}, e, dir.file("app.txt"));
        // The first model push is what sets the page's connection text.
        while (!p.eval("return document.documentElement.dataset.connection ?? null")
                    .value_or(nullptr)
                    .is_string())
            if (Clock::now() - t0 > std::chrono::seconds(60)) return {};
        const double startup = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        p.evalUntil("return document.documentElement.dataset.connection", "connected");
        return idle(pidOf(p), startup, seconds);
    }

    Measure bare(double seconds) {
        const auto t0 = Clock::now();
        AppProcess p({TARVEN_BARE_WINDOW, std::string(TARVEN_APP_RESOURCES) + "/web/index.html"}, env,
                     dir.file("bare.txt"));
        if (!p.waitEvent("loaded")) return {};
        const double startup = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        return idle(pidOf(p), startup, seconds);
    }

    static int pidOf(AppProcess& p) { return p.processId(); }
};

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

void BM_StandaloneIdleBesideBareWindow(benchmark::State& state) {
    Rig rig;
    if (!rig.screen.ok()) {
        state.SkipWithError(("no virtual display: " + rig.screen.error()).c_str());
        return;
    }
    const double seconds = 10;
    Measure app, bare;
    for (auto _ : state) {
        app = rig.app(seconds);
        bare = rig.bare(seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["app_cpu_pct"] = app.cpuPercent;
    state.counters["bare_cpu_pct"] = bare.cpuPercent;
    state.counters["cpu_ratio"] = ratio(app.cpuPercent, bare.cpuPercent);
    state.counters["app_rss_MiB"] = app.rss;
    state.counters["bare_rss_MiB"] = bare.rss;
    state.counters["rss_ratio"] = ratio(app.rss, bare.rss);
    state.counters["app_first_model_ms"] = app.startupMs;
    state.counters["bare_load_ms"] = bare.startupMs;
    state.counters["startup_ratio"] = ratio(app.startupMs, bare.startupMs);
}
BENCHMARK(BM_StandaloneIdleBesideBareWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
