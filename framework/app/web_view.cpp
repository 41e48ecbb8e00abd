/*
 * Shows a local page in a WebKit view and swaps in a text label when the page cannot be shown.
 * loadFile starts a load, and the signal callbacks then track it in pageLoaded and loadFailed and
 * report through the handlers. Page scripts reach the program by posting to the named channel; the
 * program reaches the page with evaluateScript, or with callAsync when it needs a result. Failures
 * go through showError, which also keeps the text for onFailed.
 */
#include "framework/app/web_view.h"

#include <filesystem>
#include <memory>
#include <utility>

#include <webkit2/webkit2.h>

namespace iplug {

namespace {

// Carries the C++ callback through the C API's data pointer; callAsync makes it and the completion
// callback frees it.
struct AsyncCall {
    std::function<void(bool, const std::string&)> done;
};

// The result is always JSON text: undefined, which JSON cannot express, becomes "null", as does a
// value that cannot be converted.
std::string jsonOf(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value)) return "null";
    gchar* json = jsc_value_to_json(value, 0);
    std::string out = json ? json : "null";
    g_free(json);
    return out;
}

// The value's text exactly as posted, embedded NULs and all.
std::string textOf(JSCValue* value) {
    if (!value) return "";
    // A posted string arrives bare, without quotes, while other values arrive as JSON: an object
    // {a: 1} comes as {"a":1}.
    if (!jsc_value_is_string(value)) return jsonOf(value);
    // Taken as bytes with a length, since a C string would end at the first NUL.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return "";
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return out;
}

} // namespace

