#pragma once
// Per-monitor DPI for the WebView2 host. Windows builds only.

#include "platform/win32.h"

namespace host::win32 {

// DPI functions of Windows 10; Windows 7 and 8 lack them.
struct dpiFunctions {
    UINT(WINAPI* forWindow)(HWND) = nullptr;
    BOOL(WINAPI* adjustForDpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
    BOOL(WINAPI* setContext)(HANDLE) = nullptr;

    dpiFunctions() {
        HMODULE user = GetModuleHandleW(L"user32.dll");
        if (!user) return;
        forWindow =
            reinterpret_cast<decltype(forWindow)>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
        adjustForDpi = reinterpret_cast<decltype(adjustForDpi)>(
            reinterpret_cast<void*>(GetProcAddress(user, "AdjustWindowRectExForDpi")));
        setContext = reinterpret_cast<decltype(setContext)>(
            reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")));
    }
};
inline const dpiFunctions& dpi() {
    static const dpiFunctions f;
    return f;
}

// The window's DPI; the screen's where the window cannot say (before
// Windows 10, or without a window yet).
inline UINT windowDPI(HWND hwnd) {
    if (dpi().forWindow && hwnd) {
        if (UINT d = dpi().forWindow(hwnd)) return d;
    }
    HDC dc = GetDC(nullptr);
    UINT d = dc ? static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSX)) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return d ? d : 96;
}

}  // namespace host::win32
