// The file dialogs and the work area on GTK 3, kept apart from the core so that no plug-in module
// brings GTK 3 into a host that may run GTK 2.
#include "app/services_gtk.h"

#include <algorithm>
#include <string>

#include <gtk/gtk.h>

namespace tarven {
namespace {

// GTK is started on the first call only and the outcome is kept, so a failed start is not tried
// again. gtk_init_check returns false without a display, where gtk_init would end the program.
bool gtkReady() {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    return ready;
}

// The window that has the focus becomes the dialog's parent; null, when none of the program's
// windows is active, opens the dialog without one.
GtkWindow* activeWindow() {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        auto* window = GTK_WINDOW(it->data);
        if (gtk_window_is_active(window)) {
            found = window;
            break;
        }
    }
    // Only the list belongs to us; the windows in it are not referenced by the call.
    g_list_free(windows);
    return found;
}

// GTK matches patterns case-sensitively; the filter should take "PRESET.TRVN" as well.
std::string caseFreePattern(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        // An ASCII letter becomes a two-letter set, so "*.trvn" turns into "*.[tT][rR][vV][nN]";
        // the star, the dot and UTF-8 bytes pass unchanged.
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

std::string runGtkDialog(const DialogRequest& request) {
    if (!gtkReady()) return "";
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (request.kind == DialogRequest::Kind::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    if (request.kind == DialogRequest::Kind::Folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), activeWindow(), action,
        request.acceptLabel.empty() ? nullptr : request.acceptLabel.c_str(), nullptr);
    if (!dialog) return "";
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Only local files have the path that gtk_file_chooser_get_filename returns below.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!request.filterName.empty() && !request.patterns.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filterName.c_str());
        for (const auto& pattern : request.patterns)
            gtk_file_filter_add_pattern(filter, caseFreePattern(pattern).c_str());
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    }
    if (!request.startFolder.empty())
        gtk_file_chooser_set_current_folder(chooser, request.startFolder.c_str());
    if (request.kind == DialogRequest::Kind::Save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, request.proposedName.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    std::string path;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            path = name;
            g_free(name);
        }
    }
    // A native chooser is a plain object and not a widget, so dropping the reference is what frees
    // it.
    g_object_unref(dialog);
    return path;
}

int gtkWorkAreaHeight() {
    if (!gtkReady()) return 0;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return 0;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some displays name no primary monitor; the first one then stands in.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return 0;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.height <= 0) return 0;
    // GDK reports logical pixels; scale factor 2 stands for 192 dpi.
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    // A logical height of 1040 at scale 2 is 2080 device pixels at 192 dpi, which dipHeight turns
    // back into 1040.
    return dipHeight(area.height * scale, 96 * scale);
}

} // namespace

SystemServices gtkSystemServices() {
    // GTK is not started here but by the first dialog or height query.
    return {runGtkDialog, gtkWorkAreaHeight};
}

} // namespace tarven
