// The window on Linux: a frameless GTK window holding a WebKitGTK web view.
// The page is served from the program through the "clipwell" URI scheme; the
// page talks to us through the script message handler "host", and we answer
// by running window.__clipwellHostReceive(...) in the page.
//
// The window stays hidden until the page has its first view in place (it sets
// data-clipwell-ready on <html> to its theme's background colour once the
// initial state is in), so nothing half filled or blank is ever on screen, and
// the window takes that colour before it appears. A page that never gets there still shows
// after kShowAnywayMs, and at once when loading fails. G_MESSAGES_DEBUG=clipwell
// prints when each start-up step was reached.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "host/assets.h"
#include "host/bridge.h"
#include "host/host.h"
#include "host/webkit_gtk.h"
#include "platform/open.h"

namespace host {

namespace {

constexpr const char* kScheme = "clipwell";
constexpr std::string_view kOrigin = "clipwell://app/";
constexpr int kResizeBorder = 6;  // pixels at each edge that resize the frameless window
constexpr guint kShowAnywayMs = 4000;

// Tells the host (GTK only: other hosts show their window at once) when the page
// has marked itself ready, and the mark's colour. Injected at document start,
// before <html> exists.
constexpr const char* kReadyScript = R"JS((() => {
  const ready = () => document.documentElement && document.documentElement.hasAttribute('data-clipwell-ready');
  const tell = () =>
    window.webkit.messageHandlers.clipwellReady.postMessage(document.documentElement.getAttribute('data-clipwell-ready'));
  if (ready()) { tell(); return; }
  const watch = new MutationObserver(() => {
    if (!ready()) return;
    watch.disconnect();
    tell();
  });
  watch.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-clipwell-ready'] });
})();)JS";

gint64 startedAt = 0;

// How long the process ran before the window's code (the program's loading and
// the application's set-up), from /proc: 10 ms steps.
double msSinceProcessStart() {
    std::ifstream statFile("/proc/self/stat"), uptimeFile("/proc/uptime");
    std::string stat;
    double uptime = 0;
    if (!std::getline(statFile, stat) || !(uptimeFile >> uptime)) return -1;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }  // field 22: start time in clock ticks
    const double started = std::atof(field.c_str()) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return (uptime - started) * 1000.0;
}

// A start-up step, for G_MESSAGES_DEBUG=clipwell.
void mark(const char* step) {
    g_log("clipwell", G_LOG_LEVEL_DEBUG, "%s: %.0f ms", step,
          static_cast<double>(g_get_monotonic_time() - startedAt) / 1000.0);
}

class gtkWindow final : public Window {
public:
    gtkWindow(Options options);
    ~gtkWindow() override;

    core::Result<> Open();
    void Attach(Bridge* bridge) { bridge_ = bridge; }
    static void RunLoop() { gtk_main(); }
    // Brings the window to the front (a later launch asked for it).
    void Raise();

    void Post(std::function<void()> fn) override;
    void SendToPage(const std::string& message) override;
    void SetSize(int width, int height) override;
    void Centre() override;
    void Minimise() override;
    void Close() override;
    bool Confirm(const std::string& question) override;
    void BeginDrag() override;
    void OpenURL(const std::string& url) override;
    void ReadClipboard(std::function<void(core::Result<std::string>)> done) override;
    void PickFolder(const std::string& title, const std::string& start,
                    std::function<void(core::Result<std::string>)> done) override;
    core::Result<> OpenFile(const std::string& path) override { return platform::OpenWithSystem(path); }
    core::Result<> ShowInFolder(const std::string& path) override { return platform::ShowInFileManager(path); }

private:
    static gboolean drain(gpointer p);
    static void serve(WebKitURISchemeRequest* request, gpointer self);
    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p);
    static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer p);
    static gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer p);
    static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static void onDestroy(GtkWidget*, gpointer p);
    static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer p);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer p);
    bool edgeAt(double x, double y, GdkWindowEdge& edge) const;
    void paintBackground(const GdkRGBA& colour);
    void show(const char* why);

    Options options_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    Bridge* bridge_ = nullptr;
    bool closed_ = false;
    bool shown_ = false;
    bool heard_ = false;
    guint showAnyway_ = 0;
    bool resizeCursor_ = false;
    GtkCssProvider* css_ = nullptr;

    // The last primary-button press, for beginDrag.
    int pressButton_ = 0;
    double pressX_ = 0, pressY_ = 0;
    guint32 pressTime_ = 0;

    std::mutex mu_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

