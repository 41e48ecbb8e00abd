/*
 * Runs a plug-in's editor program through a shared EditorLink: StartEditor creates the link, hooks
 * its pipe into the host's loop and loads the page, and ReadEditor then turns incoming frames into
 * callbacks. Outgoing scripts, files and sizes are dropped while no program runs. A thread-local
 * pointer names the plug-in at work, so that a static dialog request finds its editor.
 */
#include "framework/editor/editor_wrapper.h"

#include <unistd.h>

namespace iplug {

namespace {

// The plug-in whose UI work runs on this thread.
thread_local IPlugEditorWrapper* currentPlug = nullptr;

// Only its address matters: it lies in this module, which tells programBeside where to look.
void moduleAnchor() {}

} // namespace

// Scopes nest: each keeps the pointer it found and puts it back, so they must end in reverse order
// on the same thread.
IPlugEditorWrapper::CurrentScope::CurrentScope(IPlugEditorWrapper* plug) : before(currentPlug) {
    currentPlug = plug;
}

IPlugEditorWrapper::CurrentScope::~CurrentScope() {
    currentPlug = before;
}

IPlugEditorWrapper::IPlugEditorWrapper(const InstanceInfo& info, const Config& config)
    : IPlugWrapperBase(info, config) {}

IPlugEditorWrapper::~IPlugEditorWrapper() {
    // A wrapper ends its editor in its own destructor, while its hooks still exist; this is the rest.
    editorLink.reset();
}

const std::string& IPlugEditorWrapper::EditorProgramPath() {
    // The module's place does not change while it is loaded: looked up once.
    static const std::string path =
        editor::EditorLink::programBeside(reinterpret_cast<const void*>(&moduleAnchor), kEditorProgram);
    return path;
}

bool IPlugEditorWrapper::EditorAvailable() {
    return ::access(EditorProgramPath().c_str(), X_OK) == 0;
}

void IPlugEditorWrapper::EvaluateJavaScript(const std::string& script) {
    if (EditorRunning()) editorLink->send(editor::Kind::Script, script);
}

bool IPlugEditorWrapper::LoadFile(const std::string& path) {
    if (!EditorRunning()) return false;
    editorLink->send(editor::Kind::LoadFile, path);
    return true;
}

void IPlugEditorWrapper::SendEditorSize(int width, int height) {
    if (EditorRunning()) editorLink->send(editor::Kind::Resize, editor::sizeText(width, height));
}

void IPlugEditorWrapper::AskEditorOfCurrent(const std::string& requestJson,
                                            editor::EditorLink::Answer answer) {
    IPlugEditorWrapper* p = currentPlug;
    if (!p || !p->EditorRunning()) {
        if (answer) answer("");
        return;
    }
    p->editorLink->ask(requestJson, std::move(answer));
}

// The flag drops before the hook runs, so OnEditorClose comes once per open page even if it leads
// back here.
void IPlugEditorWrapper::closePage() {
    if (!pageOpen) return;
    pageOpen = false;
    OnEditorClose();
}

bool IPlugEditorWrapper::StartEditor(unsigned long parentWindow) {
    // A link whose program ended by itself is still held and is cleared away here; UnwatchEditorFd
    // then runs a second time and must bear that.
    if (editorLink) StopEditor();
    editor::EditorLink::Callbacks cb;
    cb.onMessage = [this](const std::string& text) {
        CurrentScope scope(this);
        OnWebMessage(text.c_str());
    };
    cb.onLoaded = [this] {
        CurrentScope scope(this);
        pageOpen = true;
        OnEditorOpen();
    };
    cb.onFailed = [this](const std::string& error) { EditorLog("the editor's page failed: " + error, true); };
    cb.onSize = [this](int w, int h) { SetEditorSizeFromHost(w, h); };
    cb.onWorkArea = [this](int h) { workArea = h; };
    cb.onEnded = [this](const std::string& why) {
        EditorLog("editor program: " + why, false);
        UnwatchEditorFd();
        closePage();
        // The host may open the editor again, which starts a new program.
        OnEditorEnded();
    };
    editorLink = std::make_shared<editor::EditorLink>(std::move(cb));
    std::string error;
    if (!editorLink->start(EditorProgramPath(), parentWindow, GetEditorWidth(), GetEditorHeight(), error)) {
        EditorLog(error, true);
        editorLink.reset();
        return false;
    }
    if (!WatchEditorFd(editorLink->readFd())) {
        EditorLog("the editor program's pipe cannot be watched", true);
        StopEditor();
        return false;
    }
    LoadPage();
    return true;
}

void IPlugEditorWrapper::StopEditor() {
    if (!editorLink) return;
    UnwatchEditorFd();
    closePage();
    // Moved out first, so that a dialog asked for while stop() runs finds no editor and is
    // answered at once.
    const auto link = std::move(editorLink);
    link->stop();
}

void IPlugEditorWrapper::DropEditor() {
    // Cleared by hand, so that OnEditorClose is not called on a plug-in that is already gone.
    pageOpen = false;
    if (!editorLink) return;
    UnwatchEditorFd();
    const auto link = std::move(editorLink);
    link->stop();
}

bool IPlugEditorWrapper::ReadEditor() {
    if (!EditorRunning()) return false;
    // The copy keeps the link alive when a callback stops the editor, and lets the result be read
    // although editorLink may be empty by then.
    const auto link = editorLink;
    CurrentScope scope(this);
    link->onReadable();
    return link->running();
}

} // namespace iplug
