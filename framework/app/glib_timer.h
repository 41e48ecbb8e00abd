#pragma once
// A Timer on the GLib main loop of the thread that makes it (the GTK main thread).
#include <glib.h>

#include "framework/timer.h"

namespace iplug {

class GLibTimer : public Timer {
public:
    GLibTimer(Callback fn, int periodMs);
    ~GLibTimer() override;
    GLibTimer(const GLibTimer&) = delete;
    GLibTimer& operator=(const GLibTimer&) = delete;

    int PeriodMs() const override { return period; }

private:
    int period;
    GSource* source = nullptr;
};

} // namespace iplug
