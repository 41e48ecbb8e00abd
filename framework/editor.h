#pragma once
// The editor side of a plug-in: its size and limits, the pushes of values and messages into the
// page (IEditorDelegate), the web view that shows the page (IWebView), and the two joined as the
// framework's web-view editor (WebViewEditorDelegate).
#include <cstdint>
#include <functional>
#include <string>

#include "framework/config.h"
#include "framework/midi.h"

namespace iplug {

class IPlugAPIBase;

class IEditorDelegate {
public:
    explicit IEditorDelegate(const Config& config);
    virtual ~IEditorDelegate() = default;

    // The wrapper calls these once the editor's page has loaded, and when the editor goes away.
    virtual void OnEditorOpen() {}
    virtual void OnEditorClose() {}

    // Pushes into the editor: a control's value, a message for a control, an arbitrary message, a MIDI
    // message, a parameter's value. Nothing here; the web-view editor sends them as scripts.
    virtual void SendControlValueFromDelegate(int ctrlTag, double normalized);
    virtual void SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* data);
    virtual void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data);
    virtual void SendMidiMsgFromDelegate(const IMidiMsg& msg);
    virtual void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized);

    int GetEditorWidth() const { return editorWidth; }
    int GetEditorHeight() const { return editorHeight; }
    // Clamps a size to the configured limits.
    void ConstrainEditorSize(int& width, int& height) const;
    // The plug-in asks for a new editor size: clamped, then handed to the wrapper. False when the
    // wrapper could not resize; the size kept is then the old one.
    bool EditorResize(int width, int height);
    // For wrappers: the host or the window manager resized the editor; clamped and recorded.
    void SetEditorSizeFromHost(int width, int height);

protected:
    // Hook: resize the editor's window (or ask the host to); false when it cannot.
    virtual bool ResizeEditorWindow(int width, int height) = 0;

private:
    int minWidth, maxWidth, minHeight, maxHeight;
    int editorWidth, editorHeight;
};

class IWebView {
public:
    virtual ~IWebView() = default;

    // Hook: runs a script in the page, with no completion. UI thread.
    virtual void EvaluateJavaScript(const std::string& script) = 0;
    // Hook: loads a local file (an absolute path) into the web view; false when it cannot.
    virtual bool LoadFile(const std::string& path) = 0;
    // A text the page posted. The framework's own handler takes its messages (parameter gestures,
    // arbitrary and MIDI messages from the page) and returns true for them; any other text is ignored.
    virtual bool OnWebMessage(const char* text) = 0;

    // The function that fills a new web view (usually a LoadFile call).
    void SetPageLoader(std::function<void()> loader) { pageLoader = std::move(loader); }
    // For wrappers, once the editor's web view exists.
    void LoadPage() {
        if (pageLoader) pageLoader();
    }

private:
    std::function<void()> pageLoader;
};

class WebViewEditorDelegate : public IEditorDelegate, public IWebView {
public:
    WebViewEditorDelegate(IPlugAPIBase& plug, const Config& config);

    // Pushes every parameter's value into the page.
    void OnEditorOpen() override;

    // Each is a call of a page function of the same name, when the page defines it: SCVFD(tag,
    // value), SCMFD(tag, msgTag, size, base64), SAMFD(msgTag, size, base64), SMMFD(status, data1,
    // data2), SPVFD(index, normalized).
    void SendControlValueFromDelegate(int ctrlTag, double normalized) override;
    void SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* data) override;
    void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data) override;
    void SendMidiMsgFromDelegate(const IMidiMsg& msg) override;
    void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) override;

    // The framework's messages are JSON objects whose "msg" is one of: "BPCFUI" {"paramIdx"} begins a
    // parameter gesture, "SPVFUI" {"paramIdx", "value" normalized} sets the value, "EPCFUI"
    // {"paramIdx"} ends it; "SAMFUI" {"msgTag", "ctrlTag", "data" base64} goes to OnMessage; "SMMFUI"
    // {"statusByte", "dataByte1", "dataByte2"} goes to OnMidiMsgUI.
    bool OnWebMessage(const char* text) override;

    // A message from the page for the plug-in; true when it was taken.
    virtual bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* data);
    // A MIDI message played on the page.
    virtual void OnMidiMsgUI(const IMidiMsg& msg);

private:
    IPlugAPIBase& plug;
};

// Standard base64, as the page's messages carry binary data.
std::string Base64Encode(const void* data, int size);
// False for a text that is not base64.
bool Base64Decode(const std::string& text, std::string& out);

} // namespace iplug