gtkWindow::gtkWindow(Options options) : options_(std::move(options)) {}

gtkWindow::~gtkWindow() {
    *alive_ = false;
    if (showAnyway_ != 0) g_source_remove(showAnyway_);
    if (window_ && !closed_) gtk_widget_destroy(window_);
    if (css_) g_object_unref(css_);
    // Closures that never ran die here, off the loop.
    std::lock_guard lock(mu_);
    queue_.clear();
}

void gtkWindow::Post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    if (!scheduled_) {
        scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &gtkWindow::drain, this, nullptr);
    }
}

// Runs posted closures one at a time, in order.
gboolean gtkWindow::drain(gpointer p) {
    auto* self = static_cast<gtkWindow*>(p);
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(self->mu_);
            if (self->queue_.empty()) {
                self->scheduled_ = false;
                return G_SOURCE_REMOVE;
            }
            fn = std::move(self->queue_.front());
            self->queue_.pop_front();
        }
        if (!self->closed_) fn();
    }
}

void gtkWindow::SendToPage(const std::string& message) {
    if (closed_) return;
    // The message is a JSON object, and JSON text with U+2028/U+2029 escaped
    // (our writer does) is a JavaScript expression.
    std::string js = "window.__clipwellHostReceive && window.__clipwellHostReceive(" + message + ");";
    webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void gtkWindow::SetSize(int width, int height) {
    if (closed_) return;
    gtk_window_resize(GTK_WINDOW(window_), std::max(width, options_.MinWidth), std::max(height, options_.MinHeight));
}

void gtkWindow::Centre() {
    if (closed_) return;
    GdkWindow* gw = gtk_widget_get_window(window_);
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor =
        gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

void gtkWindow::Minimise() {
    if (!closed_) gtk_window_iconify(GTK_WINDOW(window_));
}

void gtkWindow::Close() {
    if (closed_) return;
    gtk_widget_destroy(window_);  // onDestroy ends the loop
}

bool gtkWindow::Confirm(const std::string& question) {
    if (closed_) return true;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", question.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options_.Title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Evet", GTK_RESPONSE_YES, "_Hayır", GTK_RESPONSE_NO, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return answer == GTK_RESPONSE_YES;
}

void gtkWindow::Raise() {
    if (closed_) return;
    if (!shown_) show("shown for a later launch");
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
}

void gtkWindow::BeginDrag() {
    if (closed_ || pressButton_ != 1) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), pressButton_, static_cast<int>(pressX_), static_cast<int>(pressY_),
                               pressTime_);
}

void gtkWindow::OpenURL(const std::string& url) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        g_warning("opening %s failed: %s", url.c_str(), err ? err->message : "?");
        g_clear_error(&err);
    }
}

void gtkWindow::ReadClipboard(std::function<void(core::Result<std::string>)> done) {
    auto* box = new std::function<void(core::Result<std::string>)>(std::move(done));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<std::function<void(core::Result<std::string>)>> f(
                static_cast<std::function<void(core::Result<std::string>)>*>(data));
            (*f)(std::string(text ? text : ""));
        },
        box);
}

void gtkWindow::PickFolder(const std::string& title, const std::string& start,
                           std::function<void(core::Result<std::string>)> done) {
    if (closed_) {
        done(core::Fail("the window has closed"));
        return;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_),
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    }
    struct pending {
        std::function<void(core::Result<std::string>)> done;
    };
    auto* p = new pending{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         std::unique_ptr<pending> p(static_cast<pending*>(data));
                         std::string chosen;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                 chosen = name;
                                 g_free(name);
                             }
                         }
                         g_object_unref(d);
                         p->done(chosen);
                     }),
                     p);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Pages come only from the program itself.
void gtkWindow::serve(WebKitURISchemeRequest* request, gpointer) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const Asset* asset = nullptr;
    if (uri.starts_with(kOrigin)) asset = FindAsset(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", std::string(uri).c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    GInputStream* stream =
        g_memory_input_stream_new_from_data(asset->Data.data(), static_cast<gssize>(asset->Data.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->Data.size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->MIME).c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void gtkWindow::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
    auto* self = static_cast<gtkWindow*>(p);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value) || !self->bridge_) return;
    gchar* text = jsc_value_to_string(value);
    if (!self->heard_) mark("first message from the page");
    self->heard_ = true;
    self->bridge_->OnMessage(text);
    g_free(text);
}

