/*
 * Hands what the plug-in asks of its wrapper on to the standalone host taken from the instance
 * info. Without a host the requests fail quietly: the bool calls give false, the work area height
 * is -1 and scripts are dropped. Timers need no host.
 */
#include "framework/app/iplug_app.h"

#include "framework/app/glib_timer.h"

namespace iplug {

IPlugAPP::IPlugAPP(const InstanceInfo& info, const Config& config)
    : IPlugWrapperBase(info, config), host(static_cast<AppHostContext*>(info.hostContext)) {}

bool IPlugAPP::SendMidiMsg(const IMidiMsg& msg) {
    return host && host->SendMidi(msg);
}

std::unique_ptr<Timer> IPlugAPP::CreateTimer(Timer::Callback fn, int periodMs) {
    return std::make_unique<GLibTimer>(std::move(fn), periodMs);
}

int IPlugAPP::GetWorkAreaHeight() {
    return host ? host->WorkAreaHeight() : -1;
}

void IPlugAPP::EvaluateJavaScript(const std::string& script) {
    if (host) host->EvaluateScript(script);
}

bool IPlugAPP::LoadFile(const std::string& path) {
    return host && host->LoadPageFile(path);
}

bool IPlugAPP::ResizeEditorWindow(int width, int height) {
    return host && host->ResizeEditor(width, height);
}

} // namespace iplug
