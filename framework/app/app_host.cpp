/*
 * Runs one plug-in as a desktop program with a GTK window, a web page as its editor, MIDI ports
 * and an audio output. RunStandalone makes an AppHost, whose run() builds the parts in order, sits
 * in the GLib main loop until quit() ends it, then takes them down in order. Messages from the
 * page, MIDI input and audio callbacks flow into the plug-in; the plug-in calls back through the
 * AppHostContext overrides. Devices and window size come from the settings, which are written back
 * after an accepted preferences dialog and at the end of run().
 */
#include "framework/app/app_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "framework/app/app_audio.h"
#include "framework/app/app_settings.h"
#include "framework/app/iplug_app.h"
#include "framework/app/screenshot.h"
#include "framework/app/single_instance.h"
#include "framework/app/test_probe.h"
#include "framework/app/web_view.h"

namespace iplug {

namespace {

// Goes to standard error, which leaves standard output free for the test probe's answers.
void logLine(const std::string& name, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), text.c_str());
}

// Owns the window, devices and plug-in for one run. Members are destroyed in reverse order of
// declaration, so their order matters when run() leaves early or throws; a normal end takes them
// down explicitly.
class AppHost : public AppHostContext {
public:
    explicit AppHost(const AppOptions& o) : options(o) {}

    int run();

    // AppHostContext
    bool SendMidi(const IMidiMsg& msg) override { return midi && midi->send(msg); }
    // Scripts sent before buildWindow() has made the web view, or after run() has dropped it, are
    // discarded without a report.
    void EvaluateScript(const std::string& script) override {
        if (webView) webView->evaluateScript(script);
    }
    bool LoadPageFile(const std::string& path) override { return webView && webView->loadFile(path); }
    bool ResizeEditor(int width, int height) override;
    int WorkAreaHeight() override;

private:
    void log(const std::string& text) { logLine(name, text); }
    void buildWindow(int width, int height);
    void applySizeLimits();
    void openMidi();
    void openAudio();
    void showPreferences();
    void saveScreenshot();
    void saveSettings();
    // Only ends the main loop; the teardown itself follows in run(). Before the loop exists the
    // call has no effect.
    void quit() {
        if (loop) g_main_loop_quit(loop);
    }
    nlohmann::json probeState();

    AppOptions options;
    // Prefix for log lines until run() has a plug-in and takes over its name, so early failures
    // are logged as "standalone".
    std::string name = "standalone";
    // Declared after the plug-in, so their threads stop before it goes on any way out.
    std::unique_ptr<IPlugWrapperBase> plug;
    std::unique_ptr<AppMidi> midi;
    AppAudio audio;
    AppSettings settings;
    std::string settingsPath;
    std::unique_ptr<GtkWebView> webView;
    std::unique_ptr<TestProbe> probe;
    GtkWidget* window = nullptr;
    GtkWidget* menuBar = nullptr;
    GMainLoop* loop = nullptr;
    // True between OnEditorOpen and OnEditorClose. It keeps the two calls paired when a page loads
    // twice, fails, or is still open at the end of run().
    bool editorOpen = false;
    // What the open preferences dialog offers, and its choices by label, for the test probe; null and
    // empty while it is closed.
    nlohmann::json offered;
    // Set only while gtk_dialog_run is active in showPreferences(); the probe's choose handler
    // tests it before touching the widgets in `choices`.
    GtkWidget* preferences = nullptr;
    std::map<std::string, GtkWidget*> choices;
};

// The size is that of the editor, not of the window. With a menu bar 25 pixels high, a request for
// 800 by 600 resizes the window to 800 by 625. False means there is no window to resize.
bool AppHost::ResizeEditor(int width, int height) {
    if (!window) return false;
    // The menu bar sits above the editor; the window grows by its height.
    gtk_window_resize(GTK_WINDOW(window), width, height + gtk_widget_get_allocated_height(menuBar));
    return true;
}

// Looks for a monitor in three steps: the one the window is on, the primary one, then the first in
// the display's list. The first step needs a realized window, and a display may name no primary
// monitor, hence the fallbacks. -1 says that the height is unknown.
int AppHost::WorkAreaHeight() {
    GdkDisplay* display = window ? gtk_widget_get_display(window) : gdk_display_get_default();
    if (!display) return -1;
    GdkMonitor* monitor = nullptr;
    if (window && gtk_widget_get_window(window))
        monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return -1;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return area.height > 0 ? area.height : -1; // logical pixels are 96-dpi pixels
}

