/*
 * Starts child programs on pipes and waits for them with bounded time, and talks to an X server as
 * a separate client. A display or application is spawned in its constructor, and a failure there
 * is kept as state instead of thrown, so callers ask ok() or started() first. Probe traffic is one
 * JSON object a line: request() numbers a message, reads until the answer with that number comes,
 * and queues events met on the way for waitEvent(). One deadline covers a whole wait, however many
 * reads it takes. Destructors end a child by SIGTERM, then by SIGKILL after ten seconds.
 */
#include "tests/framework/app/app_harness.h"

#include "tests/support/temp_dir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Xvfb gets this process's environment through it; AppProcess passes only the map it is given.
extern char** environ;

namespace tarven::test {

namespace fs = std::filesystem;

namespace {

// The pointers lead into the strings of `args`, so that vector must stay alive and unchanged until
// the spawn call has returned. The null at the end is how exec finds the end of the list.
std::vector<char*> rawArgs(std::vector<std::string>& args) {
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    return raw;
}

// Never negative, because poll() takes a negative time-out as "wait without limit".
int msLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for the child to end, on its pid file descriptor where the kernel has one.
std::optional<int> waitChild(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The descriptor becomes readable when the child ends, so poll() wakes at once. Where the call
    // fails it is -1 and the loop looks again at least every 20 ms.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status = 0;
        // Asked before the deadline is looked at, so a time-out of 0 still notices a child that
        // has already ended. Success also reaps the child: its pid may then be used again by the
        // system and must not be signalled any more.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (pidFd >= 0) ::close(pidFd);
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // Exit codes are 0 to 255, so a negative value can only be a signal: a child killed by
            // SIGKILL gives -9.
            return -WTERMSIG(status);
        }
        // 0 means the child still runs. An error other than an interruption, such as no such
        // child, would not go away by waiting.
        if (done < 0 && errno != EINTR) break;
        const int left = msLeft(deadline);
        if (left == 0) break;
        if (pidFd >= 0) {
            pollfd p{pidFd, POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            ::poll(nullptr, 0, std::min(left, 20));
        }
    }
    if (pidFd >= 0) ::close(pidFd);
    return std::nullopt;
}

} // namespace

// Unset, empty and "0" mean no; other text means yes, even "false".
bool requireAll() {
    const char* v = std::getenv("TARVEN_REQUIRE_ALL");
    return v && *v && std::string(v) != "0";
}

VirtualDisplay::VirtualDisplay(int width, int height) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of programs started meanwhile. The copy made on
    // descriptor 3 below does not inherit that flag, so Xvfb still has it.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure = "no pipe";
        return;
    }
    std::vector<std::string> args = {
        "Xvfb",      "-displayfd", "3",
        "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten", "tcp",        "-noreset"};
    auto raw = rawArgs(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        // After a failed spawn the pid's value is not specified; -1 keeps the destructor from
        // signalling a stranger.
        pid = -1;
        failure = "Xvfb does not start (scripts/setup installs xvfb)";
        return;
    }
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventMs);
    while (number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, msLeft(deadline)) <= 0) break;
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // The parent's writing end is closed by now, so an Xvfb that dies early gives end of file
        // here instead of using up the whole deadline.
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // Without the newline the number may be cut short: "9" could be the beginning of "99".
    if (number.empty() || number.find('\n') == std::string::npos) {
        failure = "Xvfb gave no display number";
        return;
    }
    // "99\n" becomes ":99", the form DISPLAY and XOpenDisplay take.
    name = ":" + number.substr(0, number.find('\n'));
}

VirtualDisplay::~VirtualDisplay() {
    // kill() with 0 or -1 would reach a whole process group or nearly every process of the user.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!waitChild(pid, 10000)) {
        ::kill(pid, SIGKILL);
        waitChild(pid, 10000);
    }
}

// When a pipe or the spawn fails, pid and both descriptors stay -1: started() is false, and
// requests fail at once.
AppProcess::AppProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       const std::string& stderrFile) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Appending lets several runs share one file, so a later start does not wipe what an earlier
    // one reported.
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> args = argv;
    auto raw = rawArgs(args);
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    auto rawEnv = rawArgs(envText);
    // No search through PATH, unlike the start of Xvfb: argv[0] must be a path to the program.
    const int rc = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        pid = -1;
        ::close(in[1]);
        ::close(out[0]);
        return;
    }
    toChild = in[1];
    fromChild = out[0];
}

