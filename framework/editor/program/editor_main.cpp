// The plug-ins' editor program: the page in a web view of this process, embedded into the host's X11
// window (XEmbed through a GtkPlug), talking with the plug-in over the pipes on fd 3 (frames from the
// plug-in) and fd 4 (frames to it). It ends when the plug-in asks, closes its pipe, or the host's
// window goes away. Its standard streams are not the host's: what it, GTK, WebKit and WebKit's
// processes say goes to the system log.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <nlohmann/json.hpp>

#include "framework/app/web_view.h"
#include "framework/editor/editor_protocol.h"
#include "framework/log.h"

namespace {

using iplug::editor::Frame;
using iplug::editor::FrameReader;
using iplug::editor::Kind;

// Whoever starts this program must have put the pipe ends on exactly these descriptors; main
// refuses to run when either is not open.
constexpr int kFromPlugin = 3;
constexpr int kToPlugin = 4;

// State shared by main, the GTK callbacks and the frame handler. width and height hold the last
// size both sides know of, which lets onConfigure tell a real change from the echo of a Resize.
// view points at a local of main and is valid only until main clears it.
struct Editor {
    GtkWidget* window = nullptr;
    iplug::GtkWebView* view = nullptr;
    FrameReader reader;
    int width = 0, height = 0;
    bool quitting = false;
    std::string probeFile;
};

Editor editor;

std::string logIdent = "editor";

void toSystemLog(const std::string& line) {
    iplug::SendToSystemLog("/dev/log", logIdent, line);
}

// GLib's messages as one line each, dropped where GLib's own writer would drop them (debug
// messages unless asked for).
GLogWriterOutput logGLibMessage(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    const char* domain = nullptr;
    for (gsize i = 0; i < count; ++i)
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0)
            domain = static_cast<const char*>(fields[i].value);
    if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
    if (gchar* text = g_log_writer_format_fields(level, fields, count, FALSE)) {
        iplug::LogLine(text);
        g_free(text);
    }
    return G_LOG_WRITER_HANDLED;
}

// A Quit frame, a closed pipe and the window's destruction can follow one another; the flag lets
// just the first of them reach gtk_main_quit.
void quit() {
    if (editor.quitting) return;
    editor.quitting = true;
    gtk_main_quit();
}

