#pragma once
// A WebKitGTK web view as one GTK widget, with what a web-view editor needs of it: a page loaded from a
// local file, the page's message channel (window.webkit.messageHandlers.<channel>), script evaluation,
// and a short error text in place of the page when it cannot be shown. The widget goes into any
// container: the standalone's window, or a GtkPlug embedded into a host's window.
#include <functional>
#include <string>

#include <gtk/gtk.h>

typedef struct _WebKitWebView WebKitWebView;

namespace iplug {

// The name of the page's message channel unless the owner names another.
inline constexpr const char* kMessageChannel = "tarven";

class GtkWebView {
public:
    struct Handlers {
        // A text the page posted (UTF-8, as posted; anything but a string arrives as its JSON).
        std::function<void(const std::string& text)> onMessage;
        // The page has loaded.
        std::function<void()> onLoaded;
        // The page could not be loaded, or its web process ended; the error text is shown.
        std::function<void(const std::string& error)> onFailed;
    };

    explicit GtkWebView(Handlers handlers, std::string channel = kMessageChannel);
    ~GtkWebView();
    GtkWebView(const GtkWebView&) = delete;
    GtkWebView& operator=(const GtkWebView&) = delete;

    // The widget to put into a container; it stays ours (the container only borrows it).
    GtkWidget* widget() const { return stack; }
    WebKitWebView* view() const { return webView; }

    // Loads a local file through a file URI (percent-encoded). False, with the error shown, when the
    // file is missing; a load that fails later is reported through onFailed.
    bool loadFile(const std::string& path);
    // Runs a script in the page, with no completion.
    void evaluateScript(const std::string& script);
    // Runs the body of an async function in the page and hands over its result as JSON ("null" for
    // undefined); ok false with the error's text when it threw.
    void callAsync(const std::string& body, std::function<void(bool ok, const std::string& result)> done);

    // Shows the text in place of the page.
    void showError(const std::string& text);
    const std::string& errorText() const { return error; }
    bool loaded() const { return pageLoaded; }

    // The file URI of an absolute or relative path; "" when it cannot be made.
    static std::string fileUri(const std::string& path);

private:
    static void onScriptMessage(void* manager, void* result, gpointer self);
    static void onLoadChanged(WebKitWebView* view, int event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView* view, int event, char* uri, GError* error, gpointer self);
    static void onProcessTerminated(WebKitWebView* view, int reason, gpointer self);

    Handlers handlers;
    std::string channel;
    GtkWidget* stack = nullptr;
    GtkWidget* errorLabel = nullptr;
    WebKitWebView* webView = nullptr;
    void* contentManager = nullptr;
    std::string error;
    bool pageLoaded = false;
    bool loadFailed = false;
};

} // namespace iplug
