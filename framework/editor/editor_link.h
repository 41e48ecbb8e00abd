#pragma once
// The plug-in's side of its editor program: starts the program with the host's X11 window, carries
// frames to and from it over two pipes, and notices when it ends. Both plug-in wrappers use it; the
// wrapper watches readFd() from its host's run loop (or a thread) and calls onReadable().
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/editor/editor_protocol.h"

namespace iplug::editor {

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

    explicit EditorLink(Callbacks callbacks);
    ~EditorLink();
    EditorLink(const EditorLink&) = delete;
    EditorLink& operator=(const EditorLink&) = delete;

    // Starts the program embedded into the X11 window `parent` at the given size; false with the
    // reason when it cannot be started.
    bool start(const std::string& program, unsigned long parent, int width, int height, std::string& error);
    // Asks the program to end, then waits for it (killing it when it does not end in time).
    void stop();
    bool running() const { return pid > 0; }
    pid_t processId() const { return pid; }
    // The pipe the program writes to; -1 when not running.
    int readFd() const { return fromEditor; }

    // Reads what the program sent and calls the callbacks; the link may end inside.
    void onReadable();

    void send(Kind kind, const std::string& payload);
    // Sends a dialog request and waits for its answer; frames that arrive meanwhile are handed out
    // afterwards. "" when the program ends first.
    std::string ask(const std::string& requestJson);

    // The editor program's file beside the module holding `address` (a function of that module).
    static std::string programBeside(const void* address, const std::string& name);

private:
    void dispatch(std::vector<Frame>& frames);
    void closeLink(const std::string& why);
    bool readSome(std::vector<Frame>& frames);

    Callbacks callbacks;
    pid_t pid = -1;
    int toEditor = -1;
    int fromEditor = -1;
    FrameReader reader;
    std::vector<Frame> held; // arrived while waiting for a dialog answer
    int askDepth = 0;
    int nextAsk = 1;
};

} // namespace iplug::editor
