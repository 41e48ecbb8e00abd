// The baseline of the standalone's benchmark: a bare GTK window with a WebKitGTK view showing the same
// page, and a 5 ms GLib timer that does nothing. Prints {"event":"loaded"} when the page's load event came.
#include <cstdio>
#include <string>

#include <gtk/gtk.h>

#include "framework/app/glib_timer.h"
#include "framework/app/web_view.h"

int main(int argc, char** argv) {
    if (argc < 2 || !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "usage: bare_window PAGE (with a display)\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1340, 925);
    iplug::GtkWebView::Handlers handlers;
    handlers.onLoaded = [] {
        std::printf("{\"event\":\"loaded\"}\n");
        std::fflush(stdout);
    };
    iplug::GtkWebView view(std::move(handlers));
    gtk_container_add(GTK_CONTAINER(window), view.widget());
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    iplug::GLibTimer timer([] {}, 5);
    view.loadFile(argv[1]);
    gtk_main();
    return 0;
}
