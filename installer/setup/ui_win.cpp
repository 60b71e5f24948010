// The installer window on Windows: one pop-up window without caption or
// border, painted entirely by installerUI through GDI.
#include "platform/win32.h"

#include <objbase.h>
#include <shlobj.h>
#include <windowsx.h>

#include "setup/cmdline.h"
#include "setup/gdicanvas.h"
#include "setup/startup.h"
#include "setup/ui.h"

namespace setup {

namespace {

// Messages from WM_APP to 0xBFFF are reserved for applications, so this value cannot collide with
// a system message.
constexpr UINT kUpdateMessage = WM_APP + 1;  // 0x8001
constexpr wchar_t kClassName[] = L"VLInstallerPremiumRuntime";
constexpr DWORD kWindowStyle = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;  // 0x800A0000
constexpr int kIconResource = 1;

// A null item covers a cancelled dialog as well as a failed one, so both reach the caller as an
// error.
core::Result<std::string> browseFolder(HWND owner, const std::string& title) {
    const std::wstring t = platform::win::WidenLossy(title);
    wchar_t display[260] = {};
    BROWSEINFOW bi{};
    bi.hwndOwner = owner;
    bi.pszDisplayName = display;
    bi.lpszTitle = t.c_str();
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;  // 0x41
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&bi);
    if (item == nullptr) return core::Fail(platform::win::LastError("SHBrowseForFolder"));
    // Frees the shell's item on both ways out, including when the path lookup below fails.
    struct FreeItem {
        PIDLIST_ABSOLUTE p;
        ~FreeItem() { CoTaskMemFree(p); }
    } freeItem{item};
    // SHGetPathFromIDListW takes no buffer size and expects room for MAX_PATH (260) characters, so
    // this array must not shrink.
    wchar_t path[260] = {};
    if (!SHGetPathFromIDListW(item, path)) return core::Fail("seçilen klasörün yolu alınamadı");
    return platform::win::NarrowLossy(path);
}

class Win32Window final : public WindowOps {
public:
    void invalidate() override { InvalidateRect(hwnd, nullptr, TRUE); }
    // Leads to WM_DESTROY, whose PostQuitMessage makes loop() end.
    void destroy() override { DestroyWindow(hwnd); }
    void minimize() override { ShowWindow(hwnd, SW_MINIMIZE); }
    // Posting returns at once and works from another thread; the window's own thread picks the
    // message up later and runs drainUpdates there.
    void notify() override { PostMessageW(hwnd, kUpdateMessage, 0, 0); }
    core::Result<std::string> browseFolder(const std::string& title) override {
        return setup::browseFolder(hwnd, title);
    }

    HWND hwnd = nullptr;
    WindowFonts fonts;
    HICON logoIcon = nullptr;
};

// The one window of the process and its state; set before the window exists.
installerUI* g_ui = nullptr;
Win32Window* g_window = nullptr;

// CreateWindowExW already calls this procedure before it returns. Messages that are not consumed
// here go on to DefWindowProcW, as do paint and close while there is no installerUI.
LRESULT CALLBACK installerWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    installerUI* ui = g_ui;
    switch (msg) {
        case WM_DESTROY: PostQuitMessage(0); return 0;
        case WM_PAINT: {
            if (ui == nullptr) break;
            PAINTSTRUCT ps;
            // BeginPaint clears the update region; without it the system would keep sending
            // WM_PAINT.
            HDC dc = BeginPaint(hwnd, &ps);
            GdiCanvas canvas(dc, g_window->fonts, g_window->logoIcon);
            ui->paint(canvas);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_CLOSE:
            if (ui == nullptr) break;
            ui->onClose();
            return 0;
        case WM_LBUTTONDOWN:
            // The window has no caption to drag, so a press in the drag area is passed on as a
            // press on a caption, and the system runs its own move loop. The capture has to be
            // released first for that loop to take the mouse.
            if (installerUI::inDragArea(GET_X_LPARAM(lp), GET_Y_LPARAM(lp))) {
                ReleaseCapture();
                SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
                return 0;
            }
            break;
        case WM_LBUTTONUP:
            if (ui != nullptr && ui->onLeftButtonUp(GET_X_LPARAM(lp), GET_Y_LPARAM(lp))) return 0;
            break;
        case kUpdateMessage:
            if (ui != nullptr) ui->drainUpdates();
            return 0;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// One size of the program's icon: first as the program's own file read as
// an icon file; where the system delivers nothing that way (it does not for
// an executable), the icon group embedded in the program.
HICON loadIcon(const std::wstring& exePath, int size) {
    HANDLE h = LoadImageW(nullptr, exePath.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE);
    if (h == nullptr)
        h = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, size, size, 0);
    return static_cast<HICON>(h);
}

// Icons are optional: if the path does not convert or an icon does not load, the window is still
// shown. The 48 pixel icon is not given to the system but handed to the canvas in WM_PAINT.
void setWindowIcon(installerUI& ui, Win32Window& win) {
    auto path = platform::win::Widen(ui.ctx.exePath);
    if (!path) return;
    if (HICON big = loadIcon(*path, 32)) SendMessageW(win.hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (HICON small = loadIcon(*path, 16))
        SendMessageW(win.hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    win.logoIcon = loadIcon(*path, 48);
}

// Fonts and icons are loaded between creating and showing the window, because the first paint
// already uses them. The result of RegisterClassExW is not looked at here; without a class the
// window creation fails and reports the error.
core::Result<> create(installerUI& ui, Win32Window& win) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = installerWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);

    const std::wstring title = platform::win::WidenLossy(ui.productName() + " Kurulum");
    win.hwnd = CreateWindowExW(0, kClassName, title.c_str(), kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, 920, 620,
                               nullptr, nullptr, instance, nullptr);
    if (win.hwnd == nullptr) {
        // Read before any other call can overwrite the thread's last error.
        const DWORD code = GetLastError();
        return core::Fail(core::Errorf("installer penceresi oluşturulamadı: %w",
                                       core::Error(platform::win::SystemMessage(code),
                                                   std::error_code(static_cast<int>(code), std::system_category()))));
    }
    win.fonts = WindowFonts::Create();
    setWindowIcon(ui, win);
    ShowWindow(win.hwnd, SW_SHOW);
    // Sends WM_PAINT straight to the window procedure, so the window is drawn before the message
    // loop starts.
    UpdateWindow(win.hwnd);
    return {};
}

void loop() {
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; comparing with 0 ends the loop in both
    // cases.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

core::Result<> runInstallerUI(installContext ctx, bool relaunched) {
    // The folder browser's new dialog style needs COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Declared outside the block below so that it outlives ui, which holds a reference to it.
    Win32Window win;
    core::Result<> result;
    {
        installerUI ui(std::move(ctx), win, DefaultInstallSystem(relaunched));
        g_window = &win;
        g_ui = &ui;
        result = create(ui, win);
        if (result) {
            // Started after create has succeeded, so the window that receives the updates already
            // exists.
            if (ui.ctx.autoStart) ui.startInstall();
            loop();
        }
        // Cleared while ui is still alive, so the window procedure cannot reach it during its
        // destruction.
        g_ui = nullptr;
    }  // waits for the install task, which has posted its last update
    g_window = nullptr;
    // A successful CoInitializeEx, S_FALSE included, needs its matching CoUninitialize; a failed
    // one must not get it.
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}

}  // namespace setup
