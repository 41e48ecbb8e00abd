#include "framework/app/screenshot.h"

#include <vector>

#include <stb/stb_image_write.h>

namespace iplug {

bool SaveWindowPng(GtkWidget* window, const std::string& path, std::string& error) {
    GdkWindow* gdkWindow = window ? gtk_widget_get_window(window) : nullptr;
    if (!gdkWindow || !gtk_widget_get_mapped(window)) {
        error = "the window is not shown";
        return false;
    }
    const int width = gtk_widget_get_allocated_width(window);
    const int height = gtk_widget_get_allocated_height(window);
    if (width <= 0 || height <= 0) {
        error = "the window has no size";
        return false;
    }
    // Drawn by the widgets themselves, so a window partly off the screen comes out whole.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        error = "the window could not be drawn";
        return false;
    }
    // Cairo keeps premultiplied native-endian ARGB; PNG wants RGBA.
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = row[x];
            const unsigned a = p >> 24;
            auto channel = [a](unsigned v) {
                return static_cast<unsigned char>(a ? (v * 255 + a / 2) / a : 0);
            };
            unsigned char* out = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                        static_cast<std::size_t>(x)) *
                                       4];
            out[0] = channel((p >> 16) & 0xFF);
            out[1] = channel((p >> 8) & 0xFF);
            out[2] = channel(p & 0xFF);
            out[3] = static_cast<unsigned char>(a);
        }
    }
    cairo_surface_destroy(surface);
    if (!stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

std::string ScreenshotPath(const std::string& name) {
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    const std::string folder =
        pictures && g_file_test(pictures, G_FILE_TEST_IS_DIR) ? pictures : g_get_home_dir();
    GDateTime* now = g_date_time_new_now_local();
    gchar* stamp = g_date_time_format(now, "%Y-%m-%d %H-%M-%S");
    g_date_time_unref(now);
    gchar* file = g_strdup_printf("%s %s.png", name.c_str(), stamp);
    gchar* path = g_build_filename(folder.c_str(), file, nullptr);
    std::string out = path;
    g_free(stamp);
    g_free(file);
    g_free(path);
    return out;
}

} // namespace iplug
