#pragma once
// What the tests of the standalone need beside them: a virtual X screen of their own, the
// application as a child process answering over its test probe, and a few X11 requests a window
// manager or a user would make.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace tarven::test {

// Generous: the machine is shared and the web process starts slowly on a loaded one.
inline constexpr int kEventMs = 60000;

// Xvfb on a display number it picks itself; stopped by its pid at the end.
class VirtualDisplay {
public:
    VirtualDisplay(int width = 1920, int height = 1080);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ok() const { return !name.empty(); }
    const std::string& display() const { return name; }
    // Why it did not start.
    const std::string& error() const { return failure; }

private:
    pid_t pid = -1;
    std::string name;
    std::string failure;
};

// Skips the test (or fails it under TARVEN_REQUIRE_ALL) when the display did not start.
#define TARVEN_REQUIRE_DISPLAY(screen)                                                                       \
    do {                                                                                                     \
        if (!(screen).ok()) {                                                                                \
            if (::tarven::test::requireAll()) FAIL() << "no virtual display: " << (screen).error();          \
            GTEST_SKIP() << "no virtual display: " << (screen).error();                                      \
        }                                                                                                    \
    } while (0)

bool requireAll();

// A program started with exactly the given environment; standard input and output on pipes, standard
// error into a file.
class AppProcess {
public:
    AppProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& stderrFile);
    ~AppProcess(); // ends it by its pid if it still runs
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    bool started() const { return pid > 0; }
    int processId() const { return pid; }
    // Sends a signal (SIGKILL stands for a crash).
    void signal(int sig);
    // The exit code, or nullopt when it did not end within timeoutMs (or was killed by a signal: -signal).
    std::optional<int> waitExit(int timeoutMs = kEventMs);

    // Probe requests: the answer's "result", or nullopt on time-out or failure (with the reason).
    std::optional<nlohmann::json> eval(const std::string& body, std::string* error = nullptr,
                                       int timeoutMs = kEventMs);
    std::optional<nlohmann::json> state(int timeoutMs = kEventMs);
    // The open preferences take these choices ({"MIDI output": port, ...}) and are confirmed; false
    // when none are open or a choice is not offered.
    bool choose(const nlohmann::json& choices);
    // The next event of that name (earlier ones of other names are kept), or nullopt.
    std::optional<nlohmann::json> waitEvent(const std::string& name, int timeoutMs = kEventMs);
    // Plain lines, for programs other than the application.
    bool writeLine(const std::string& line);
    std::string readLine(int timeoutMs = kEventMs); // "" on end or time-out
    // Evaluates `body` until its result equals `want`; the last result.
    nlohmann::json evalUntil(const std::string& body, const nlohmann::json& want, int timeoutMs = kEventMs);

private:
    std::optional<nlohmann::json> request(nlohmann::json message, int timeoutMs, std::string* error);
    std::optional<nlohmann::json> readMessage(std::chrono::steady_clock::time_point deadline);

    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string pending;
    std::vector<nlohmann::json> events;
    int nextId = 1;
    std::optional<int> exitCode;
};

// X11, as a window manager or a user does it.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return dpy != nullptr; }
    // Mapped top-level windows with this title.
    std::vector<unsigned long> windowsNamed(const std::string& title);
    bool size(unsigned long window, int& width, int& height);
    void resize(unsigned long window, int width, int height);
    // What a window manager sends when the user closes the window.
    bool askToClose(unsigned long window);
    // Focuses the window and types the key with the modifiers (XTest).
    bool pressKey(unsigned long window, const std::string& keysym, const std::vector<std::string>& modifiers);
    // A window of the client's own over the whole screen, raised and focused, as another program
    // the user turned to; 0 when it cannot be made.
    unsigned long coverScreen();
    // The top-level window that holds the input focus (0 for none), and whether one window is
    // stacked above another.
    unsigned long focusedTopLevel();
    bool stackedAbove(unsigned long upper, unsigned long lower);

private:
    void* dpy = nullptr;
};

// Copies a file or folder tree.
bool copyTree(const std::string& from, const std::string& to);

} // namespace tarven::test