// Turns the plug-in's editor limits into window limits by adding the menu bar's natural height. A
// minimum editor height of 300 under a 25-pixel menu gives a window minimum of 325. Limits of zero
// or less count as unset and become 1 or G_MAXSHORT.
void AppHost::applySizeLimits() {
    const Config& c = plug->GetConfig();
    int menu = 0, natural = 0;
    // Asks for the preferred height, not the allocated one, because buildWindow() calls this
    // before the window is shown and nothing has been allocated yet.
    gtk_widget_get_preferred_height(menuBar, &menu, &natural);
    GdkGeometry hints{};
    hints.min_width = c.minWidth > 0 ? c.minWidth : 1;
    hints.min_height = (c.minHeight > 0 ? c.minHeight : 1) + natural;
    hints.max_width = c.maxWidth > 0 ? c.maxWidth : G_MAXSHORT;
    hints.max_height = (c.maxHeight > 0 ? c.maxHeight : G_MAXSHORT) + natural;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// Builds the menu, the web view and the window around them. The size given is the editor's; the
// menu bar's height is added at the end. The plug-in must exist already, as its config supplies
// the title and the limits.
void AppHost::buildWindow(int width, int height) {
    const Config& c = plug->GetConfig();
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), c.pluginName.c_str());
    // Returning TRUE stops GTK from destroying the window itself, so `window` and the web view
    // inside it stay valid until run() has closed the editor and the devices.
    g_signal_connect(window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<AppHost*>(self)->quit();
                         return TRUE; // the host takes it down in its own order
                     }),
                     this);

    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel);
    menuBar = gtk_menu_bar_new();
    GtkWidget* fileItem = gtk_menu_item_new_with_mnemonic("_File");
    GtkWidget* fileMenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(fileItem), fileMenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menuBar), fileItem);
    // A menu line with its shortcut. `run` is a plain function pointer, so the lambdas in the
    // table cannot capture and get the host as an argument.
    struct Entry {
        const char* label;
        guint key;
        GdkModifierType mods;
        void (*run)(AppHost&);
    };
    const Entry entries[] = {
        {"_Preferences…", GDK_KEY_comma, GDK_CONTROL_MASK, [](AppHost& h) { h.showPreferences(); }},
        {"Save _Screenshot", GDK_KEY_S, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
         [](AppHost& h) { h.saveScreenshot(); }},
        {"_Quit", GDK_KEY_q, GDK_CONTROL_MASK, [](AppHost& h) { h.quit(); }},
    };
    for (const Entry& e : entries) {
        // Puts the separator just above Quit, which is recognised by its function and sits at
        // index 2; reordering the table means changing this index too.
        if (e.run == entries[2].run)
            gtk_menu_shell_append(GTK_MENU_SHELL(fileMenu), gtk_separator_menu_item_new());
        GtkWidget* item = gtk_menu_item_new_with_mnemonic(e.label);
        gtk_widget_add_accelerator(item, "activate", accel, e.key, e.mods, GTK_ACCEL_VISIBLE);
        // The function travels with the item as object data, because the signal's one user pointer
        // is already taken by the host. That lets a single handler serve the whole table.
        g_object_set_data(G_OBJECT(item), "run", reinterpret_cast<gpointer>(e.run));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                             auto run =
                                 reinterpret_cast<void (*)(AppHost&)>(g_object_get_data(G_OBJECT(it), "run"));
                             run(*static_cast<AppHost*>(self));
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(fileMenu), item);
    }

    GtkWebView::Handlers handlers;
    // The web view outlives the plug-in during the teardown in run(), so these handlers test
    // `plug` before calling it.
    handlers.onMessage = [this](const std::string& text) {
        if (plug) plug->OnWebMessage(text.c_str());
    };
    // A reload while the editor is open does not call OnEditorOpen again, but the probe still
    // hears of each load. After a failure has cleared editorOpen, the next successful load opens
    // the editor anew.
    handlers.onLoaded = [this] {
        if (!editorOpen && plug) {
            editorOpen = true;
            plug->OnEditorOpen();
        }
        if (probe) probe->event({{"event", "loaded"}});
    };
    handlers.onFailed = [this](const std::string& error) {
        log(error);
        // A page that fails before it ever loaded has no open editor, so OnEditorClose is left
        // out.
        if (editorOpen && plug) {
            editorOpen = false;
            plug->OnEditorClose();
        }
        if (probe) probe->event({{"event", "failed"}, {"error", error}});
    };
    webView = std::make_unique<GtkWebView>(std::move(handlers));
    // Tells the plug-in the size the page really got, whether the user dragged the window or
    // ResizeEditor() asked for it. The web view's allocation excludes the menu bar, so nothing is
    // subtracted.
    g_signal_connect(webView->widget(), "size-allocate",
                     G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer self) {
                         auto& host = *static_cast<AppHost*>(self);
                         if (host.plug) host.plug->SetEditorSizeFromHost(a->width, a->height);
                     }),
                     this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), webView->widget(), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    // The contents are shown before the menu bar is measured, since GTK gives a hidden widget no
    // height. The window itself comes last, when its limits and default size are set.
    gtk_widget_show_all(box);

    applySizeLimits();
    int menu = 0, natural = 0;
    gtk_widget_get_preferred_height(menuBar, &menu, &natural);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height + natural);
    gtk_widget_show(window);
}

