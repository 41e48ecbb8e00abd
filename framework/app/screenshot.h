#pragma once
// A PNG of a window holding a web view, as the user sees it.
#include <functional>
#include <string>

#include <gtk/gtk.h>

typedef struct _WebKitWebView WebKitWebView;

namespace iplug {

// Draws the window's widgets, with the web view's visible page (which it renders in its own
// process) in its place, and writes the PNG; `done` gets ok or the reason, later, on the main loop.
void SaveWindowPng(GtkWidget* window, WebKitWebView* view, const std::string& path,
                   std::function<void(bool ok, const std::string& error)> done);

// "<folder>/<name> YYYY-MM-DD HH-MM-SS.png" in the user's pictures folder (home when there is none);
// a number is added when that file exists.
std::string ScreenshotPath(const std::string& name);

} // namespace iplug