// Registers the channel before the view is made with the manager, then puts the view and the label
// into a stack that shows one of them at a time. The signals carry a plain pointer to this object,
// so the destructor has to disconnect them.
GtkWebView::GtkWebView(Handlers h, std::string name) : handlers(std::move(h)), channel(std::move(name)) {
    auto* manager = webkit_user_content_manager_new();
    contentManager = manager;
    // Connected before the channel exists, so no early message is lost.
    g_signal_connect(manager, ("script-message-received::" + channel).c_str(), G_CALLBACK(onScriptMessage),
                     this);
    webkit_user_content_manager_register_script_message_handler(manager, channel.c_str());

    webView = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    // Ours until the destructor, whatever the container does with it.
    g_object_ref_sink(webView);
    WebKitSettings* settings = webkit_web_view_get_settings(webView);
    // The page's ES modules are files beside it.
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    g_signal_connect(webView, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(webView, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(webView, "web-process-terminated", G_CALLBACK(onProcessTerminated), this);

    errorLabel = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(errorLabel), TRUE);
    gtk_label_set_selectable(GTK_LABEL(errorLabel), TRUE);
    gtk_widget_set_margin_start(errorLabel, 24);
    gtk_widget_set_margin_end(errorLabel, 24);

    stack = gtk_stack_new();
    // A new widget's reference is floating; sinking it makes this object an owner, so the stack
    // outlives its removal from a container.
    g_object_ref_sink(stack);
    gtk_stack_add_named(GTK_STACK(stack), GTK_WIDGET(webView), "page");
    gtk_stack_add_named(GTK_STACK(stack), errorLabel, "error");
    gtk_widget_show_all(stack);
    gtk_stack_set_visible_child_name(GTK_STACK(stack), "page");
}

GtkWebView::~GtkWebView() {
    // The callbacks go first, so that nothing emitted during the teardown below calls into a
    // half-destroyed object. The widgets are still valid at that point because this object holds
    // its own references.
    g_signal_handlers_disconnect_by_data(webView, this);
    auto* manager = static_cast<WebKitUserContentManager*>(contentManager);
    g_signal_handlers_disconnect_by_data(manager, this);
    webkit_user_content_manager_unregister_script_message_handler(manager, channel.c_str());
    // Destroying the stack also takes out its children. The label has no reference of its own here
    // and goes with it; the view lives until the unref below.
    gtk_widget_destroy(stack);
    g_object_unref(webView);
    g_object_unref(stack);
    g_object_unref(manager);
}

std::string GtkWebView::fileUri(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return "";
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// True means only that the load has started; onLoaded or onFailed tells the outcome later. When it
// returns false, onFailed has already run inside this call.
bool GtkWebView::loadFile(const std::string& path) {
    pageLoaded = false;
    loadFailed = false;
    std::error_code ec;
    // The error_code form gives false for a path that cannot be examined, where the other form
    // could throw.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        showError("The page is missing: " + (path.empty() ? std::string("no resources folder") : path));
        if (handlers.onFailed) handlers.onFailed(error);
        return false;
    }
    const std::string uri = fileUri(path);
    if (uri.empty()) {
        showError("The page's path cannot be used: " + path);
        if (handlers.onFailed) handlers.onFailed(error);
        return false;
    }
    error.clear();
    // Brings the page back in case an earlier failure left the label showing.
    gtk_stack_set_visible_child_name(GTK_STACK(stack), "page");
    webkit_web_view_load_uri(webView, uri.c_str());
    return true;
}

// No completion callback is given, so the script's result and any exception are dropped. callAsync
// reports both.
void GtkWebView::evaluateScript(const std::string& script) {
    webkit_web_view_evaluate_javascript(webView, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// The body runs as an async function, so it may use await and must return its value. `done` gets
// true with that value as JSON, or false with the error's message, once the call completes.
void GtkWebView::callAsync(const std::string& body, std::function<void(bool, const std::string&)> done) {
    auto* call = new AsyncCall{std::move(done)};
    webkit_web_view_call_async_javascript_function(
        webView, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
            GError* err = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
            if (err) {
                const std::string text = err->message ? err->message : "failed";
                g_error_free(err);
                if (call->done) call->done(false, text);
                return;
            }
            // Converted before the unref, which may free the value. A body that returns nothing
            // gives "null".
            const std::string json = jsonOf(value);
            if (value) g_object_unref(value);
            if (call->done) call->done(true, json);
        },
        call);
}

void GtkWebView::showError(const std::string& text) {
    error = text;
    gtk_label_set_text(GTK_LABEL(errorLabel), text.c_str());
    gtk_stack_set_visible_child_name(GTK_STACK(stack), "error");
}

void GtkWebView::onScriptMessage(void*, void* result, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
    if (self->handlers.onMessage) self->handlers.onMessage(textOf(value));
}

// WebKit reports a load as finished after an error too, so loadFailed, set by onLoadFailed, keeps
// a failed page from being announced as loaded. A new load clears both flags.
void GtkWebView::onLoadChanged(WebKitWebView*, int event, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        self->pageLoaded = false;
        self->loadFailed = false;
    } else if (event == WEBKIT_LOAD_FINISHED && !self->loadFailed) {
        self->pageLoaded = true;
        if (self->handlers.onLoaded) self->handlers.onLoaded();
    }
}

gboolean GtkWebView::onLoadFailed(WebKitWebView*, int, char* uri, GError* err, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // A load replaced by the next one is no failure.
    if (g_error_matches(err, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    self->loadFailed = true;
    self->pageLoaded = false;
    std::string where;
    if (uri) {
        // The message shows a plain path for a file URI; for other schemes the conversion gives
        // null and the URI itself is used.
        gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
        where = file ? file : uri;
        g_free(file);
    }
    self->showError(
        "The page could not be loaded: " + std::string(err && err->message ? err->message : "error") +
        (where.empty() ? "" : " (" + where + ")"));
    if (self->handlers.onFailed) self->handlers.onFailed(self->error);
    return TRUE; // no error page of the engine's own
}

// Scripts cannot run in the page after this, so it counts as not loaded until a new load finishes.
// Nothing here starts one; that is left to the onFailed handler.
void GtkWebView::onProcessTerminated(WebKitWebView*, int, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    self->pageLoaded = false;
    self->showError("The page stopped: its web process ended");
    if (self->handlers.onFailed) self->handlers.onFailed(self->error);
}

} // namespace iplug
