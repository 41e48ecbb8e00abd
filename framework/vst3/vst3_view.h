#pragma once
// The host's view of the editor: the editor program embedded into the host's X11 window. The view
// watches the program's pipe from the host's run loop, or from a thread of its own when the host
// offers none.
#include <atomic>
#include <thread>

#include "framework/vst3/vst3_abi.h"

namespace iplug {

class IPlugVST3;

class Vst3View final : public vst3::IPlugView, public vst3::IEventHandler {
public:
    explicit Vst3View(IPlugVST3& plug);
    ~Vst3View();

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 addRef() override;
    vst3::uint32 release() override;

    vst3::tresult isPlatformTypeSupported(vst3::FIDString type) override;
    vst3::tresult attached(void* parent, vst3::FIDString type) override;
    vst3::tresult removed() override;
    vst3::tresult onWheel(float) override { return vst3::kResultFalse; }
    vst3::tresult onKeyDown(vst3::char16, vst3::int16, vst3::int16) override { return vst3::kResultFalse; }
    vst3::tresult onKeyUp(vst3::char16, vst3::int16, vst3::int16) override { return vst3::kResultFalse; }
    vst3::tresult getSize(vst3::ViewRect* size) override;
    vst3::tresult onSize(vst3::ViewRect* newSize) override;
    vst3::tresult onFocus(vst3::TBool) override { return vst3::kResultOk; }
    vst3::tresult setFrame(vst3::IPlugFrame* frame) override;
    vst3::tresult canResize() override;
    vst3::tresult checkSizeConstraint(vst3::ViewRect* rect) override;

    // IEventHandler: the editor program wrote to its pipe.
    void onFDIsSet(vst3::FileDescriptor fd) override;

    // Both under the plug-in's UI lock.
    void Watch(int fd);
    void Unwatch();
    vst3::IPlugFrame* Frame() const { return frame; }

private:
    void watchLoop(int fd);

    IPlugVST3& plug;
    std::atomic<vst3::uint32> refs{1};
    vst3::IPlugFrame* frame = nullptr;
    vst3::IRunLoop* watchedBy = nullptr; // the run loop our handler is registered with
    std::thread watcher;
    std::atomic<bool> stopWatch{false};
    int wake[2] = {-1, -1};
};

} // namespace iplug
