#pragma once
// The plug-in's side of its editor program: starts the program with the host's X11 window, carries
// frames to and from it over two pipes, and notices when it ends. Both plug-in wrappers use it; the
// wrapper watches readFd() from its host's run loop (or a thread) and calls onReadable().
//
// Nothing here waits on the program: frames to it wait in a bounded queue that a thread of the link
// writes, dialogs are answered later, and ending it takes at most about a second. A program that
// takes nothing for about a second while frames wait, outgrows the queue or sends a broken frame is
// taken for gone: it is killed and its end reported through onEnded.
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/editor/editor_protocol.h"

namespace iplug::editor {

class FrameWriter;

class EditorLink {
public:
    struct Callbacks {
        std::function<void(const std::string& text)> onMessage;
        std::function<void()> onLoaded;
        std::function<void(const std::string& error)> onFailed;
        std::function<void(int width, int height)> onSize;
        std::function<void(int height)> onWorkArea;
        // The program ended or the link broke; called once, after the link is closed.
        std::function<void(const std::string& why)> onEnded;
    };
    // A dialog's answer: the chosen path, "" when cancelled or when the program ended first.
    using Answer = std::function<void(const std::string& path)>;

    // How long the program may leave waiting frames untaken, or take to end when asked to.
    static constexpr int kStallMs = 1000;
    static constexpr int kEndWaitMs = 1000;
    // Bytes that may wait for the program: room for the largest frame beside a few others.
    static constexpr std::size_t kQueueLimit = std::size_t{kMaxPayload} + (16u << 20);

    explicit EditorLink(Callbacks callbacks);
    ~EditorLink();
    EditorLink(const EditorLink&) = delete;
    EditorLink& operator=(const EditorLink&) = delete;

    // Starts the program embedded into the X11 window `parent` at the given size; false with the
    // reason when it cannot be started.
    bool start(const std::string& program, unsigned long parent, int width, int height, std::string& error);
    // Asks the program to end and gives it about a second before it is killed. onEnded is not called;
    // dialogs still open are answered "".
    void stop();
    bool running() const { return pid > 0; }
    pid_t processId() const { return pid; }
    // The pipe the program writes to; -1 when not running.
    int readFd() const { return fromEditor; }

    // Reads what the program sent and calls the callbacks; the link may end inside.
    void onReadable();

    // Queues a frame for the program; never waits.
    void send(Kind kind, const std::string& payload);
    // Sends a dialog request; `answer` runs when the program answers it (from onReadable), with ""
    // when the program ends first, or at once when no program runs or the request is no JSON object.
    void ask(const std::string& requestJson, Answer answer);

    // The editor program's file beside the module holding `address` (a function of that module).
    static std::string programBeside(const void* address, const std::string& name);

private:
    void dispatch(std::vector<Frame>& frames);
    void closeLink(const std::string& why);
    bool readSome(std::vector<Frame>& frames);
    void answer(const std::string& payload);

    Callbacks callbacks;
    pid_t pid = -1;
    int fromEditor = -1;
    std::unique_ptr<FrameWriter> writer; // owns the pipe to the program
    FrameReader reader;
    std::map<int, Answer> asked;
    int nextAsk = 1;
};

} // namespace iplug::editor
