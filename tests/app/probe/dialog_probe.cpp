// Runs one of the system file dialogs on a real screen and plays the user: reports what the dialog
// shows, picks the given path (or cancels), and prints what the completion got.
//   dialog_probe open|save|folder PATH|cancel
// A process of its own, because GTK opens its display once per process.
#include <cstdio>
#include <string>

#include <gtk/gtk.h>

#include "app/services_gtk.h"

namespace {

// How long the user waits for the dialog before giving up; generous, for a loaded machine.
constexpr gint64 giveUpMicros = 120 * G_USEC_PER_SEC;

struct User {
    std::string mode;
    std::string answer;
    GtkWidget* dialog = nullptr;
    bool reported = false; // the start folder was printed
    bool acted = false;    // the answer was put into the chooser
    bool done = false;
    gint64 startMicros = 0;
};

GtkWidget* openChooser() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
            found = GTK_WIDGET(it->data);
    g_list_free(windows);
    return found;
}

bool matches(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
    info.display_name = name;
    info.filename = name;
    return gtk_file_filter_filter(filter, &info);
}

void respond(User& user, GtkResponseType response) {
    if (user.done) return;
    user.done = true;
    gtk_dialog_response(GTK_DIALOG(user.dialog), response);
}

void describe(User& user) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(user.dialog);
    std::printf("title=%s\n", gtk_window_get_title(GTK_WINDOW(user.dialog)));
    std::printf("modal=%d\n", gtk_window_get_modal(GTK_WINDOW(user.dialog)) ? 1 : 0);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    std::printf("filter=%s\n", filter ? gtk_file_filter_get_name(filter) : "");
    if (filter) {
        for (const char* name : {"a.trvn", "B.TRVN", "c.trvn-backup", "d.bin", "e.txt"})
            std::printf("matches %s=%d\n", name, matches(filter, name) ? 1 : 0);
    }
    if (GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(user.dialog), GTK_RESPONSE_ACCEPT))
        if (GTK_IS_BUTTON(accept)) std::printf("accept=%s\n", gtk_button_get_label(GTK_BUTTON(accept)));
    if (user.mode == "save") {
        if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
            std::printf("proposed=%s\n", name);
            g_free(name);
        }
    }
    std::fflush(stdout);
}

// One step as far as the chooser's state allows; called on its signals, and now and then in case
// one was missed.
void step(User& user) {
    if (user.done || !user.dialog) return;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(user.dialog);
    if (!user.reported) {
        // The start folder is known once the chooser has settled on it.
        gchar* folder = gtk_file_chooser_get_current_folder(chooser);
        if (!folder) return;
        std::printf("folder=%s\n", folder);
        std::fflush(stdout);
        g_free(folder);
        user.reported = true;
    }
    if (!user.acted) {
        user.acted = true;
        if (user.answer == "cancel") {
            respond(user, GTK_RESPONSE_CANCEL);
            return;
        }
        if (user.mode == "save") {
            gchar* dir = g_path_get_dirname(user.answer.c_str());
            gchar* base = g_path_get_basename(user.answer.c_str());
            gtk_file_chooser_set_current_folder(chooser, dir);
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_select_filename(chooser, user.answer.c_str());
        }
    }
    // The chooser loads folders in the background; answer once it holds the choice.
    if (gchar* chosen = gtk_file_chooser_get_filename(chooser)) {
        const bool ready = user.mode == "save" || user.answer == chosen;
        g_free(chosen);
        if (ready) respond(user, GTK_RESPONSE_ACCEPT);
    }
}

void onChooserChanged(GtkFileChooser*, gpointer data) {
    step(*static_cast<User*>(data));
}

gboolean watch(gpointer data) {
    auto& user = *static_cast<User*>(data);
    if (user.done) return G_SOURCE_REMOVE;
    if (g_get_monotonic_time() - user.startMicros > giveUpMicros) {
        // Rather than hang; the test then reports what is missing.
        if (user.dialog) respond(user, GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    }
    if (!user.dialog) {
        user.dialog = openChooser();
        if (!user.dialog) return G_SOURCE_CONTINUE;
        describe(user);
        g_signal_connect(user.dialog, "current-folder-changed", G_CALLBACK(onChooserChanged), &user);
        g_signal_connect(user.dialog, "selection-changed", G_CALLBACK(onChooserChanged), &user);
    }
    step(user);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!gtk_init_check(nullptr, nullptr)) return 3;
    tarven::registerSystemServices(tarven::gtkSystemServices());
    User user{argv[1], argv[2]};
    user.startMicros = g_get_monotonic_time();
    g_timeout_add(50, watch, &user);
    std::string result = "unset";
    auto done = [&](const std::string& path) { result = path; };
    if (user.mode == "open") tarven::openFileDialog("Open TARVEN backup", {"trvn-backup"}, done);
    if (user.mode == "open-any") tarven::openFileDialog("Open anything", {}, done);
    if (user.mode == "save") tarven::saveFileDialog("Save TARVEN preset", "Lead.trvn", "trvn", done);
    if (user.mode == "folder") tarven::openFolderDialog("Import every TARVEN preset in a folder", done);
    std::printf("result=%s\n", result.c_str());
    return 0;
}
