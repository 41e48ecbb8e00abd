// Runs one of the system file dialogs on a real screen and plays the user: reports what the dialog
// shows, picks the given path (or cancels), and prints what the completion got.
//   dialog_probe open|save|folder PATH|cancel
// A process of its own, because GTK opens its display once per process.
#include <cstdio>
#include <string>

#include <gtk/gtk.h>

#include "app/services_gtk.h"

namespace {

struct User {
    std::string mode;
    std::string answer;
    GtkWidget* dialog = nullptr;
    bool acted = false;
    int rounds = 0;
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

gboolean play(gpointer data) {
    auto& user = *static_cast<User*>(data);
    if (++user.rounds > 400) { // twenty seconds: give up rather than hang
        if (user.dialog) gtk_dialog_response(GTK_DIALOG(user.dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    }
    if (!user.dialog) {
        user.dialog = openChooser();
        if (!user.dialog) return G_SOURCE_CONTINUE;
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(user.dialog);
        std::printf("title=%s\n", gtk_window_get_title(GTK_WINDOW(user.dialog)));
        std::printf("modal=%d\n", gtk_window_get_modal(GTK_WINDOW(user.dialog)) ? 1 : 0);
        GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
        std::printf("filter=%s\n", filter ? gtk_file_filter_get_name(filter) : "");
        if (filter) {
            for (const char* name : {"a.trvn", "B.TRVN", "c.trvn-backup", "d.bin", "e.txt"})
                std::printf("matches %s=%d\n", name, matches(filter, name) ? 1 : 0);
        }
        if (GtkWidget* accept =
                gtk_dialog_get_widget_for_response(GTK_DIALOG(user.dialog), GTK_RESPONSE_ACCEPT))
            if (GTK_IS_BUTTON(accept)) std::printf("accept=%s\n", gtk_button_get_label(GTK_BUTTON(accept)));
        if (user.mode == "save") {
            if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
                std::printf("proposed=%s\n", name);
                g_free(name);
            }
        }
        std::fflush(stdout);
        return G_SOURCE_CONTINUE;
    }
    if (!user.acted) {
        // The start folder is known once the chooser has settled on it.
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(user.dialog);
        gchar* folder = gtk_file_chooser_get_current_folder(chooser);
        if (!folder && user.rounds < 100) return G_SOURCE_CONTINUE;
        std::printf("folder=%s\n", folder ? folder : "");
        std::fflush(stdout);
        g_free(folder);
        user.acted = true;
        if (user.answer == "cancel") {
            gtk_dialog_response(GTK_DIALOG(user.dialog), GTK_RESPONSE_CANCEL);
            return G_SOURCE_REMOVE;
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
        return G_SOURCE_CONTINUE;
    }
    // The chooser loads folders in the background; answer once it holds the choice.
    if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(user.dialog))) {
        const bool ready = user.mode == "save" || user.answer == chosen;
        g_free(chosen);
        if (ready) {
            gtk_dialog_response(GTK_DIALOG(user.dialog), GTK_RESPONSE_ACCEPT);
            return G_SOURCE_REMOVE;
        }
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!gtk_init_check(nullptr, nullptr)) return 3;
    tarven::registerSystemServices(tarven::gtkSystemServices());
    User user{argv[1], argv[2]};
    g_timeout_add(50, play, &user);
    std::string result = "unset";
    auto done = [&](const std::string& path) { result = path; };
    if (user.mode == "open") tarven::openFileDialog("Open TARVEN backup", {"trvn-backup"}, done);
    if (user.mode == "open-any") tarven::openFileDialog("Open anything", {}, done);
    if (user.mode == "save") tarven::saveFileDialog("Save TARVEN preset", "Lead.trvn", "trvn", done);
    if (user.mode == "folder") tarven::openFolderDialog("Import every TARVEN preset in a folder", done);
    std::printf("result=%s\n", result.c_str());
    return 0;
}
