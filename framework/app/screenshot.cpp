/*
 * Captures a window with its web page into a PNG and picks names for such files. SaveWindowPng
 * checks the window and asks WebKit for a snapshot, which arrives later; finish then draws the
 * widgets into a Cairo surface and paints the page over them, and writePng converts and stores the
 * pixels. A Shot carries the request across the wait.
 */
#include "framework/app/screenshot.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <stb/stb_image_write.h>
#include <webkit2/webkit2.h>

namespace iplug {

namespace {

// Owns one reference to each widget, so both outlive the wait for the snapshot even if the window
// is closed meanwhile. The references must be taken when it is built, since the destructor drops
// them.
struct Shot {
    GtkWidget* window;
    GtkWidget* view;
    std::string path;
    std::function<void(bool, const std::string&)> done;
    ~Shot() {
        g_object_unref(view);
        g_object_unref(window);
    }
};

bool writePng(cairo_surface_t* surface, const std::string& path) {
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Cairo keeps premultiplied native-endian ARGB; PNG wants straight RGBA.
    std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    unsigned char* out = rgba.data();
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by the stride, which Cairo may make larger than width * 4.
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x, out += 4) {
            const std::uint32_t p = row[x];
            const unsigned a = p >> 24;
            // Undoes the premultiplication with rounding: alpha 128 and stored 64 give (64 * 255 +
            // 64) / 128 = 128. Alpha 0 has no colour to recover and would divide by zero, so it
            // gives 0.
            auto straight = [a](unsigned v) {
                return static_cast<unsigned char>(a ? (v * 255 + a / 2) / a : 0);
            };
            out[0] = straight((p >> 16) & 0xFF);
            out[1] = straight((p >> 8) & 0xFF);
            out[2] = straight(p & 0xFF);
            out[3] = static_cast<unsigned char>(a);
        }
    }
    return stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4) != 0;
}

void finish(Shot& shot, cairo_surface_t* page) {
    const int width = gtk_widget_get_allocated_width(shot.window);
    const int height = gtk_widget_get_allocated_height(shot.window);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // The widgets draw themselves, so a window partly off the screen comes out whole.
    gtk_widget_draw(shot.window, cr);
    // The page goes on after the widgets, at the view's offset inside the window, so it covers
    // whatever the view itself drew there.
    int x = 0, y = 0;
    if (page && gtk_widget_translate_coordinates(shot.view, shot.window, 0, 0, &x, &y)) {
        cairo_set_source_surface(cr, page, x, y);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    // Pending drawing must reach the memory before writePng reads the pixels directly.
    cairo_surface_flush(surface);
    const bool drawn = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    const bool written = drawn && writePng(surface, shot.path);
    cairo_surface_destroy(surface);
    if (shot.done)
        shot.done(written, written ? ""
                           : drawn ? "cannot write " + shot.path
                                   : "the window could not be drawn");
}

} // namespace

void SaveWindowPng(GtkWidget* window, WebKitWebView* view, const std::string& path,
                   std::function<void(bool, const std::string&)> done) {
    // This refusal calls `done` before returning; the other outcomes reach it from the snapshot
    // callback.
    if (!window || !view || !gtk_widget_get_mapped(window) || gtk_widget_get_allocated_width(window) <= 0) {
        if (done) done(false, "the window is not shown");
        return;
    }
    auto* shot =
        new Shot{GTK_WIDGET(g_object_ref(window)), GTK_WIDGET(g_object_ref(view)), path, std::move(done)};
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes the Shot back from the C callback, so it and its widget references go when the
            // callback ends.
            std::unique_ptr<Shot> shot(static_cast<Shot*>(data));
            // Without the page (an error text shows, or its process is gone) the widgets alone.
            cairo_surface_t* page =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            finish(*shot, page);
            if (page) cairo_surface_destroy(page);
        },
        shot);
}

std::string ScreenshotPath(const std::string& name) {
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    const std::string folder =
        pictures && g_file_test(pictures, G_FILE_TEST_IS_DIR) ? pictures : g_get_home_dir();
    GDateTime* now = g_date_time_new_now_local();
    gchar* stamp = g_date_time_format(now, "%Y-%m-%d %H-%M-%S");
    g_date_time_unref(now);
    std::string out;
    // Takes the first free name: the plain one, then the same with 2, 3 and so on before ".png",
    // for shots within the same second.
    for (int n = 1; n < 1000; ++n) {
        gchar* file = n == 1 ? g_strdup_printf("%s %s.png", name.c_str(), stamp)
                             : g_strdup_printf("%s %s %d.png", name.c_str(), stamp, n);
        gchar* path = g_build_filename(folder.c_str(), file, nullptr);
        out = path;
        g_free(file);
        g_free(path);
        if (!g_file_test(out.c_str(), G_FILE_TEST_EXISTS)) break;
    }
    g_free(stamp);
    return out;
}

} // namespace iplug