// Opens the ports named in the settings and skips empty names, which stand for "None". A port that
// fails to open is logged and the program goes on without it. An empty name does not close a port
// that is open; showPreferences() does that first.
void AppHost::openMidi() {
    std::string error;
    if (!settings.midiInput.empty() && !midi->openInput(
                                           settings.midiInput,
                                           [this](const IMidiMsg& msg) {
                                               // Runs on RtMidi's input thread, not on the GTK
                                               // thread, so the input has to be closed before the
                                               // plug-in is released.
                                               if (plug) plug->ProcessHostMidi(msg);
                                           },
                                           error))
        log(error);
    error.clear();
    if (!settings.midiOutput.empty() && !midi->openOutput(settings.midiOutput, error)) log(error);
}

// A plug-in that reports no output channels still gets a stream with one. The callback passes null
// inputs, as the host only plays audio. It uses `plug` without a test, which holds because run()
// closes the audio before it resets the plug-in.
void AppHost::openAudio() {
    std::string error;
    const int channels = std::max(plug->NOutChannels(), 1);
    const bool ok = audio.open(
        settings.audioDevice, channels,
        [this](double** outputs, int, int frames) { plug->ProcessBuffers(nullptr, outputs, frames); }, error);
    if (!ok) {
        log("no audio output (" + error + "), running without audio");
        return;
    }
    // The device decides the rate and block size, so they are known only after a successful open.
    // Without audio neither call is made.
    plug->SetSampleRate(audio.sampleRate());
    plug->SetBlockSize(audio.blockSize());
}

void AppHost::saveSettings() {
    std::string error;
    if (!SaveSettings(settingsPath, settings, error)) log("settings not saved: " + error);
}

void AppHost::saveScreenshot() {
    const std::string path = ScreenshotPath(plug->GetConfig().pluginName);
    // The path is captured by copy, so the callback can use it after this function has returned.
    // Success and failure are both logged and, with a probe, sent as an event.
    SaveWindowPng(window, webView->view(), path, [this, path](bool ok, const std::string& error) {
        log(ok ? "screenshot saved: " + path : "no screenshot: " + error);
        if (probe) probe->event({{"event", "screenshot"}, {"ok", ok}, {"path", path}, {"error", error}});
    });
}

// One combo box of names: `none` first (stands for ""), then the names, the current choice kept
// even when its device is away.
GtkWidget* deviceCombo(const char* none, std::vector<std::string> names, const std::string& current) {
    GtkWidget* combo = gtk_combo_box_text_new();
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(combo), "", none);
    // A saved device that is absent gets its own row, so pressing OK without touching the box does
    // not lose it. A port whose trailing numbers changed still matches: saved "Keys 24:0" selects
    // a present "Keys 28:0" and adds no row.
    if (!current.empty() && AppMidi::matchPort(names, current) < 0) names.insert(names.begin(), current);
    for (const auto& n : names) gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(combo), n.c_str(), n.c_str());
    const int match = AppMidi::matchPort(names, current);
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(combo),
                                match >= 0 ? names[static_cast<std::size_t>(match)].c_str() : "");
    return combo;
}

// What a combo box offers, as the ids it would store.
nlohmann::json comboIds(GtkWidget* combo) {
    nlohmann::json ids = nlohmann::json::array();
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
    const int column = gtk_combo_box_get_id_column(GTK_COMBO_BOX(combo));
    GtkTreeIter it;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &it); more;
         more = gtk_tree_model_iter_next(model, &it)) {
        gchar* id = nullptr;
        gtk_tree_model_get(model, &it, column, &id, -1);
        // A row without an id is listed as "", the same value that comboChoice() returns when
        // nothing is active.
        ids.push_back(id ? id : "");
        g_free(id);
    }
    return ids;
}

