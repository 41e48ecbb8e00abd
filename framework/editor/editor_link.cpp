/*
 * Runs the editor as a child process and exchanges frames with it over two pipes. start spawns the
 * program; after that onReadable, called when the read end has data, drains the pipe and
 * dispatches the frames to the callbacks. ask sends a question and blocks for its answer, holding
 * other frames back until it is done. Every way the link ends goes through closeLink, which closes
 * the pipes, reaps the child and reports the end. Nothing here takes a lock, so callers must not
 * run these methods at the same time.
 */
#include "framework/editor/editor_link.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

// POSIX leaves this declaration to the program; start passes it on so that the editor inherits the
// host's environment.
extern char** environ;

namespace iplug::editor {

namespace {

// How long the program may take to end after it was asked to.
constexpr int kQuitWaitMs = 5000;

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A pipe may take only part of the bytes, so the loop goes on from done until the whole
        // frame is out; half a frame would garble everything after it.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return false;
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

EditorLink::EditorLink(Callbacks c) : callbacks(std::move(c)) {}

EditorLink::~EditorLink() {
    stop();
}

std::string EditorLink::programBeside(const void* address, const std::string& name) {
    Dl_info info{};
    // dladdr finds the module that contains the address, so the path is the plug-in's own and not
    // the host's. A module at /a/b/plug.so gives /a/b/ plus name.
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return "";
    std::string file = info.dli_fname;
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? name : file.substr(0, slash + 1) + name;
}

bool EditorLink::start(const std::string& program, unsigned long parent, int width, int height,
                       std::string& error) {
    if (running()) return true;
    if (::access(program.c_str(), X_OK) != 0) {
        error = "no editor program at " + program;
        return false;
    }
    int down[2], up[2];
    // Close-on-exec keeps the pipe ends out of other programs the host starts; a stray copy of a
    // write end would hide the end of file from its reader.
    if (::pipe2(down, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(up, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(down[0]);
        ::close(down[1]);
        return false;
    }
    // The program reads frames on fd 3 and writes them on fd 4; its standard streams stay the host's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, down[0], 3);
    posix_spawn_file_actions_adddup2(&actions, up[1], 4);
    const std::string parentText = std::to_string(parent);
    const std::string sizeArg = sizeText(width, height);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()),    const_cast<char*>("--parent"),
                               const_cast<char*>(parentText.c_str()), const_cast<char*>("--size"),
                               const_cast<char*>(sizeArg.c_str()),    nullptr};
    pid_t child = -1;
    const int rc = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent drops its copies of the child's ends, whether or not the spawn worked. If it kept
    // up[1], read would never report that the program has ended.
    posix_spawn_file_actions_destroy(&actions);
    ::close(down[0]);
    ::close(up[1]);
    if (rc != 0) {
        error = "cannot start " + program + ": " + std::strerror(rc);
        ::close(down[1]);
        ::close(up[0]);
        return false;
    }
    pid = child;
    toEditor = down[1];
    fromEditor = up[0];
    ::fcntl(fromEditor, F_SETFL, ::fcntl(fromEditor, F_GETFL) | O_NONBLOCK);
    // A fresh reader and an empty held list keep remains of an earlier program's stream out of
    // this one.
    reader = FrameReader();
    held.clear();
    return true;
}

void EditorLink::send(Kind kind, const std::string& payload) {
    if (toEditor < 0) return;
    if (payload.size() > kMaxPayload) return;
    // A failed write closes the link and runs onEnded before send returns, so callers must look at
    // the descriptors again, as the loop in ask does.
    if (!writeAll(toEditor, encodeFrame(kind, payload))) closeLink("the editor program stopped reading");
}

bool EditorLink::readSome(std::vector<Frame>& frames) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fromEditor, buffer, sizeof buffer);
        if (n > 0) {
            if (!reader.feed(buffer, static_cast<std::size_t>(n), frames)) {
                closeLink("bad frame from the editor program: " + reader.error());
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means the pipe is drained for now, which relies on the O_NONBLOCK set in start;
        // on a blocking descriptor this loop would hang.
        if (n < 0 && errno == EAGAIN) return true;
        closeLink("the editor program ended");
        return false;
    }
}

void EditorLink::onReadable() {
    if (fromEditor < 0) return;
    std::vector<Frame> frames;
    // Frames completed before the link broke are still dispatched, after onEnded has run.
    readSome(frames);
    dispatch(frames);
}

void EditorLink::dispatch(std::vector<Frame>& frames) {
    for (Frame& f : frames) {
        int w = 0, h = 0;
        switch (f.kind) {
        case Kind::Message:
            if (callbacks.onMessage) callbacks.onMessage(f.payload);
            break;
        case Kind::Loaded:
            if (callbacks.onLoaded) callbacks.onLoaded();
            break;
        case Kind::Failed:
            if (callbacks.onFailed) callbacks.onFailed(f.payload);
            break;
        case Kind::Size:
            if (parseSize(f.payload, w, h) && callbacks.onSize) callbacks.onSize(w, h);
            break;
        case Kind::WorkArea:
            // The payload is a height alone; the prefix makes it a size text parseSize can read,
            // so "860" becomes "1 860" and h is 860.
            if (parseSize("1 " + f.payload, w, h) && callbacks.onWorkArea) callbacks.onWorkArea(h);
            break;
        default:
            break; // answers outside a question, and plug-in-bound kinds, are dropped
        }
    }
}

std::string EditorLink::ask(const std::string& requestJson) {
    if (!running()) return "";
    const int id = nextAsk++;
    nlohmann::json request = nlohmann::json::parse(requestJson, nullptr, false);
    if (!request.is_object()) return "";
    request["id"] = id;
    send(Kind::Dialog, request.dump());
    ++askDepth;
    std::string answer;
    bool answered = false;
    while (!answered && fromEditor >= 0) {
        pollfd p{fromEditor, POLLIN, 0};
        // Waits without a time limit: an answer with this id, the end of the link or a failed poll
        // stops it. An answer without a path also counts and returns "".
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
        std::vector<Frame> frames;
        const bool open = readSome(frames);
        for (Frame& f : frames) {
            if (f.kind == Kind::Answer) {
                const nlohmann::json a = nlohmann::json::parse(f.payload, nullptr, false);
                if (a.is_object() && a.value("id", 0) == id) {
                    if (a.contains("path") && a["path"].is_string()) answer = a["path"].get<std::string>();
                    answered = true;
                }
                continue;
            }
            held.push_back(std::move(f));
        }
        if (!open) break;
    }
    --askDepth;
    if (askDepth == 0 && !held.empty()) {
        // Swapped out first because a callback may call ask again, which appends to held while
        // this list is being walked.
        std::vector<Frame> later;
        later.swap(held);
        dispatch(later);
    }
    return answer;
}

void EditorLink::closeLink(const std::string& why) {
    if (toEditor < 0 && fromEditor < 0 && pid <= 0) return;
    if (toEditor >= 0) ::close(toEditor);
    if (fromEditor >= 0) ::close(fromEditor);
    // Cleared before the wait and the callback, so a send made from onEnded returns at once and a
    // second closeLink does nothing.
    toEditor = fromEditor = -1;
    if (pid > 0) {
        // The program closed its end or broke the link: it has ended or is ending.
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuitWaitMs);
        // Checks every 10 ms, blocking the caller for up to kQuitWaitMs before it kills the
        // program. Reaping it here leaves no zombie in the host.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            ::poll(nullptr, 0, 10);
        }
        pid = -1;
    }
    if (callbacks.onEnded) callbacks.onEnded(why);
}

void EditorLink::stop() {
    if (!running() && toEditor < 0) return;
    send(Kind::Quit, "");
    if (toEditor >= 0) ::close(toEditor);
    toEditor = -1;
    // Wait for the program to close its end, which it does as it exits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuitWaitMs);
    while (fromEditor >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (pid > 0) ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{fromEditor, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
            // What arrives now is thrown away, but it must be read: a program blocked on a full
            // pipe could not exit.
            char buffer[4096];
            const ssize_t n = ::read(fromEditor, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        }
    }
    // The callbacks are set aside so that a requested stop does not report onEnded from the
    // closeLink below, then put back so the link can be started again.
    Callbacks keep = std::move(callbacks);
    callbacks = {};
    closeLink("closed");
    callbacks = std::move(keep);
}

} // namespace iplug::editor
