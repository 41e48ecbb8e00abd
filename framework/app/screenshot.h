#pragma once
// A PNG of a window as it is on the screen.
#include <string>

#include <gtk/gtk.h>

namespace iplug {

// False with the reason when the window is not shown or the file cannot be written.
bool SaveWindowPng(GtkWidget* window, const std::string& path, std::string& error);

// "<folder>/<name> YYYY-MM-DD HH-MM-SS.png" in the user's pictures folder (home when there is none).
std::string ScreenshotPath(const std::string& name);

} // namespace iplug