std::string comboChoice(GtkWidget* combo) {
    const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo));
    return id ? id : "";
}

// Shows the dialog, waits for the answer and, on OK, stores the choices and reopens just the
// devices whose choice changed. gtk_dialog_run spins a nested main loop, so probe requests can
// arrive meanwhile and use `offered`, `choices` and `preferences`, which are therefore filled
// before it and cleared right after.
void AppHost::showPreferences() {
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        "Preferences", GTK_WINDOW(window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
        GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    GtkWidget* midiIn = deviceCombo("None", midi->inputPorts(), settings.midiInput);
    GtkWidget* midiOut = deviceCombo("None", midi->outputPorts(), settings.midiOutput);
    GtkWidget* audioOut = deviceCombo("Default", audio.devices(), settings.audioDevice);
    const std::pair<const char*, GtkWidget*> rows[] = {
        {"MIDI input", midiIn}, {"MIDI output", midiOut}, {"Audio output", audioOut}};
    int row = 0;
    for (const auto& [label, combo] : rows) {
        GtkWidget* text = gtk_label_new(label);
        gtk_widget_set_halign(text, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid), text, 0, row, 1, 1);
        gtk_widget_set_hexpand(combo, TRUE);
        // Port names are long; the box should show them whole.
        gtk_widget_set_size_request(combo, 320, -1);
        gtk_grid_attach(GTK_GRID(grid), combo, 1, row, 1, 1);
        ++row;
    }
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
    gtk_widget_show_all(dialog);
    offered = nlohmann::json::object();
    for (const auto& [label, combo] : rows) {
        offered[label] = comboIds(combo);
        choices[label] = combo;
    }
    preferences = dialog;
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    offered = nullptr;
    preferences = nullptr;
    choices.clear();
    // The combo boxes are still alive here, since the dialog is destroyed only at the end; they
    // must be read before that.
    if (response == GTK_RESPONSE_OK) {
        AppSettings chosen = settings;
        chosen.midiInput = comboChoice(midiIn);
        chosen.midiOutput = comboChoice(midiOut);
        chosen.audioDevice = comboChoice(audioOut);
        const bool midiChanged =
            chosen.midiInput != settings.midiInput || chosen.midiOutput != settings.midiOutput;
        const bool audioChanged = chosen.audioDevice != settings.audioDevice;
        // Must come before the reopening below, because openMidi() and openAudio() read their
        // device names from `settings`.
        settings = chosen;
        // Either change reopens both directions. The explicit closes make "None" take effect, as
        // openMidi() passes over an empty name.
        if (midiChanged) {
            midi->closeInput();
            midi->closeOutput();
            openMidi();
        }
        if (audioChanged) {
            audio.close();
            openAudio();
        }
        saveSettings();
    }
    gtk_widget_destroy(dialog);
}

// A snapshot for the probe that can be taken in any phase: parts that do not exist yet give 0,
// false or "". "preferences" is null unless the dialog is open.
nlohmann::json AppHost::probeState() {
    int w = 0, h = 0;
    if (window) gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    return {{"title", window ? gtk_window_get_title(GTK_WINDOW(window)) : ""},
            {"windowWidth", w},
            {"windowHeight", h},
            {"editorWidth", plug ? plug->GetEditorWidth() : 0},
            {"editorHeight", plug ? plug->GetEditorHeight() : 0},
            {"loaded", webView && webView->loaded()},
            {"error", webView ? webView->errorText() : ""},
            {"audio", audio.running()},
            {"preferences", offered}};
}

