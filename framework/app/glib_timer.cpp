#include "framework/app/glib_timer.h"

#include <utility>

namespace iplug {

namespace {

gboolean fire(gpointer data) {
    auto* fn = static_cast<Timer::Callback*>(data);
    if (*fn) (*fn)();
    return G_SOURCE_CONTINUE;
}

// GLib keeps the callback's data alive while a dispatch runs, so the callback may destroy its own
// timer: the data goes only once the call has returned.
void release(gpointer data) {
    delete static_cast<Timer::Callback*>(data);
}

} // namespace

GLibTimer::GLibTimer(Callback fn, int periodMs) : period(periodMs < 1 ? 1 : periodMs) {
    source = g_timeout_source_new(static_cast<guint>(period));
    g_source_set_callback(source, fire, new Callback(std::move(fn)), release);
    g_source_attach(source, g_main_context_get_thread_default());
}

GLibTimer::~GLibTimer() {
    g_source_destroy(source);
    g_source_unref(source);
}

} // namespace iplug
