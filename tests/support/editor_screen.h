#pragma once
// What the tests of an embedded editor need on a private X server: a host window to embed into, the
// editor program's environment, and what can be seen of the editor from outside (its processes, its
// windows, its pixels on the screen). Header only, for the tests that link X11; include gtest before it
// (Xlib's macros None and Bool break gtest's headers).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/xvfb.h"

namespace tarven::test {

inline constexpr const char* kEditorProgramName = "tarven-editor";

// Xvfb with one mapped host window; the editor program finds a simulated instrument and writes what
// its page shows into the probe file.
class EditorScreen {
public:
    // False with the reason when no X server could be started (a test skips on that); a display that
    // does not open leaves `display` null. Tests run side by side: each process has a probe of its own.
    bool start(const std::string& probePath, std::string& error) {
        if (!xvfb.start(error)) return false;
        setenv("DISPLAY", xvfb.display.c_str(), 1);
        setenv("TARVEN_SIMULATE", "1", 1);
        probe = probePath;
        std::remove(probe.c_str());
        setenv("TARVEN_EDITOR_PROBE", probe.c_str(), 1);
        display = XOpenDisplay(xvfb.display.c_str());
        if (!display) return true;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1340, 900, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        return true;
    }
    void close() {
        if (display) XCloseDisplay(display);
        display = nullptr;
        window = 0;
        unsetenv("TARVEN_SIMULATE");
        unsetenv("TARVEN_EDITOR_PROBE");
        if (!probe.empty()) std::remove(probe.c_str());
    }
    ~EditorScreen() { close(); }

    Xvfb xvfb;
    std::string probe;
    Display* display = nullptr;
    Window window = 0;
};

inline std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Editor programs that are children of this process, ended but not yet reaped ones too.
inline std::vector<pid_t> editorChildren() {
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
        if (name == kEditorProgramName && ppid == getpid()) found.push_back(pid);
    }
    closedir(dir);
    return found;
}

// Each link made anew, (what it points to, where it stands), replaced in one step: test programs
// beside this one may use the same links meanwhile.
inline void linkAnew(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& links) {
    for (const auto& [target, link] : links) {
        const std::filesystem::path fresh = link.string() + ".new-" + std::to_string(::getpid());
        std::error_code ec;
        std::filesystem::remove(fresh, ec);
        std::filesystem::create_symlink(target, fresh);
        std::filesystem::rename(fresh, link);
    }
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Lines of the stand-in editor program's log (one a frame: kind, a blank, payload) that start so,
// counted from its `afterLoad`-th page load on.
inline std::size_t fakeEditorLines(const std::string& log, const std::string& start,
                                   std::size_t afterLoad = 1) {
    std::istringstream lines(fileText(log));
    std::size_t loads = 0, n = 0;
    for (std::string line; std::getline(lines, line);) {
        loads += line.rfind("L ", 0) == 0;
        n += loads >= afterLoad && line.rfind(start, 0) == 0;
    }
    return n;
}

// Turns the host's loop until done, for up to `seconds`; whether it is done.
inline bool turnUntil(const std::function<bool()>& done, const std::function<void()>& turn,
                      int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        turn();
    }
    return done();
}

inline void drainXEvents(Display* d) {
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
    }
}

inline int childWindowCount(Display* d, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return -1;
    if (children) XFree(children);
    return static_cast<int>(n);
}

// The host window holds exactly one child, the embedded editor's, shown at that size.
inline bool embeddedWindowIs(Display* d, Window w, int width, int height) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
    XWindowAttributes a{};
    const bool one = n == 1 && XGetWindowAttributes(d, children[0], &a);
    if (children) XFree(children);
    return one && a.map_state == IsViewable && a.width == width && a.height == height;
}

// The window as the screen shows it (the embedded editor drawn over the host's window): its pixels as
// RGB rows, empty when it cannot be read.
inline std::vector<unsigned char> screenPixels(Display* d, Window w, int& width, int& height) {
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
inline int colourCount(const std::vector<unsigned char>& rgb) {
    std::vector<unsigned> seen;
    for (std::size_t i = 0; i + 2 < rgb.size() && seen.size() < 16; i += 3 * 97) {
        const unsigned c = rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2];
        if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    }
    return static_cast<int>(seen.size());
}

// Drawn across the whole window: a column near its right edge crosses the page's parts (buttons,
// panels, keys), not one colour. Right after a resize the edge still shows the window behind, or the
// page's last frame at its old size.
inline bool drawnToTheRightEdge(const std::vector<unsigned char>& rgb, int width, int height) {
    if (width < 40 || height < 1 || rgb.size() < static_cast<std::size_t>(width) * height * 3) return false;
    std::vector<unsigned> seen;
    for (int row = 0; row < height && seen.size() < 3; ++row) {
        const std::size_t i = (static_cast<std::size_t>(row) * width + (width - 20)) * 3;
        const unsigned c = rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2];
        if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    }
    return seen.size() >= 3;
}

} // namespace tarven::test
