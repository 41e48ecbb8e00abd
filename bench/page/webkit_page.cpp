// The page in WebKitGTK for the render benchmark: a GTK window of the asked size holding the
// framework's web view, driven over standard input and output with one JSON object per line, so
// that the benchmark script can put the same core behind it as behind chromium.
//   in:  {"t":"script","text":...}          runs the script in the page (no completion)
//        {"t":"call","id":n,"body":...}     runs the body of an async function in the page
//   out: {"t":"loaded"}, {"t":"failed","error":...}, {"t":"message","text":...} (the page posted it),
//        {"t":"result","id":n,"ok":bool,"value":...} (the call's result as JSON text, or its error)
// The window closes when standard input ends.
//   bench_page_webkit PAGE WIDTH HEIGHT      (DISPLAY names the screen)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "framework/app/web_view.h"

namespace {

using nlohmann::json;

void emit(const json& line) {
    std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

struct Driver {
    std::unique_ptr<iplug::GtkWebView> view;
    std::string buffer;

    void line(const std::string& text) {
        const json j = json::parse(text, nullptr, false);
        if (!j.is_object() || !j.contains("t") || !j["t"].is_string()) return;
        const std::string t = j["t"];
        if (t == "script" && j.value("text", json()).is_string()) {
            view->evaluateScript(j["text"].get<std::string>());
        } else if (t == "call" && j.value("body", json()).is_string()) {
            const json id = j.value("id", json());
            view->callAsync(j["body"].get<std::string>(), [id](bool ok, const std::string& value) {
                emit({{"t", "result"}, {"id", id}, {"ok", ok}, {"value", value}});
            });
        }
    }

    static gboolean onInput(GIOChannel* channel, GIOCondition condition, gpointer data) {
        auto* self = static_cast<Driver*>(data);
        if (condition & G_IO_IN) {
            char chunk[65536];
            gsize got = 0;
            const GIOStatus status = g_io_channel_read_chars(channel, chunk, sizeof chunk, &got, nullptr);
            self->buffer.append(chunk, got);
            for (auto nl = self->buffer.find('\n'); nl != std::string::npos; nl = self->buffer.find('\n')) {
                const std::string one = self->buffer.substr(0, nl);
                self->buffer.erase(0, nl + 1);
                self->line(one);
            }
            if (status != G_IO_STATUS_EOF && status != G_IO_STATUS_ERROR) return TRUE;
        }
        gtk_main_quit();
        return FALSE;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "usage: bench_page_webkit PAGE WIDTH HEIGHT (with a display)\n");
        return 1;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "bench_page_webkit: the size must be positive\n");
        return 1;
    }
    Driver driver;
    iplug::GtkWebView::Handlers handlers;
    handlers.onMessage = [](const std::string& text) { emit({{"t", "message"}, {"text", text}}); };
    handlers.onLoaded = [] { emit({{"t", "loaded"}}); };
    handlers.onFailed = [](const std::string& error) { emit({{"t", "failed"}, {"error", error}}); };
    driver.view = std::make_unique<iplug::GtkWebView>(std::move(handlers));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_widget_set_size_request(driver.view->widget(), width, height);
    gtk_container_add(GTK_CONTAINER(window), driver.view->widget());
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_channel_set_encoding(input, nullptr, nullptr);
    g_io_channel_set_flags(input, G_IO_FLAG_NONBLOCK, nullptr);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), Driver::onInput, &driver);

    driver.view->loadFile(argv[1]);
    gtk_main();
    gtk_container_remove(GTK_CONTAINER(window), driver.view->widget());
    driver.view.reset();
    gtk_widget_destroy(window);
    g_io_channel_unref(input);
    return 0;
}
