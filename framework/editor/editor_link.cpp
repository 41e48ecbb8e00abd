/*
 * Runs the editor as a child process and exchanges frames with it over two pipes. A successful
 * start leaves a writer for outgoing frames and a non-blocking descriptor for incoming ones;
 * onReadable has to be called when that descriptor has data, and it decodes the frames and passes
 * them to the callbacks. Questions sent through ask wait in a map under their id until the
 * matching answer comes or the link ends. Failures of a running link meet in closeLink, which
 * releases the pipes and the process before it reports the end. stop takes the same path after
 * giving the program time to quit, but without the report.
 */
#include "framework/editor/editor_link.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "framework/editor/frame_writer.h"

extern char** environ;

namespace iplug::editor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kStalled = "the editor program stopped reading: given up on after a second";
constexpr const char* kFull = "the editor program does not keep up with what it is sent: given up on";
constexpr const char* kEnded = "the editor program ended";
// A killed program is normally gone at once; one stuck in the kernel is left for a later link to reap.
constexpr auto kReapWait = std::chrono::milliseconds(200);

// Shared by all links in the process, so the list is touched only under the mutex. A pid stays in
// it until a sweep finds it reaped.
std::mutex orphanMutex;
std::vector<pid_t> orphans;

// With WNOHANG a process that still runs gives 0, which counts as not reaped and keeps its pid in
// the list.
bool reaped(pid_t p) {
    int status = 0;
    const pid_t r = ::waitpid(p, &status, WNOHANG);
    // ECHILD: the host reaps its children itself (SIGCHLD ignored).
    return r == p || (r < 0 && errno == ECHILD);
}

// Blocks the caller for about 200 ms at most, sweeping every 5 ms. Each sweep also retries the
// pids that earlier calls left behind.
void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    std::lock_guard lock(orphanMutex);
    orphans.push_back(pid);
    const auto deadline = Clock::now() + kReapWait;
    for (;;) {
        std::erase_if(orphans, reaped);
        if (std::find(orphans.begin(), orphans.end(), pid) == orphans.end() || Clock::now() > deadline)
            return;
        ::poll(nullptr, 0, 5);
    }
}

// Never negative, because poll takes a negative timeout as "wait for ever". Part milliseconds are
// cut off: 0.9 ms left gives 0.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

EditorLink::EditorLink(Callbacks c) : callbacks(std::move(c)) {}

EditorLink::~EditorLink() {
    stop();
}

// Finds the loaded module that contains the address and swaps its file name for the given one:
// /opt/a/plug.so with "editor" gives /opt/a/editor. Empty when the module cannot be found.
std::string EditorLink::programBeside(const void* address, const std::string& name) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return "";
    std::string file = info.dli_fname;
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? name : file.substr(0, slash + 1) + name;
}

// On a link that already runs this returns true and ignores the arguments. On failure, error holds
// the reason and no member has been changed.
bool EditorLink::start(const std::string& program, unsigned long parent, int width, int height,
                       std::string& error) {
    if (running()) return true;
    if (::access(program.c_str(), X_OK) != 0) {
        error = "no editor program at " + program;
        return false;
    }
    // "down" carries frames to the program, "up" brings them back. Close-on-exec keeps these
    // descriptors out of other programs the host starts; a stray copy of up's write end would hide
    // the end of this one.
    int down[2], up[2];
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
    // The program reads frames on fd 3 and writes them on fd 4. Nothing it or its libraries print may
    // land on the host's standard output or error: it logs on its own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, down[0], 3);
    posix_spawn_file_actions_adddup2(&actions, up[1], 4);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv only points into these strings, so they have to live until the spawn call has returned.
    const std::string parentText = std::to_string(parent);
    const std::string sizeArg = sizeText(width, height);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()),    const_cast<char*>("--parent"),
                               const_cast<char*>(parentText.c_str()), const_cast<char*>("--size"),
                               const_cast<char*>(sizeArg.c_str()),    nullptr};
    pid_t child = -1;
    const int rc = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The program has its own copies of its two ends by now. Were up[1] left open here, reading
    // would never meet the end of file when the program exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(down[0]);
    ::close(up[1]);
    // posix_spawn returns the error number itself, so rc is used here, not errno.
    if (rc != 0) {
        error = "cannot start " + program + ": " + std::strerror(rc);
        ::close(down[1]);
        ::close(up[0]);
        return false;
    }
    try {
        // The writer kills a program that stopped reading; its end then shows on the other pipe.
        writer = std::make_unique<FrameWriter>(down[1], kQueueLimit, kStallMs,
                                               [child] { ::kill(child, SIGKILL); });
    } catch (const std::exception& e) {
        error = std::string("cannot start the editor link: ") + e.what();
        ::close(down[1]);
        ::close(up[0]);
        killAndReap(child);
        return false;
    }
    // Members are set only once nothing can fail any more. Non-blocking mode is what lets readSome
    // read until the pipe is empty without hanging the caller.
    pid = child;
    fromEditor = up[0];
    ::fcntl(fromEditor, F_SETFL, ::fcntl(fromEditor, F_GETFL) | O_NONBLOCK);
    reader = FrameReader();
    return true;
}

