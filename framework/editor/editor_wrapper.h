#pragma once
// What both plug-in wrappers share of their editor: the editor program beside the module, embedded
// into the host's window through an EditorLink; the page's scripts and file go to it, its messages come
// back to the plug-in, and the plug-in's file dialogs are answered by it. A wrapper watches the link's
// pipe from its host's loop and gives the hooks below; all of it runs under the wrapper's UI lock.
#include <memory>
#include <string>

#include "framework/editor/editor_link.h"
#include "framework/wrapper.h"

namespace iplug {

class IPlugEditorWrapper : public IPlugWrapperBase {
public:
    IPlugEditorWrapper(const InstanceInfo& info, const Config& config);
    ~IPlugEditorWrapper() override;

    // The editor program's name, found beside the module.
    static constexpr const char* kEditorProgram = "tarven-editor";

    // IWebView: while the editor program runs, a script for the page and the page's file go to it.
    void EvaluateJavaScript(const std::string& script) final;
    bool LoadFile(const std::string& path) final;
    // As the editor program reports it; the host's process asks no toolkit.
    int GetWorkAreaHeight() override { return workArea; }

    bool EditorRunning() const { return editorLink && editorLink->running(); }
    int EditorProcessId() const { return editorLink ? editorLink->processId() : -1; }

    // A dialog for the plug-in whose tick, timer or page message runs on this thread, shown by its
    // editor program. Returns at once; `answer` gets the chosen path when the dialog closes, or ""
    // (cancelled) when the program ends first, and at once when there is no editor.
    static void AskEditorOfCurrent(const std::string& requestJson, editor::EditorLink::Answer answer);

protected:
    // Marks the plug-in whose UI work runs on this thread, for the dialogs it asks for.
    class CurrentScope {
    public:
        explicit CurrentScope(IPlugEditorWrapper* plug);
        ~CurrentScope();
        CurrentScope(const CurrentScope&) = delete;
        CurrentScope& operator=(const CurrentScope&) = delete;

    private:
        IPlugEditorWrapper* before;
    };

    static const std::string& EditorProgramPath();
    static bool EditorAvailable();

    // Starts the editor program in the host's window and loads the page; false (and a log line) when
    // it cannot.
    bool StartEditor(unsigned long parentWindow);
    // The page closes and the program ends, within about a second whatever it does.
    void StopEditor();
    // For a wrapper's destructor, once the plug-in's own part is gone: ends the program without
    // telling the plug-in.
    void DropEditor();
    // The program wrote to its pipe: its frames are handled here. False once the link has closed.
    bool ReadEditor();
    // The editor's window takes this size.
    void SendEditorSize(int width, int height);

    // Hooks of the wrapper.
    virtual void EditorLog(const std::string& line, bool error) = 0;
    // Calls ReadEditor whenever fd is readable or fails, from the host's loop; false when it cannot.
    virtual bool WatchEditorFd(int fd) = 0;
    virtual void UnwatchEditorFd() = 0;
    // The program ended by itself or was given up on, after the page closed.
    virtual void OnEditorEnded() {}

private:
    void closePage();

    // Shared, so that a link that ends inside its own callbacks outlives them.
    std::shared_ptr<editor::EditorLink> editorLink;
    bool pageOpen = false;
    int workArea = 900;
};

} // namespace iplug
