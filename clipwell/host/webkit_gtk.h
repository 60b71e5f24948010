// The WebKitGTK set-up of our window, in one place: the program's window and the
// memory benchmark's empty page (bench/window_memory_floor.cpp) both take it, so
// the benchmark's floor is WebKit's cost under exactly our settings.
#pragma once

#include <webkit2/webkit2.h>

namespace host {

// A web context for one small page of our own. Call before anything else of
// WebKit: some of its choices hold for the whole process and are made here.
WebKitWebContext* NewWebContext();

// A web view in that context with our settings (content may be null).
WebKitWebView* NewWebView(WebKitWebContext* context, WebKitUserContentManager* content);

}  // namespace host
