#pragma once
// The window that shows the page: one face, one implementation per platform
// (WebKitGTK on Linux, WebView2 on Windows). main.cpp only wires it to App.

#include <cstdint>
#include <string>

#include "app/app.h"
#include "core/error.h"
#include "host/instance.h"

namespace host {

struct Colour {
    std::uint8_t R = 0, G = 0, B = 0, A = 255;
};

struct Options {
    std::string Title = "Velantra Clipwell";
    int Width = 680;
    int Height = 430;
    int MinWidth = 620;
    int MinHeight = 390;
    // Alpha 1 of 255, as the product asks; hosts that cannot show a see-through
    // window paint it opaque (the page covers it at once anyway).
    Colour Background{8, 13, 24, 1};
    // This copy's claim on the data folder: while the window is open, a later
    // launch's links join the list and the window comes to the front.
    InstanceOwner* instance = nullptr;
};

// Opens the window, serves the embedded page at the origin root, runs the
// application's start-up hook beside the page's loading and returns when the
// application quits. Calls still running then are stopped and waited for.
// Closing the window with downloads running asks first (Bridge::RequestClose).
core::Result<> Run(appcore::App& app, const Options& options);

}  // namespace host