// A payload above the limit is dropped and the link lives on. A refused push ends the link, so
// onEnded may already have run when this returns.
void EditorLink::send(Kind kind, const std::string& payload) {
    if (!writer || payload.size() > kMaxPayload) return;
    switch (writer->push(encodeFrame(kind, payload))) {
    case FrameWriter::Push::Queued:
        return;
    case FrameWriter::Push::Full:
        closeLink(kFull);
        return;
    case FrameWriter::Push::Stalled:
        closeLink(kStalled);
        return;
    case FrameWriter::Push::Closed:
        closeLink(kEnded);
        return;
    }
}

// Reads until the pipe is empty and returns true; false means the link has been closed. A frame
// cut off at the end of one read is completed by a later feed, as the reader persists between
// calls.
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
        if (n < 0 && errno == EAGAIN) return true;
        closeLink(kEnded);
        return false;
    }
}

void EditorLink::onReadable() {
    if (fromEditor < 0) return;
    std::vector<Frame> frames;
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
            // The payload is a single number, so a dummy width is put in front to reuse parseSize:
            // "1040" becomes "1 1040", and only 1040 is passed on.
            if (parseSize("1 " + f.payload, w, h) && callbacks.onWorkArea) callbacks.onWorkArea(h);
            break;
        case Kind::Answer:
            answer(f.payload);
            break;
        default:
            break; // plug-in-bound kinds are dropped
        }
    }
}

// Without a link, or when the text is not a JSON object, done gets an empty string at once. An
// "id" already in the request is overwritten.
void EditorLink::ask(const std::string& requestJson, Answer done) {
    nlohmann::json request = nlohmann::json::parse(requestJson, nullptr, false);
    if (!writer || !request.is_object()) {
        if (done) done("");
        return;
    }
    const int id = nextAsk++;
    request["id"] = id;
    asked[id] = std::move(done);
    // Should the link end here, closing it answers the question.
    send(Kind::Dialog, request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void EditorLink::answer(const std::string& payload) {
    using json = nlohmann::json;
    // An answer is one flat object: whatever is nested in it is skipped while parsing.
    const json a = json::parse(
        payload,
        [](int depth, json::parse_event_t event, json&) {
            // Depth 0 is the outer object itself. In {"id":3,"x":{"id":9}} the inner object starts
            // at depth 1 and is discarded, leaving id 3.
            return depth == 0 ||
                   (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start);
        },
        false);
    if (!a.is_object()) return;
    const auto id = a.find("id");
    if (id == a.end() || !id->is_number_integer()) return;
    const auto it = asked.find(id->get<int>());
    if (it == asked.end()) return; // answers outside a question are dropped
    // Taken out of the map before the call, so done may ask again or close the link, and a second
    // answer with the same id finds nothing.
    Answer done = std::move(it->second);
    asked.erase(it);
    const auto path = a.find("path");
    if (done) done(path != a.end() && path->is_string() ? path->get<std::string>() : "");
}

void EditorLink::closeLink(const std::string& why) {
    if (!writer && fromEditor < 0 && pid <= 0) return;
    // Read before the writer goes. A stalled program is killed by the writer and then shows up
    // here as a plain end of file, which would hide the real cause.
    const std::string reason = writer && writer->stalled() ? kStalled : why;
    writer.reset(); // its thread ends at once and closes the pipe
    if (fromEditor >= 0) ::close(fromEditor);
    fromEditor = -1;
    // Whether it ended, is ending or misbehaves, the program is done with: nothing waits for it.
    if (pid > 0) killAndReap(pid);
    pid = -1;
    reader = FrameReader();
    // The map is emptied first, so a callback that asks again cannot disturb the loop; with the
    // writer gone, its new question gets the empty answer directly.
    std::map<int, Answer> open;
    open.swap(asked);
    for (auto& entry : open)
        if (entry.second) entry.second("");
    // Comes last, when all members are back in their unstarted state and the callback may call
    // start again.
    if (callbacks.onEnded) callbacks.onEnded(reason);
}

void EditorLink::stop() {
    if (!writer && fromEditor < 0 && pid <= 0) return;
    if (writer) {
        writer->push(encodeFrame(Kind::Quit, ""));
        writer->finish();
    }
    // The program closes its end as it exits; it gets about a second.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kEndWaitMs);
    // What still arrives is read and thrown away, so a program with output left to write is not
    // stuck on a full pipe while it exits.
    while (fromEditor >= 0) {
        const int left = msLeft(deadline);
        if (left == 0) break;
        pollfd p{fromEditor, POLLIN, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(fromEditor, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    // With the callbacks set aside, closeLink does not report an end that was asked for; open
    // questions still get their empty answer. They are put back for a later start.
    Callbacks keep = std::move(callbacks);
    callbacks = {};
    closeLink("closed");
    callbacks = std::move(keep);
}

} // namespace iplug::editor
