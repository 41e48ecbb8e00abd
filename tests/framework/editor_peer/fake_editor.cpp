// Stands in for the editor program, answering frames on fd 3 through fd 4.
// Driven by the editor link's tests through scripts:
//   "echo:TEXT" -> Message TEXT; "exit" -> ends at once, without a word; "bad-frame" -> a broken frame,
//   then it lives on without reading or ending; "hold-dialogs" -> later dialogs stay open until "answer:PATH"
//   answers them. Dialog -> a Message, then the Answer {"id", "path": "/chosen"}; Quit -> ends.
// Started by a plug-in in place of its editor program, with TARVEN_FAKE_EDITOR_LOG set: every frame it
// gets goes to that file as a line (kind, a blank, the payload's first 300 bytes); LoadFile is answered
// Loaded, then each line of TARVEN_FAKE_EDITOR_MESSAGES goes out as a text the page posted, and, with
// TARVEN_FAKE_EDITOR_BAD_FRAME set, a broken frame after them. Its dialogs stay open. With
// TARVEN_FAKE_EDITOR_SAYS set, it first writes that text on its standard output and error, as a
// talkative library would.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/editor/editor_protocol.h"

using namespace iplug::editor;

namespace {

void send(Kind kind, const std::string& payload) {
    const std::string bytes = encodeFrame(kind, payload);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(4, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// A broken frame, and then it stays alive, deaf to everything until it is killed.
[[noreturn]] void sendBadFrame() {
    const std::string broken("?\x01\x00\x00\x00x", 6);
    [[maybe_unused]] const ssize_t n = ::write(4, broken.data(), broken.size());
    for (;;) ::pause();
}

int dialogId(const std::string& payload) {
    const auto request = nlohmann::json::parse(payload, nullptr, false);
    return request.is_object() ? request.value("id", 0) : 0;
}

void answer(int id, const std::string& path) {
    send(Kind::Answer, nlohmann::json{{"id", id}, {"path", path}}.dump());
}

} // namespace

int main(int argc, char** argv) {
    std::string size;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--size") size = argv[i + 1];
    if (const char* says = std::getenv("TARVEN_FAKE_EDITOR_SAYS")) {
        std::fprintf(stdout, "%s\n", says);
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", says);
    }
    const char* logPath = std::getenv("TARVEN_FAKE_EDITOR_LOG");
    FILE* log = logPath ? std::fopen(logPath, "a") : nullptr;
    send(Kind::Size, size);
    send(Kind::WorkArea, "1000");
    FrameReader reader;
    std::vector<int> held;
    bool holdDialogs = log != nullptr;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(3, buffer, sizeof buffer);
        if (n <= 0) return 0;
        std::vector<Frame> frames;
        if (!reader.feed(buffer, static_cast<std::size_t>(n), frames)) return 3;
        for (const Frame& f : frames) {
            if (log) {
                std::fprintf(log, "%c %s\n", static_cast<char>(f.kind), f.payload.substr(0, 300).c_str());
                std::fflush(log);
            }
            if (f.kind == Kind::Quit) return 0;
            if (f.kind == Kind::LoadFile && log) {
                send(Kind::Loaded, "");
                const char* listed = std::getenv("TARVEN_FAKE_EDITOR_MESSAGES");
                std::istringstream messages(listed ? listed : "");
                for (std::string line; std::getline(messages, line);)
                    if (!line.empty()) send(Kind::Message, line);
                if (std::getenv("TARVEN_FAKE_EDITOR_BAD_FRAME")) sendBadFrame();
            }
            if (f.kind == Kind::Script) {
                const std::string& s = f.payload;
                if (s == "exit") _exit(0);
                if (s == "bad-frame") sendBadFrame();
                if (s == "hold-dialogs") holdDialogs = true;
                if (s.rfind("echo:", 0) == 0) send(Kind::Message, s.substr(5));
                if (s.rfind("answer:", 0) == 0) {
                    for (int id : held) answer(id, s.substr(7));
                    held.clear();
                }
            }
            if (f.kind == Kind::Dialog) {
                const int id = dialogId(f.payload);
                if (holdDialogs) {
                    held.push_back(id);
                    continue;
                }
                send(Kind::Message, "while the dialog is open");
                answer(id, "/chosen");
            }
        }
    }
}
