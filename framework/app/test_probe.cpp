/*
 * Serves a line-based JSON protocol on standard input and output from the GLib main loop. Input
 * bytes collect in `pending` until a newline completes a request, which line() hands to the first
 * handler that fits. Answers and events leave through write(), one line each. An eval answer may
 * come later than those of requests sent after it, so answers are matched by id and not by order.
 */
#include "framework/app/test_probe.h"

#include <cstdio>
#include <memory>

#include <glib-unix.h>
#include <unistd.h>

namespace iplug {

TestProbe::TestProbe(Handlers h) : handlers(std::move(h)) {
    watch = g_unix_fd_add(
        STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](int fd, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<TestProbe*>(data);
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // End of input and a read error both end the watch. The id is cleared so that the
            // destructor does not remove the source a second time.
            if (n <= 0) {
                self->watch = 0;
                return G_SOURCE_REMOVE; // the test closed its end
            }
            self->pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            // One read may hold several requests or part of one. Complete lines are served in
            // order, and the rest stays in `pending` for the next read.
            while ((end = self->pending.find('\n')) != std::string::npos) {
                const std::string text = self->pending.substr(0, end);
                self->pending.erase(0, end + 1);
                self->line(text);
            }
            return G_SOURCE_CONTINUE;
        },
        this);
}

TestProbe::~TestProbe() {
    if (watch) g_source_remove(watch);
}

void TestProbe::write(const nlohmann::json& value) {
    // Invalid UTF-8 is replaced, as dump would otherwise throw on it. Newlines inside strings come
    // out escaped, so an answer stays on one line.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Standard output into a pipe is buffered in blocks; without the flush the reader would wait
    // for an answer that sits in the buffer.
    std::fflush(stdout);
}

void TestProbe::event(const nlohmann::json& e) {
    write(e);
}

void TestProbe::line(const std::string& text) {
    // Parsing without exceptions gives a discarded value for bad JSON. That is no object, so the
    // check below covers it as well.
    const nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    if (!request.is_object() || !request.contains("id")) {
        write({{"error", "not a request"}});
        return;
    }
    const nlohmann::json id = request["id"];
    // Only the key's presence counts, not its value. A request with several keys gets one answer,
    // tried in the order state, choose, eval.
    if (request.contains("state") && handlers.state) {
        write({{"id", id}, {"ok", true}, {"result", handlers.state()}});
        return;
    }
    const auto choices = request.find("choose");
    if (choices != request.end() && choices->is_object() && handlers.choose) {
        write({{"id", id}, {"ok", handlers.choose(*choices)}});
        return;
    }
    const auto body = request.find("eval");
    if (body != request.end() && body->is_string() && handlers.eval) {
        // The callback holds a copy of the id and calls only the static write(), so it needs
        // neither the request nor this object when it runs later.
        handlers.eval(body->get<std::string>(), [id](bool ok, const std::string& result) {
            nlohmann::json value =
                ok ? nlohmann::json::parse(result, nullptr, false) : nlohmann::json(result);
            write({{"id", id}, {"ok", ok}, {"result", value}});
        });
        return;
    }
    write({{"id", id}, {"ok", false}, {"result", "unknown request"}});
}

} // namespace iplug