// The whole life of the program, returning its exit code: 0 after a normal end or when another
// instance took over, 1 when it cannot start. The order of the steps both up and down is part of
// its contract with the plug-in.
int AppHost::run() {
    // The window's class (what desktops match the desktop entry by) is the bundle name.
    if (!options.bundleName.empty()) g_set_prgname(options.bundleName.c_str());
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // One non-empty display variable is enough to go on. Only then is GTK tried, and its check
    // version returns false where gtk_init would end the process.
    if (((!display || !*display) && (!wayland || !*wayland)) || !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "%s\n", kNoDisplayText);
        return 1;
    }

    // Lives until run() returns, and is acquired before the plug-in, settings or devices are
    // touched, so a second start leaves without opening them.
    SingleInstance guard(options.bundleName);
    std::string error;
    switch (guard.acquire(error)) {
    case SingleInstance::Role::Secondary:
        return 0; // the running one came to the front
    case SingleInstance::Role::Unanswered:
        log("another one runs but does not answer (" + error + ")");
        return 1;
    case SingleInstance::Role::Failed:
        log(error + "; running without the single-instance guard");
        break;
    case SingleInstance::Role::Primary:
        if (!error.empty()) log(error);
        break;
    }

    InstanceInfo info;
    info.hostContext = static_cast<AppHostContext*>(this);
    // An unset makePlug and one that returns null end the same way, with exit code 1 below.
    plug = options.makePlug ? options.makePlug(info) : nullptr;
    if (!plug) {
        log("the plug-in could not be made");
        return 1;
    }
    const Config& config = plug->GetConfig();
    name = config.pluginName;
    // Our ports carry the plug-in's name, as its own MIDI links do, so those skip them.
    midi = std::make_unique<AppMidi>(config.pluginName, options.hideMidiPort);

    settingsPath = SettingsPath(options.bundleName);
    AppSettings defaults;
    defaults.width = config.plugWidth;
    defaults.height = config.plugHeight;
    bool rewrite = false;
    settings = LoadSettings(settingsPath, defaults, rewrite, error);
    plug->ConstrainEditorSize(settings.width, settings.height);
    // On a first start the defaults are written without a log line; other reasons for a rewrite
    // are logged. The comparison relies on the exact text that LoadSettings() reports for an
    // absent file.
    if (rewrite) {
        if (error != "no settings file") log(error + ", replaced by the defaults");
        saveSettings();
    }

    const char* p =
        options.testProbeVariable.empty() ? nullptr : std::getenv(options.testProbeVariable.c_str());
    if (p && std::string(p) == "1") {
        TestProbe::Handlers h;
        h.eval = [this](const std::string& body, std::function<void(bool, const std::string&)> done) {
            if (webView) webView->callAsync(body, std::move(done));
        };
        h.state = [this] { return probeState(); };
        // Selects ids by row label in the open dialog and then presses OK for the caller. It stops
        // with false at the first unknown label, non-string value or id that the box does not
        // offer, and the dialog then stays open.
        h.choose = [this](const nlohmann::json& wanted) {
            if (!preferences) return false;
            for (const auto& [label, id] : wanted.items()) {
                const auto combo = choices.find(label);
                if (combo == choices.end() || !id.is_string() ||
                    !gtk_combo_box_set_active_id(GTK_COMBO_BOX(combo->second), id.get<std::string>().c_str()))
                    return false;
            }
            // Ends the nested loop in showPreferences(), which then applies the choices just as
            // after a click.
            gtk_dialog_response(GTK_DIALOG(preferences), GTK_RESPONSE_OK);
            return true;
        };
        probe = std::make_unique<TestProbe>(std::move(h));
    }

    // The window comes first, so that a later start has something to bring forward and the page
    // has a web view to load into. Devices open next and the page loads last.
    buildWindow(settings.width, settings.height);
    guard.listen([this] {
        if (window) gtk_window_present(GTK_WINDOW(window));
    });
    plug->SetHost("Standalone");
    openMidi();
    openAudio();
    plug->LoadPage();

    loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    loop = nullptr;

    // Down in order: the page, then what calls into the plug-in from other threads, then the plug-in
    // itself (its timer first), then what it called into.
    if (editorOpen) {
        editorOpen = false;
        plug->OnEditorClose();
    }
    // The size must be read while the plug-in still exists. This save is the one that keeps a
    // window size the user dragged.
    settings.width = plug->GetEditorWidth();
    settings.height = plug->GetEditorHeight();
    saveSettings();
    // Audio and MIDI input call into the plug-in from their own threads, so both stop before
    // plug.reset(). The MIDI output closes after it, because SendMidi() may still be called while
    // the plug-in shuts down.
    audio.close();
    midi->closeInput();
    plug.reset();
    midi->closeOutput();
    probe.reset();
    webView.reset();
    gtk_widget_destroy(window);
    window = nullptr;
    return 0;
}

} // namespace

// Turns an exception from anywhere in run() into a log line and exit code 1. The host is a local
// of the try block, so its members are already destroyed when the message is printed.
int RunStandalone(int, char**, const AppOptions& options) {
    try {
        AppHost host(options);
        return host.run();
    } catch (const std::exception& e) {
        logLine("standalone", std::string("stopped: ") + e.what());
    } catch (...) {
        logLine("standalone", "stopped");
    }
    return 1;
}

} // namespace iplug
