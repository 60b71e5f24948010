#include "host/webkit_gtk.h"

#include <cstdlib>

namespace host {

namespace {

// The page's script is small and mostly waits for events: JavaScriptCore's
// interpreter runs it fast enough, and without the JIT compilers the web
// process is about 7 MB smaller. WebKit's processes take their options from the
// environment they inherit, so this is set before main, while no thread of ours
// can be reading the environment. A value set by the user is kept.
const bool kNoJIT = [] {
    setenv("JSC_useJIT", "0", 0);
    return true;
}();

}  // namespace

WebKitWebContext* NewWebContext() {
    (void)kNoJIT;
    // Ephemeral: the window keeps nothing on disk.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    // One page that never navigates: no memory cache or page cache worth keeping.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

WebKitWebView* NewWebView(WebKitWebContext* context, WebKitUserContentManager* content) {
    WebKitWebView* view = content
                              ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                             "user-content-manager", content, nullptr))
                              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // One small page gains nothing from compositing, and its set-up costs the
    // first paint of a newly shown window about 400 ms here.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    return view;
}

}  // namespace host
