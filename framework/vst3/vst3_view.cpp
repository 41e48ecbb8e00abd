/*
 * Shows the plug-in's editor in a host's X11 window and passes the host's size, frame and lifetime
 * calls on to the wrapper. Calls that open, close or resize the editor, or read from it, run under
 * the wrapper's recursive UI lock. Watch hands the editor's descriptor to the host's run loop or,
 * failing that, to a thread polling it beside a wake pipe; both routes end in EditorReadable.
 * Unwatch undoes whichever route is active and can be called repeatedly.
 */
#include "framework/vst3/vst3_view.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "framework/vst3/plug_vst3.h"

namespace iplug {

using namespace vst3;

Vst3View::Vst3View(IPlugVST3& p) : plug(p) {}

Vst3View::~Vst3View() {
    std::lock_guard<std::recursive_mutex> lock(plug.UiLock());
    plug.CloseEditorOf(*this);
    Unwatch();
    if (frame) frame->release();
    frame = nullptr;
    plug.ViewGone(this);
}

tresult Vst3View::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (uidEqual(iid, FUnknown::iid) || uidEqual(iid, IPlugView::iid))
        *obj = static_cast<IPlugView*>(this);
    else if (uidEqual(iid, IEventHandler::iid))
        *obj = static_cast<IEventHandler*>(this);
    if (!*obj) return kNoInterface;
    addRef();
    return kResultOk;
}

uint32 Vst3View::addRef() {
    return ++refs;
}

uint32 Vst3View::release() {
    return releaseReference(this, refs);
}

tresult Vst3View::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult Vst3View::attached(void* parent, FIDString type) {
    if (isPlatformTypeSupported(type) != kResultTrue || !parent) return kInvalidArgument;
    try {
        std::lock_guard<std::recursive_mutex> lock(plug.UiLock());
        return plug.OpenEditor(reinterpret_cast<unsigned long>(parent), *this) ? kResultOk : kResultFalse;
    } catch (...) {
        return kInternalError;
    }
}

tresult Vst3View::removed() {
    try {
        std::lock_guard<std::recursive_mutex> lock(plug.UiLock());
        plug.CloseEditorOf(*this);
        Unwatch();
        return kResultOk;
    } catch (...) {
        return kInternalError;
    }
}

tresult Vst3View::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    *size = ViewRect{0, 0, plug.GetEditorWidth(), plug.GetEditorHeight()};
    return kResultOk;
}

tresult Vst3View::onSize(ViewRect* r) {
    if (!r) return kInvalidArgument;
    try {
        std::lock_guard<std::recursive_mutex> lock(plug.UiLock());
        plug.EditorSizeFromHost(r->right - r->left, r->bottom - r->top);
        return kResultOk;
    } catch (...) {
        return kInternalError;
    }
}

tresult Vst3View::checkSizeConstraint(ViewRect* r) {
    if (!r) return kInvalidArgument;
    // Only the size is constrained; the top-left corner stays. For a rectangle 10, 20, 410, 320
    // the size is 400 by 300; if that becomes 500 by 375, right is 510 and bottom 395.
    int w = r->right - r->left, h = r->bottom - r->top;
    plug.ConstrainEditorSize(w, h);
    r->right = r->left + w;
    r->bottom = r->top + h;
    return kResultTrue;
}

tresult Vst3View::canResize() {
    return plug.GetConfig().plugHostResize ? kResultTrue : kResultFalse;
}

tresult Vst3View::setFrame(IPlugFrame* f) {
    std::lock_guard<std::recursive_mutex> lock(plug.UiLock());
    // Taking the new reference first keeps the frame alive when the host sets the same one again.
    if (f) f->addRef();
    if (frame) frame->release();
    frame = f;
    // On Linux the frame offers the host's run loop.
    if (f) plug.OfferRunLoop(f);
    return kResultOk;
}

void Vst3View::onFDIsSet(FileDescriptor) {
    try {
        std::lock_guard<std::recursive_mutex> lock(plug.UiLock());
        plug.EditorReadable();
    } catch (...) {}
}

void Vst3View::Watch(int fd) {
    Unwatch();
    if (fd < 0) return;
    if (IRunLoop* loop = plug.RunLoop()) {
        // A refused registration falls through to the thread.
        if (loop->registerEventHandler(this, fd) == kResultOk) {
            loop->addRef();
            watchedBy = loop;
            return;
        }
    }
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        wake[0] = wake[1] = -1;
        return;
    }
    // An earlier Unwatch leaves this true, which would end the new thread at once.
    stopWatch = false;
    watcher = std::thread(&Vst3View::watchLoop, this, fd);
}

void Vst3View::Unwatch() {
    if (watchedBy) {
        watchedBy->unregisterEventHandler(this);
        watchedBy->release();
        watchedBy = nullptr;
    }
    if (watcher.joinable()) {
        stopWatch = true;
        const char b = 1;
        // The thread polls without a timeout, so the flag alone would not wake it; the byte does.
        [[maybe_unused]] const ssize_t n = ::write(wake[1], &b, 1);
        // EditorReadable runs on the watcher thread, so a close it triggers can arrive here on
        // that thread, which cannot join itself.
        if (watcher.get_id() == std::this_thread::get_id())
            watcher.detach();
        else
            watcher.join();
    }
    for (int& fd : wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void Vst3View::watchLoop(int fd) {
    // A copy, because Unwatch resets the member to -1.
    const int wakeFd = wake[0];
    while (!stopWatch) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (stopWatch || (fds[1].revents & POLLIN)) break;
        // Hang-up and error count as readable too, so that EditorReadable gets to see the end of
        // the link.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // Unwatch may be waiting for this thread while holding the lock: try, and look for the stop.
        auto& lock = plug.UiLock();
        // A blocking lock here would deadlock with an Unwatch that joins while holding it. Each
        // failed try waits up to 1 ms on the wake pipe.
        while (!stopWatch && !lock.try_lock()) {
            pollfd w{wakeFd, POLLIN, 0};
            ::poll(&w, 1, 1);
        }
        if (stopWatch) break;
        const bool open = plug.EditorReadable();
        lock.unlock();
        if (!open) break; // the link closed; its fd is gone
    }
}

} // namespace iplug