// The window shows our page and nothing else: links to the web go to the
// system's browser, every other navigation is refused.
gboolean gtkWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p) {
    auto* self = static_cast<gtkWindow*>(p);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(kOrigin)) {
        // The page itself, but never a reload of it.
        if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (IsExternalURL(uri) && webkit_navigation_action_is_user_gesture(action)) self->OpenURL(uri);
    return TRUE;
}

bool gtkWindow::edgeAt(double x, double y, GdkWindowEdge& edge) const {
    int w = gtk_widget_get_allocated_width(window_), h = gtk_widget_get_allocated_height(window_);
    const bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
    const bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
    if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
    else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
    else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    else if (left) edge = GDK_WINDOW_EDGE_WEST;
    else if (right) edge = GDK_WINDOW_EDGE_EAST;
    else if (top) edge = GDK_WINDOW_EDGE_NORTH;
    else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
    else return false;
    return true;
}

gboolean gtkWindow::onButtonPress(GtkWidget*, GdkEventButton* event, gpointer p) {
    auto* self = static_cast<gtkWindow*>(p);
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    self->pressButton_ = static_cast<int>(event->button);
    self->pressX_ = event->x_root;
    self->pressY_ = event->y_root;
    self->pressTime_ = event->time;
    GdkWindowEdge edge;
    if (event->button == 1 && self->edgeAt(event->x, event->y, edge)) {
        gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), edge, 1, static_cast<int>(event->x_root),
                                     static_cast<int>(event->y_root), event->time);
        return TRUE;
    }
    return FALSE;
}

gboolean gtkWindow::onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer p) {
    auto* self = static_cast<gtkWindow*>(p);
    GdkWindowEdge edge;
    GdkWindow* gw = event->window ? event->window : gtk_widget_get_window(widget);
    if (self->edgeAt(event->x, event->y, edge)) {
        static const char* names[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                      "e-resize",  "sw-resize", "s-resize",  "se-resize"};
        GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), names[edge]);
        gdk_window_set_cursor(gw, cursor);
        if (cursor) g_object_unref(cursor);
        self->resizeCursor_ = true;
        return TRUE;
    }
    if (self->resizeCursor_) {
        gdk_window_set_cursor(gw, nullptr);
        self->resizeCursor_ = false;
    }
    return FALSE;
}

// Reload keys would start the page over under a running download.
gboolean gtkWindow::onKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
    const bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
    if (event->keyval == GDK_KEY_F5 || (ctrl && (event->keyval == GDK_KEY_r || event->keyval == GDK_KEY_R))) {
        return TRUE;
    }
    return FALSE;
}

// The window manager's close goes the page's way: it may ask first.
gboolean gtkWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<gtkWindow*>(p);
    if (!self->bridge_) return FALSE;
    (void)self->bridge_->RequestClose();
    return TRUE;  // RequestClose destroyed the window, or the answer was No
}

void gtkWindow::onDestroy(GtkWidget*, gpointer p) {
    auto* self = static_cast<gtkWindow*>(p);
    self->closed_ = true;
    self->window_ = nullptr;
    gtk_main_quit();
}

// Both the window and the web view: GTK's own light grey must never show around
// or before the page, nor the dark default under a light theme.
void gtkWindow::paintBackground(const GdkRGBA& colour) {
    char rule[96];
    g_snprintf(rule, sizeof rule, "window { background-color: rgb(%d, %d, %d); }",
               static_cast<int>(std::lround(colour.red * 255)), static_cast<int>(std::lround(colour.green * 255)),
               static_cast<int>(std::lround(colour.blue * 255)));
    gtk_css_provider_load_from_data(css_, rule, -1, nullptr);
    const GdkRGBA opaque{colour.red, colour.green, colour.blue, 1.0};
    webkit_web_view_set_background_color(view_, &opaque);
}

void gtkWindow::show(const char* why) {
    if (shown_ || closed_) return;
    shown_ = true;
    if (showAnyway_ != 0) g_source_remove(showAnyway_);
    showAnyway_ = 0;
    gtk_widget_show(window_);
    mark(why);
}

void gtkWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) mark("page committed");
    if (event == WEBKIT_LOAD_FINISHED) mark("page loaded");
}

// A page that cannot load will never mark itself ready: show what there is.
gboolean gtkWindow::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer p) {
    g_warning("loading %s failed: %s", uri, error ? error->message : "?");
    static_cast<gtkWindow*>(p)->show("shown after a failed load");
    return FALSE;
}

