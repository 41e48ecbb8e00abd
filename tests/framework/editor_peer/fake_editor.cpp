// Stands in for the editor program in the editor link's tests: answers frames on fd 3 through fd 4.
//   Script "echo:TEXT" -> Message TEXT; Dialog -> a Message, then the Answer {"id", "path": "/chosen"};
//   Script "exit" -> ends at once, without a word; Quit -> ends.
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/editor/editor_protocol.h"

using namespace iplug::editor;

static void send(Kind kind, const std::string& payload) {
    const std::string bytes = encodeFrame(kind, payload);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(4, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

int main(int argc, char** argv) {
    std::string size;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--size") size = argv[i + 1];
    send(Kind::Size, size);
    send(Kind::WorkArea, "1000");
    FrameReader reader;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(3, buffer, sizeof buffer);
        if (n <= 0) return 0;
        std::vector<Frame> frames;
        if (!reader.feed(buffer, static_cast<std::size_t>(n), frames)) return 3;
        for (const Frame& f : frames) {
            if (f.kind == Kind::Quit) return 0;
            if (f.kind == Kind::Script && f.payload == "exit") _exit(0);
            if (f.kind == Kind::Script && f.payload.rfind("echo:", 0) == 0)
                send(Kind::Message, f.payload.substr(5));
            if (f.kind == Kind::Dialog) {
                const auto request = nlohmann::json::parse(f.payload, nullptr, false);
                send(Kind::Message, "while the dialog is open");
                send(Kind::Answer,
                     nlohmann::json{{"id", request.value("id", 0)}, {"path", "/chosen"}}.dump());
            }
        }
    }
}