void sendFrame(Kind kind, const std::string& payload) {
    const std::string bytes = iplug::editor::encodeFrame(kind, payload);
    std::size_t done = 0;
    // A pipe may accept only part of the bytes, so each round goes on from `done`. Stopping after
    // a short write would leave the plug-in's reader taking the next header for payload.
    while (done < bytes.size()) {
        const ssize_t n = ::write(kToPlugin, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            quit(); // the plug-in is gone
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

int workAreaHeight() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // A display need not name a primary monitor, so the first one stands in; 900 is used when
    // there is no monitor or its area has no height.
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return 900;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return area.height > 0 ? area.height : 900;
}

// The plug-in's file dialogs run here, in the editor's window, never in the host's process.
// GTK matches patterns case-sensitively; "*.ext" should take "NAME.EXT" as well.
std::string caseFreePattern(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        // "*.wav" becomes "*.[wW][aA][vV]". Only ASCII letters are doubled, so wildcards, dots and
        // the bytes of UTF-8 characters pass unchanged.
        if (g_ascii_isalpha(c)) {
            out += '[';
            out += g_ascii_tolower(c);
            out += g_ascii_toupper(c);
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// Shown without a nested loop: the page, the plug-in's frames and the host's window keep going while
// it is open; the answer goes back when it closes.
void openDialog(const nlohmann::json& r) {
    const int id = r.value("id", 0);
    const std::string kind = r.value("kind", "open");
    GtkFileChooserAction action = kind == "save"     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : kind == "folder" ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = r.value("title", "");
    const std::string accept = r.value("acceptLabel", "");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(editor.window), action, accept.empty() ? nullptr : accept.c_str(), nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (r.contains("patterns") && r["patterns"].is_array() && !r["patterns"].empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, r.value("filterName", "").c_str());
        for (const auto& p : r["patterns"])
            if (p.is_string())
                gtk_file_filter_add_pattern(filter, caseFreePattern(p.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    const std::string start = r.value("startFolder", "");
    if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, r.value("proposedName", "").c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_object_set_data(G_OBJECT(dialog), "request-id", GINT_TO_POINTER(id));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                         std::string path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                 path = name;
                                 g_free(name);
                             }
                         }
                         const int answered = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "request-id"));
                         sendFrame(Kind::Answer,
                                   nlohmann::json{{"id", answered}, {"path", path}}.dump(
                                       -1, ' ', false, nlohmann::json::error_handler_t::replace));
                         g_object_unref(d);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void handle(const Frame& f) {
    int w = 0, h = 0;
    switch (f.kind) {
    case Kind::LoadFile:
        editor.view->loadFile(f.payload);
        break;
    case Kind::Script:
        editor.view->evaluateScript(f.payload);
        break;
    case Kind::Resize:
        if (iplug::editor::parseSize(f.payload, w, h)) {
            editor.width = w;
            editor.height = h;
            gtk_widget_set_size_request(editor.view->widget(), w, h);
            gtk_window_resize(GTK_WINDOW(editor.window), w, h);
        }
        break;
    case Kind::Dialog: {
        const nlohmann::json request = nlohmann::json::parse(f.payload, nullptr, false);
        if (request.is_object())
            openDialog(request);
        else
            sendFrame(Kind::Answer, R"({"id":0,"path":""})");
        break;
    }
    case Kind::Quit:
        quit();
        break;
    default:
        break;
    }
}

gboolean onPluginInput(GIOChannel*, GIOCondition condition, gpointer) {
    char buffer[65536];
    const ssize_t n = ::read(kFromPlugin, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return TRUE;
    if (n <= 0 || (condition & (G_IO_ERR | G_IO_NVAL))) {
        quit(); // the plug-in closed the link
        return FALSE;
    }
    std::vector<Frame> frames;
    if (!editor.reader.feed(buffer, static_cast<std::size_t>(n), frames)) {
        iplug::LogLine("editor program: " + editor.reader.error());
        quit();
        return FALSE;
    }
    for (const Frame& f : frames) handle(f);
    return TRUE;
}

gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer) {
    // GTK also sends this event for moves and repeated sizes; only a size that differs from the
    // stored one is reported. FALSE lets the window's normal handling go on.
    if (event->width != editor.width || event->height != editor.height) {
        editor.width = event->width;
        editor.height = event->height;
        sendFrame(Kind::Size, iplug::editor::sizeText(event->width, event->height));
    }
    return FALSE;
}

// Most hosts embed without the XEmbed handshake that would map the plug: it maps itself in their
// window, and again should the toolkit withdraw it.
gboolean mapInHost(gpointer) {
    GdkWindow* own = gtk_widget_get_window(editor.window);
    // There is no X window before the widget is realized; TRUE keeps the timer so that a later
    // tick tries again.
    if (!own) return TRUE;
    Display* display = GDK_WINDOW_XDISPLAY(own);
    XWindowAttributes a{};
    // Only an unmapped window is touched. One that is mapped inside a hidden parent reports
    // IsUnviewable and is left alone. The flush sends the request at once instead of leaving it in
    // Xlib's buffer.
    if (XGetWindowAttributes(display, GDK_WINDOW_XID(own), &a) && a.map_state == IsUnmapped) {
        XMapWindow(display, GDK_WINDOW_XID(own));
        XFlush(display);
    }
    return TRUE;
}

// For tests: the page's connection text, as the page keeps it, written to a file now and then.
gboolean probePage(gpointer) {
    if (!editor.view->loaded()) return TRUE;
    editor.view->callAsync("return document.documentElement.dataset.connection || '';",
                           [](bool ok, const std::string& result) {
                               if (!ok) return;
                               // The text goes to a second file that is then renamed over the
                               // first, so a test reading at any moment finds a whole old or a
                               // whole new text.
                               const std::string tmp = editor.probeFile + ".tmp";
                               if (FILE* f = std::fopen(tmp.c_str(), "w")) {
                                   std::fputs(result.c_str(), f);
                                   std::fclose(f);
                                   std::rename(tmp.c_str(), editor.probeFile.c_str());
                               }
                           });
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    unsigned long parent = 0;
    int width = 1340, height = 900;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--parent") parent = std::strtoul(argv[i + 1], nullptr, 10);
        if (key == "--size") iplug::editor::parseSize(argv[i + 1], width, height);
    }
    if (::fcntl(kFromPlugin, F_GETFD) < 0 || ::fcntl(kToPlugin, F_GETFD) < 0) {
        std::fprintf(stderr, "editor program: started without the plug-in's pipes\n");
        return 2;
    }
    ::fcntl(kFromPlugin, F_SETFD, FD_CLOEXEC);
    ::fcntl(kToPlugin, F_SETFD, FD_CLOEXEC);
    // Started by a plug-in, whose host's standard error is not ours to write on.
    if (argc > 0 && argv[0] && *argv[0]) {
        const char* slash = std::strrchr(argv[0], '/');
        logIdent = slash ? slash + 1 : argv[0];
    }
    iplug::SetLogSink(&toSystemLog);
    iplug::SendStandardStreamsToLog();
    g_log_set_writer_func(logGLibMessage, nullptr, nullptr);
    if (!gtk_init_check(&argc, &argv)) {
        sendFrame(Kind::Failed, "no display for the editor");
        return 1;
    }
    if (const char* probe = std::getenv("TARVEN_EDITOR_PROBE")) editor.probeFile = probe;

    editor.window = gtk_plug_new(static_cast<Window>(parent));
    editor.width = width;
    editor.height = height;
    iplug::GtkWebView view({
        [](const std::string& text) { sendFrame(Kind::Message, text); },
        [] { sendFrame(Kind::Loaded, ""); },
        [](const std::string& error) { sendFrame(Kind::Failed, error); },
    });
    editor.view = &view;
    gtk_widget_set_size_request(view.widget(), width, height);
    gtk_container_add(GTK_CONTAINER(editor.window), view.widget());
    g_signal_connect(editor.window, "configure-event", G_CALLBACK(onConfigure), nullptr);
    g_signal_connect(editor.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { quit(); }), nullptr);
    gtk_window_resize(GTK_WINDOW(editor.window), width, height);
    gtk_widget_show_all(editor.window);
    mapInHost(nullptr);
    g_timeout_add(250, mapInHost, nullptr);

    GIOChannel* channel = g_io_channel_unix_new(kFromPlugin);
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onPluginInput, nullptr);
    g_io_channel_unref(channel);
    if (!editor.probeFile.empty()) g_timeout_add(200, probePage, nullptr);

    sendFrame(Kind::WorkArea, std::to_string(workAreaHeight()));
    gtk_main();
    // The widget goes before the web view that owns it.
    if (!editor.quitting) editor.quitting = true;
    gtk_widget_destroy(editor.window);
    editor.view = nullptr;
    return 0;
}