core::Result<> gtkWindow::Open() {
    // The window's class (X11's WM_CLASS) and app id (Wayland): the desktop
    // entry's StartupWMClass names it, so the dock puts the window under our
    // icon. GTK's start capitalises the class half, hence the second call after it.
    g_set_prgname("com.velantra.Clipwell");
    if (!gtk_init_check(nullptr, nullptr)) {
        return core::Fail("cannot open a window: no display (DISPLAY or WAYLAND_DISPLAY) is available");
    }
    gdk_set_program_class("com.velantra.Clipwell");
    mark("display open");
    WebKitWebContext* context = NewWebContext();
    webkit_web_context_register_uri_scheme(context, kScheme, &gtkWindow::serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = HostScript("(text) => window.webkit.messageHandlers.host.postMessage(text)");
    WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
    g_signal_connect(content, "script-message-received::host", G_CALLBACK(&gtkWindow::onMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, "host");
    WebKitUserScript* ready = webkit_user_script_new(kReadyScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, ready);
    webkit_user_script_unref(ready);
    g_signal_connect(content, "script-message-received::clipwellReady",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
                         auto* self = static_cast<gtkWindow*>(p);
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         if (jsc_value_is_string(value)) {
                             gchar* text = jsc_value_to_string(value);
                             GdkRGBA colour;
                             if (!self->shown_ && gdk_rgba_parse(&colour, text)) self->paintBackground(colour);
                             g_free(text);
                         }
                         self->show("page ready, window shown");
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, "clipwellReady");

    view_ = NewWebView(context, content);
    g_object_unref(content);
    g_object_unref(context);
    // A see-through window shows whatever lies behind it until the page has
    // painted: alpha 1 of 255 is as good as none, so the colour is opaque.
    const GdkRGBA background{options_.Background.R / 255.0, options_.Background.G / 255.0,
                             options_.Background.B / 255.0, 1.0};
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&gtkWindow::onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&gtkWindow::onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&gtkWindow::onLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                         static_cast<gtkWindow*>(p)->show("shown after the page's process ended");
                     }),
                     this);
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&gtkWindow::onButtonPress), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&gtkWindow::onMotion), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    paintBackground(background);
    gtk_window_set_title(GTK_WINDOW(window_), options_.Title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.Width, options_.Height);
    GdkGeometry hints{};
    hints.min_width = options_.MinWidth;
    hints.min_height = options_.MinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    g_signal_connect(window_, "destroy", G_CALLBACK(&gtkWindow::onDestroy), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&gtkWindow::onDeleteEvent), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&gtkWindow::onKeyPress), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, std::string(kOrigin).c_str());
    mark("page requested");
    // Everything but the window itself: it comes when the page is ready.
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_realize(window_);
    showAnyway_ = g_timeout_add(
        kShowAnywayMs,
        +[](gpointer p) -> gboolean {
            auto* self = static_cast<gtkWindow*>(p);
            self->showAnyway_ = 0;
            self->show("shown without a ready page");
            return G_SOURCE_REMOVE;
        },
        this);
    return {};
}

}  // namespace

core::Result<> Run(appcore::App& app, const Options& options) {
    startedAt = g_get_monotonic_time();
    if (g_getenv("G_MESSAGES_DEBUG") != nullptr) {
        g_log("clipwell", G_LOG_LEVEL_DEBUG,
              "the window's code reached %.0f ms after the process started; the times below count from here",
              msSinceProcessStart());
    }
    gtkWindow window(options);
    if (auto r = window.Open(); !r) return r;
    Bridge bridge(app, window);
    window.Attach(&bridge);
    bridge.Start();
    // The page's first call, asked now: the tools' version queries and the
    // update check run while WebKit starts its processes and loads the page.
    bridge.Prefetch("GetInitialState");
    if (options.instance) {
        options.instance->Serve([&app, &window](const std::vector<std::string>& args) {
            std::string refused = TakeHandoff(app, args);
            window.Post([&window] { window.Raise(); });
            return refused;
        });
    }
    gtkWindow::RunLoop();
    // Later launches wait for this copy's end from here on.
    if (options.instance) options.instance->Stop();
    window.Attach(nullptr);
    // Before the bridge goes: the application's downloads end and it lets go
    // of the bridge.
    bridge.Shutdown();
    return {};
}

}  // namespace host