// Standard input closes first, which a program reading it sees as the end. The reading end closes
// last, so a child that still prints while it ends does not write into a broken pipe.
AppProcess::~AppProcess() {
    if (toChild >= 0) ::close(toChild);
    if (pid > 0 && !exitCode) {
        ::kill(pid, SIGTERM);
        if (!waitChild(pid, 10000)) {
            ::kill(pid, SIGKILL);
            waitChild(pid, 10000);
        }
    }
    if (fromChild >= 0) ::close(fromChild);
}

void AppProcess::signal(int sig) {
    if (pid > 0 && !exitCode) ::kill(pid, sig);
}

std::optional<int> AppProcess::waitExit(int timeoutMs) {
    // A child can be reaped only once, so its result is kept for later calls. A time-out stores
    // nothing, and the caller may wait again.
    if (exitCode) return exitCode;
    if (pid <= 0) return std::nullopt;
    exitCode = waitChild(pid, timeoutMs);
    return exitCode;
}

bool AppProcess::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    return toChild >= 0 && ::write(toChild, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// An empty line and a time-out both come back as "". It uses the same pending buffer as
// readMessage.
std::string AppProcess::readLine(int timeoutMs) {
    return readLineFrom(fromChild, pending, timeoutMs).value_or("");
}

std::optional<nlohmann::json> AppProcess::readMessage(std::chrono::steady_clock::time_point deadline) {
    while (const auto line = readLineFrom(fromChild, pending, msLeft(deadline))) {
        // With exceptions off, text that is no JSON gives a discarded value, which is not an
        // object and is skipped like a bare number or array.
        nlohmann::json value = nlohmann::json::parse(*line, nullptr, false);
        if (value.is_object()) return value;
        // Not ours: another line the program printed.
    }
    return std::nullopt;
}

std::optional<nlohmann::json> AppProcess::request(nlohmann::json message, int timeoutMs, std::string* error) {
    const int id = nextId++;
    message["id"] = id;
    const std::string text = message.dump() + "\n";
    if (toChild < 0 || ::write(toChild, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        if (error) *error = "the application does not listen";
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (auto m = readMessage(deadline)) {
        if (m->contains("event")) {
            events.push_back(*m);
            continue;
        }
        // An answer to an earlier request that timed out may still arrive. If request 4 gave up,
        // request 5 skips the late answer 4 and reads on.
        if (!m->contains("id") || (*m)["id"] != id) continue;
        if ((*m)["ok"] != true) {
            if (error) *error = (*m)["result"].dump();
            return std::nullopt;
        }
        // A result of JSON null is still an answer: the optional then holds null and is not empty.
        return (*m)["result"];
    }
    if (error) *error = "no answer";
    return std::nullopt;
}

std::optional<nlohmann::json> AppProcess::eval(const std::string& body, std::string* error, int timeoutMs) {
    return request({{"eval", body}}, timeoutMs, error);
}

std::optional<nlohmann::json> AppProcess::state(int timeoutMs) {
    return request({{"state", true}}, timeoutMs, nullptr);
}

bool AppProcess::choose(const nlohmann::json& choices) {
    return request({{"choose", choices}}, kEventMs, nullptr).has_value();
}

std::optional<nlohmann::json> AppProcess::waitEvent(const std::string& name, int timeoutMs) {
    // Events queued during earlier requests come first, oldest first, and each is taken out when
    // returned, so waiting twice for one name needs two events.
    for (auto it = events.begin(); it != events.end(); ++it)
        if ((*it)["event"] == name) {
            nlohmann::json e = *it;
            events.erase(it);
            return e;
        }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (auto m = readMessage(deadline)) {
        if ((*m)["event"] == name) return m;
        if (m->contains("event")) events.push_back(*m);
    }
    return std::nullopt;
}

nlohmann::json AppProcess::evalUntil(const std::string& body, const nlohmann::json& want, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    nlohmann::json last;
    while (msLeft(deadline) > 0) {
        // Each evaluation gets only the time that is left, so one slow answer cannot stretch the
        // whole wait. A failed one keeps the previous result; if none succeeds, the result is JSON
        // null.
        const auto got = eval(body, nullptr, msLeft(deadline));
        if (got) last = *got;
        if (got && *got == want) break;
        // Between polls the page runs on; the answer comes from events the application handles.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
}

// The handler belongs to the whole process, not to this connection, and stays after this object is
// gone. Xlib's default handler would end the process on the first error.
XClient::XClient(const std::string& display) {
    // A window may go between listing and asking about it; that is no reason to end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    dpy = XOpenDisplay(display.c_str());
}

XClient::~XClient() {
    if (dpy) XCloseDisplay(static_cast<Display*>(dpy));
}

std::vector<unsigned long> XClient::windowsNamed(const std::string& title) {
    std::vector<unsigned long> found;
    auto* d = static_cast<Display*>(dpy);
    if (!d) return found;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        // Only direct children of the root are looked at, and those that are unmapped are left
        // out. A window manager that wraps windows in frames would put the titled ones a level
        // deeper.
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        XTextProperty property;
        if (!XGetWMName(d, children[i], &property) || !property.value) continue;
        const std::string name(reinterpret_cast<char*>(property.value), property.nitems);
        XFree(property.value);
        if (name == title) found.push_back(children[i]);
    }
    if (children) XFree(children);
    return found;
}

// On false, width and height are left as they were.
bool XClient::size(unsigned long window, int& width, int& height) {
    auto* d = static_cast<Display*>(dpy);
    XWindowAttributes attributes;
    if (!d || !XGetWindowAttributes(d, window, &attributes)) return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

void XClient::resize(unsigned long window, int width, int height) {
    auto* d = static_cast<Display*>(dpy);
    XResizeWindow(d, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // Waits until the server has handled the request. The application learns of its new size
    // later, through its own events.
    XSync(d, False);
}

// True means only that the message was sent. The application decides whether to close, so callers
// wait for its exit.
bool XClient::askToClose(unsigned long window) {
    auto* d = static_cast<Display*>(dpy);
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    const bool ok = XSendEvent(d, window, False, NoEventMask, &e) != 0;
    XSync(d, False);
    return ok;
}

bool XClient::pressKey(unsigned long window, const std::string& keysym,
                       const std::vector<std::string>& modifiers) {
    auto* d = static_cast<Display*>(dpy);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!d || !XTestQueryExtension(d, &event, &error, &major, &minor)) return false;
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    // Fake keys go to whichever window has the focus when the server handles them, so the focus
    // change must be through first.
    XSync(d, False);
    std::vector<KeyCode> held;
    for (const auto& m : modifiers) held.push_back(XKeysymToKeycode(d, XStringToKeysym(m.c_str())));
    const KeyCode key = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
    // Checked before anything is pressed, so a key the keyboard lacks leaves no modifier held
    // down.
    if (key == 0) return false;
    for (KeyCode k : held) XTestFakeKeyEvent(d, k, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    // Released in reverse order, as a hand would. "s" with Control_L and Shift_L goes: Control
    // down, Shift down, s down, s up, Shift up, Control up.
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    return true;
}

unsigned long XClient::coverScreen() {
    auto* d = static_cast<Display*>(dpy);
    if (!d) return 0;
    const int screen = DefaultScreen(d);
    const Window w =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(DisplayWidth(d, screen)),
                            static_cast<unsigned>(DisplayHeight(d, screen)), 0, 0, 0);
    XMapRaised(d, w);
    // Only a viewable window can take the focus, so the mapping must be done before it is asked
    // for. The window lasts until this client's connection closes.
    XSync(d, False);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    return w;
}

namespace {
// The child of the root that holds `w`.
Window topLevelOf(Display* d, Window w) {
    const Window root = DefaultRootWindow(d);
    // The focus may also be None or PointerRoot, which are no windows to climb from. These and the
    // root itself give 0.
    while (w && w != root && w != PointerRoot) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        // An application may focus an inner window: from a field inside a panel inside a main
        // window, the climb ends at the main window.
        if (parent == root) return w;
        w = parent;
    }
    return 0;
}
} // namespace

unsigned long XClient::focusedTopLevel() {
    auto* d = static_cast<Display*>(dpy);
    if (!d) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return topLevelOf(d, focus);
}

// Both must be direct children of the root; one that is not found keeps -1 and makes the answer
// false. With children {A, B}, B is above A because 1 > 0.
bool XClient::stackedAbove(unsigned long upper, unsigned long lower) {
    auto* d = static_cast<Display*>(dpy);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!d || !XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return false;
    // Bottom to top.
    int up = -1, low = -1;
    for (unsigned i = 0; i < n; ++i) {
        if (children[i] == upper) up = static_cast<int>(i);
        if (children[i] == lower) low = static_cast<int>(i);
    }
    if (children) XFree(children);
    return up >= 0 && low >= 0 && up > low;
}

bool copyTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    // Copying a single file does not create its folder. A failure here is not checked by itself,
    // since the copy into a missing folder then fails and sets `ec`.
    fs::create_directories(fs::path(to).parent_path(), ec);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return !ec;
}

} // namespace tarven::test
