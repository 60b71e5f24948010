// The window on Windows: a frameless Win32 window holding the system's WebView2
// runtime. The page is served from the program at kOrigin through
// WebResourceRequested; the page talks to us with chrome.webview.postMessage
// (one JSON text per message) and we answer with PostWebMessageAsJson, which a
// listener in the injected script hands to window.__clipwellHostReceive.

#include "platform/win32.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "host/assets.h"
#include "host/bridge.h"
#include "host/host.h"
#include "host/webview2_com.h"
#include "host/webview2_install.h"
#include "host/win32_com.h"
#include "host/win32_dialogs.h"
#include "host/win32_dpi.h"
#include "platform/fs.h"
#include "platform/open.h"

namespace host {

namespace {

using platform::win::Narrow;
using platform::win::NarrowLossy;
using platform::win::Widen;
using platform::win::WidenLossy;
using win32::dpi;
using win32::handler;
using win32::hresultText;
using win32::ref;
using win32::takeString;

// The page's origin. Nothing is ever fetched from this host: every request to
// it is answered from the embedded files.
constexpr std::wstring_view kOrigin = L"https://clipwell.invalid/";
// The same origin in UTF-8, for prefix tests on URIs and message sources; keep it equal to
// kOrigin. The final slash matters: without it a longer host name that merely begins the same way
// would pass the test.
constexpr std::string_view kOriginUTF8 = "https://clipwell.invalid/";
constexpr const wchar_t* kWindowClass = L"VelantraClipwellWindow";
// Carries no data of its own: the closure to run waits in queue_, and the message only wakes the
// window's thread.
constexpr UINT kRunPosted = WM_APP + 1;
// Logical pixels at each edge of the frameless window that resize it. The web
// view is inset by this much so the band belongs to our window and answers
// WM_NCHITTEST; it is painted in the background colour.
constexpr int kResizeBorder = 4;

// Owns the window, the WebView2 objects and a queue of closures to run on the window's thread.
// Start-up is a chain: Open asks for the environment, onEnvironment for the controller,
// onController installs handlers and the script, and the script's completion opens the page. These
// callbacks arrive while messages are being pumped, so RunLoop must follow Open. mu_ lets Post be
// called from another thread; the remaining methods use the window and COM objects without a lock
// and belong on the window's own thread.
class win32Window final : public Window {
public:
    win32Window(const Options& options, std::string userDataFolder, std::string runtimeDLL)
        : options_(options), userData_(std::move(userDataFolder)), dll_(std::move(runtimeDLL)) {}
    ~win32Window() override;

    // Success means only that creation of the environment has begun. Errors in the later steps are
    // kept for Failure().
    core::Result<> Open();
    // The bridge is borrowed. Run passes nullptr before destroying it, and onMessage drops
    // messages while there is none.
    void Attach(Bridge* bridge) { bridge_ = bridge; }
    void RunLoop();
    // Why the window could not show the page, if it could not.
    const std::optional<core::Error>& Failure() const { return failure_; }

    void Post(std::function<void()> fn) override;
    void SendToPage(const std::string& message) override;
    void SetSize(int width, int height) override;
    void Centre() override;
    void Minimise() override;
    void Close() override;
    void BeginDrag() override;
    void OpenURL(const std::string& url) override;
    void ReadClipboard(std::function<void(core::Result<std::string>)> done) override;
    void PickFolder(const std::string& title, const std::string& start,
                    std::function<void(core::Result<std::string>)> done) override;
    core::Result<> OpenFile(const std::string& path) override { return platform::OpenWithSystem(path); }
    core::Result<> ShowInFolder(const std::string& path) override { return platform::ShowInFileManager(path); }

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void runOnePosted();
    void fail(core::Error e);
    // Logical to physical pixels, rounded to the nearest: the 4 pixel border stays 4 at 96 DPI,
    // becomes 5 at 120 and 6 at 144.
    int scale(int logical) const { return MulDiv(logical, static_cast<int>(dpi_), 96); }
    UINT windowDPI() const;
    void layout();

    // These two return S_OK to the runtime even when a step fails; the error travels through
    // fail() instead.
    HRESULT onEnvironment(HRESULT result, wv2::ICoreWebView2Environment* env);
    HRESULT onController(HRESULT result, wv2::ICoreWebView2Controller* controller);
    HRESULT onResource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT onMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT onNavigationStarting(wv2::ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT onNewWindow(wv2::ICoreWebView2NewWindowRequestedEventArgs* args);

    Options options_;
    std::string userData_;
    std::string dll_;
    HWND hwnd_ = nullptr;
    // Paints whatever the web view does not cover. WM_ERASEBKGND uses it, so it must outlive the
    // window.
    HBRUSH background_ = nullptr;
    // Stays 96 while the window is being created, and is measured by Open once there is a window
    // to ask about.
    UINT dpi_ = 96;
    Bridge* bridge_ = nullptr;
    // Set in WM_DESTROY and not cleared again. Calls that come late test it and do nothing; it is
    // atomic because many of those tests are made without mu_.
    std::atomic<bool> closed_{false};
    std::optional<core::Error> failure_;

    // Kept after start-up because onResource needs it to build each response.
    ref<wv2::ICoreWebView2Environment> env_;
    ref<wv2::ICoreWebView2Controller> controller_;
    ref<wv2::ICoreWebView2> view_;
    bool pageLoaded_ = false;  // the one navigation to our page has started

    // Covers queue_ and scheduled_, and the moment in WM_DESTROY when closed_ and hwnd_ change,
    // since Post reads both.
    std::mutex mu_;
    std::deque<std::function<void()>> queue_;
    // True while a kRunPosted message is on its way, so that at most one is outstanding however
    // many closures wait.
    bool scheduled_ = false;
};

win32Window::~win32Window() {
    // Matters when Open fails after creating the window, as RunLoop then never runs. WM_DESTROY is
    // handled inside this call and uses the members, which still exist in the destructor's body.
    // After a normal close hwnd_ is already null.
    if (hwnd_) DestroyWindow(hwnd_);
    if (background_) DeleteObject(background_);
    std::lock_guard lock(mu_);
    queue_.clear();
}

UINT win32Window::windowDPI() const { return win32::windowDPI(hwnd_); }

void win32Window::fail(core::Error e) {
    // The first error wins, because closing the window may cause others that would hide the
    // reason. Close then leads through WM_DESTROY and PostQuitMessage to the end of RunLoop, after
    // which Run returns this error.
    if (!failure_) failure_ = std::move(e);
    Close();
}

// Posted closures run one per message, in order: a modal loop (the folder
// picker) keeps draining them, and input is never starved by a long queue.
void win32Window::Post(std::function<void()> fn) {
    // Testing closed_ and adding the closure happen under one lock, the one WM_DESTROY holds to
    // set closed_ and empty the queue, so no closure can slip in afterwards.
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(fn));
    // If posting fails, or there is no window yet, scheduled_ stays false and the closure waits;
    // the next Post tries again.
    if (!scheduled_ && hwnd_) scheduled_ = PostMessageW(hwnd_, kRunPosted, 0, 0) != 0;
}

void win32Window::runOnePosted() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mu_);
        scheduled_ = false;
        if (queue_.empty()) return;
        // Moved out so that the closure survives if it closes the window itself, which clears the
        // queue.
        fn = std::move(queue_.front());
        queue_.pop_front();
        // The next message is posted before fn runs, so a modal loop inside fn can go on with the
        // queue. With A and B waiting, the first message takes A, posts a second and runs A; the
        // second takes B and posts nothing.
        if (!queue_.empty()) scheduled_ = PostMessageW(hwnd_, kRunPosted, 0, 0) != 0;
    }
    // Runs outside the lock, because fn may call Post and std::mutex cannot be locked twice by one
    // thread.
    if (!closed_) fn();
}

void win32Window::SendToPage(const std::string& message) {
    // Messages sent before the view exists are dropped, not kept for later.
    if (closed_ || !view_) return;
    std::wstring text = WidenLossy(message);
    // The text must be valid JSON: the runtime parses it, and the page's listener receives the
    // resulting value rather than a string.
    view_->lpVtbl->PostWebMessageAsJson(view_.get(), text.c_str());
}

void win32Window::SetSize(int width, int height) {
    if (closed_) return;
    // Limits apply in logical pixels, before scaling. With a MinWidth of 400, a request for 300 at
    // 144 DPI gives 600 physical pixels.
    width = std::max(width, options_.MinWidth);
    height = std::max(height, options_.MinHeight);
    SetWindowPos(hwnd_, nullptr, 0, 0, scale(width), scale(height), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void win32Window::Centre() {
    if (closed_) return;
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    // Asking for the nearest monitor gives a result even when the window lies outside all of them.
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi)) return;
    RECT r;
    GetWindowRect(hwnd_, &r);
    const RECT& work = mi.rcWork;
    int w = r.right - r.left, h = r.bottom - r.top;
    // Centres in the work area, which leaves out the taskbar. An 800 pixel wide window in a work
    // area from 0 to 1920 gets x = 560; on a monitor to the left, from -1920 to 0, adding
    // work.left gives -1360.
    int x = work.left + ((work.right - work.left) - w) / 2;
    int y = work.top + ((work.bottom - work.top) - h) / 2;
    SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void win32Window::Minimise() {
    if (!closed_) ShowWindow(hwnd_, SW_MINIMIZE);
}

void win32Window::Close() {
    if (closed_ || !hwnd_) return;
    // WM_DESTROY is handled before this returns, so view_, controller_ and hwnd_ are already empty
    // afterwards. Code that calls Close or fail must not use them again.
    DestroyWindow(hwnd_);  // WM_DESTROY ends the loop
}

void win32Window::BeginDrag() {
    if (closed_) return;
    // Only while the primary button is down: a late message must not start a
    // drag that no button release will end.
    int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    // The high bit means the button is down now. GetAsyncKeyState reports physical buttons, which
    // is why swapped buttons have to be considered above.
    if (!(GetAsyncKeyState(button) & 0x8000)) return;
    POINT p{};
    GetCursorPos(&p);
    // The system's move loop takes the mouse capture for itself, so any capture held by this
    // thread is given up first. The caption press then starts that loop although no caption is
    // drawn, and SendMessageW returns only when the drag is over.
    ReleaseCapture();
    SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
}

void win32Window::OpenURL(const std::string& url) {
    // Must come before ShellExecuteW, which would open a local file or start a program just as
    // readily as a web address.
    if (!IsExternalURL(url)) return;
    auto wide = Widen(url);
    if (!wide) return;
    ShellExecuteW(hwnd_, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void win32Window::ReadClipboard(std::function<void(core::Result<std::string>)> done) {
    // done is called before this method returns, on the same thread.
    done(win32::readClipboardText(hwnd_));
}

void win32Window::PickFolder(const std::string& title, const std::string& start,
                             std::function<void(core::Result<std::string>)> done) {
    // done gets an answer on this path too, so a caller waiting for the result is not left
    // hanging.
    if (closed_) {
        done(core::Fail("the window has closed"));
        return;
    }
    done(win32::pickFolder(hwnd_, title, start));
}

void win32Window::layout() {
    // Window messages can arrive before the controller exists; onController calls layout again
    // once it does.
    if (!controller_ || !hwnd_) return;
    RECT r;
    GetClientRect(hwnd_, &r);
    // An 800 by 600 client area at 96 DPI leaves the web view 4,4 to 796,596. A maximised window
    // has no resize band, in step with WM_NCHITTEST, so the page fills it.
    if (!IsZoomed(hwnd_)) InflateRect(&r, -scale(kResizeBorder), -scale(kResizeBorder));
    // The inset can turn a tiny rectangle inside out: an empty client area gives left 4 and right
    // -4, which is corrected to a width of zero.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    controller_->lpVtbl->put_Bounds(controller_.get(), r);
}

LRESULT CALLBACK win32Window::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    win32Window* self = nullptr;
    if (msg == WM_NCCREATE) {
        // The pointer is the last argument of CreateWindowExW. hwnd_ has to be set here because
        // handle() needs it for messages sent while CreateWindowExW is still running.
        self = static_cast<win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    // Messages sent ahead of WM_NCCREATE, such as WM_GETMINMAXINFO, find no object yet and get the
    // default treatment.
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
}

LRESULT win32Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case kRunPosted: runOnePosted(); return 0;
        case WM_NCCALCSIZE:
            if (wp) {
                // No frame and no caption: the client area is the whole window,
                // except that a maximised window must not spill off its monitor.
                if (IsZoomed(hwnd_)) {
                    // rgrc[0] comes in as the proposed window rectangle and goes out as the client
                    // rectangle. Left alone, it makes the two equal, which is what removes the
                    // frame.
                    auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
                    MONITORINFO mi{};
                    mi.cbSize = sizeof(mi);
                    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi)) {
                        params->rgrc[0] = mi.rcWork;
                    }
                }
                return 0;
            }
            break;
        case WM_NCHITTEST: {
            // The casts to short keep the sign, since screen coordinates are negative left of or
            // above the primary monitor: 0xFFF6 must become -10, not 65526.
            POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
            RECT r;
            GetWindowRect(hwnd_, &r);
            if (IsZoomed(hwnd_)) return HTCLIENT;
            const int b = scale(kResizeBorder);
            // Right and bottom of a window rectangle are exclusive. For a window from 100 to 900
            // and a band of 4, the left band is 100 to 103 and the right one 896 to 899.
            const bool left = p.x < r.left + b, right = p.x >= r.right - b;
            const bool top = p.y < r.top + b, bottom = p.y >= r.bottom - b;
            // Corners come before edges; otherwise the left or right test would claim them and
            // diagonal resizing would be lost.
            if (top && left) return HTTOPLEFT;
            if (top && right) return HTTOPRIGHT;
            if (bottom && left) return HTBOTTOMLEFT;
            if (bottom && right) return HTBOTTOMRIGHT;
            if (left) return HTLEFT;
            if (right) return HTRIGHT;
            if (top) return HTTOP;
            if (bottom) return HTBOTTOM;
            return HTCLIENT;
        }
        // TRUE also lets a deactivation proceed, where FALSE would refuse it.
        case WM_NCACTIVATE:
            // Keeps the system from painting a frame on (de)activation.
            return TRUE;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            // Holds resizing by the user to the same minimum that SetSize applies, here in
            // physical pixels.
            info->ptMinTrackSize.x = scale(options_.MinWidth);
            info->ptMinTrackSize.y = scale(options_.MinHeight);
            return 0;
        }
        case WM_DPICHANGED: {
            // Must be stored before SetWindowPos, which sends further messages whose handlers
            // scale with dpi_.
            dpi_ = HIWORD(wp) ? HIWORD(wp) : 96;
            const RECT* suggested = reinterpret_cast<RECT*>(lp);
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            // Needed even if the suggested size equals the present one, when no WM_SIZE would come
            // but the band's width has changed.
            layout();
            return 0;
        }
        case WM_SIZE: layout(); return 0;
        case WM_MOVE:
        case WM_MOVING:
            // The runtime cannot see the parent window move by itself; it needs this to place its
            // own pop-ups, such as drop-down lists, correctly.
            if (controller_) controller_->lpVtbl->NotifyParentWindowPositionChanged(controller_.get());
            break;
        case WM_SETFOCUS:
            // Hands the keyboard to the page, as the outer window has no use for it.
            if (controller_) controller_->lpVtbl->MoveFocus(controller_.get(), 0 /* programmatic */);
            return 0;
        case WM_ERASEBKGND: {
            RECT r;
            GetClientRect(hwnd_, &r);
            FillRect(reinterpret_cast<HDC>(wp), &r, background_);
            return 1;
        }
        // The order matters: closed_ is set and the queue emptied first, so that anything called
        // back while the controller closes finds the window already closed. The lock is released
        // before that, so a nested Post returns early rather than blocking.
        case WM_DESTROY: {
            std::lock_guard lock(mu_);
            closed_ = true;
            queue_.clear();
        }
            // The controller is closed explicitly before the references are dropped, while its
            // parent window still exists.
            if (controller_) controller_->lpVtbl->Close(controller_.get());
            view_.reset();
            controller_.reset();
            {
                std::lock_guard lock(mu_);
                hwnd_ = nullptr;
            }
            // Makes GetMessageW return 0, which ends RunLoop.
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

core::Result<> win32Window::Open() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    background_ = CreateSolidBrush(RGB(options_.Background.R, options_.Background.G, options_.Background.B));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &win32Window::windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.hbrBackground = background_;
    wc.lpszClassName = kWindowClass;
    // A class left registered by an earlier window in the same process is accepted and used again.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return core::Fail(platform::win::LastError("RegisterClassEx"));
    }
    auto title = Widen(options_.Title);
    if (!title) return core::Fail(title.error());
    // A pop-up with a sizing frame: no caption or border is drawn
    // (WM_NCCALCSIZE), but the system still resizes, snaps and minimises it.
    const DWORD style = WS_POPUP | WS_THICKFRAME | WS_MINIMIZEBOX | WS_SYSMENU | WS_CLIPCHILDREN;
    // Only the success of the call is tested, because windowProc has already stored the handle in
    // hwnd_. The size is still unscaled here.
    if (!CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, title->c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                         options_.Width, options_.Height, nullptr, nullptr, instance, this)) {
        return core::Fail(platform::win::LastError("CreateWindowEx"));
    }
    // Sizes are logical pixels: scale them for the monitor the window is on.
    dpi_ = windowDPI();
    // The DPI is known only once the window is on a monitor, so the size is corrected now: 1000 by
    // 700 becomes 1500 by 1050 at 144 DPI. SWP_FRAMECHANGED forces a new WM_NCCALCSIZE, and Centre
    // has to follow because it uses the final size.
    SetWindowPos(hwnd_, nullptr, 0, 0, scale(options_.Width), scale(options_.Height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    Centre();
    // Shown before the runtime is loaded, so the user sees the background colour instead of
    // nothing while that takes place.
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);

    // The runtime stays loaded for the life of the process.
    auto dllPath = Widen(dll_);
    if (!dllPath) return core::Fail(dllPath.error());
    // The flag makes Windows look for the library's own dependencies in its folder rather than in
    // the program's; it calls for an absolute path.
    HMODULE runtime = LoadLibraryExW(dllPath->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!runtime) return core::Fail(platform::win::LastError("WebView2 çalışma zamanı yüklenemedi", dll_));
    auto create = reinterpret_cast<wv2::CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(runtime, wv2::kCreateEnvironmentExport)));
    if (!create) {
        return core::Fail(
            core::Errorf("WebView2 çalışma zamanında %s yok: %s", std::string(wv2::kCreateEnvironmentExport), dll_));
    }
    if (auto r = platform::MkdirAll(userData_); !r) return r;
    auto folder = Widen(userData_);
    if (!folder) return core::Fail(folder.error());
    auto* done = handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                         wv2::ICoreWebView2Environment*>::make(wv2::IID_EnvironmentCompletedHandler,
                                                               [this](HRESULT hr, wv2::ICoreWebView2Environment* env) {
                                                                   return onEnvironment(hr, env);
                                                               });
    HRESULT hr = create(true, 0, folder->c_str(), nullptr, done);
    // By COM's rules the runtime holds its own reference for as long as it needs the handler, so
    // ours is released at once, whether or not the call worked. Each handler below is treated the
    // same way.
    done->lpVtbl->Release(done);
    if (FAILED(hr)) return core::Fail("WebView2 ortamı oluşturulamadı: " + hresultText(hr));
    return {};
}

HRESULT win32Window::onEnvironment(HRESULT result, wv2::ICoreWebView2Environment* env) {
    // The user may close the window while the environment is being made; going on would ask for a
    // controller with a null parent.
    if (closed_) return S_OK;
    if (FAILED(result) || !env) {
        // A success code with a null object is reported as E_POINTER, since the text of a success
        // code would explain nothing.
        fail(core::Error("WebView2 ortamı oluşturulamadı: " + hresultText(FAILED(result) ? result : E_POINTER)));
        return S_OK;
    }
    // The argument is only lent for the duration of the callback, so env_ needs a reference of its
    // own.
    env->lpVtbl->AddRef(env);
    env_.reset(env);
    auto* done = handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                         wv2::ICoreWebView2Controller*>::make(wv2::IID_ControllerCompletedHandler,
                                                              [this](HRESULT hr, wv2::ICoreWebView2Controller* c) {
                                                                  return onController(hr, c);
                                                              });
    HRESULT hr = env->lpVtbl->CreateCoreWebView2Controller(env, hwnd_, done);
    done->lpVtbl->Release(done);
    if (FAILED(hr)) fail(core::Error("WebView2 görünümü oluşturulamadı: " + hresultText(hr)));
    return S_OK;
}

HRESULT win32Window::onController(HRESULT result, wv2::ICoreWebView2Controller* controller) {
    if (closed_) return S_OK;
    if (FAILED(result) || !controller) {
        fail(core::Error("WebView2 görünümü oluşturulamadı: " + hresultText(FAILED(result) ? result : E_POINTER)));
        return S_OK;
    }
    // As with the environment, a reference is added for controller_ to keep after the callback
    // returns.
    controller->lpVtbl->AddRef(controller);
    controller_.reset(controller);
    HRESULT hr = controller->lpVtbl->get_CoreWebView2(controller, view_.put());
    if (FAILED(hr) || !view_) {
        fail(core::Error("WebView2 görünümü alınamadı: " + hresultText(FAILED(hr) ? hr : E_POINTER)));
        return S_OK;
    }

    // The runtime takes only fully opaque or fully transparent colours; a
    // see-through window would show the desktop until the page has painted,
    // so the background is the same colour, opaque.
    wv2::ICoreWebView2Controller2* c2 = nullptr;
    // This interface is newer than the basic controller. A runtime without it fails the query, and
    // start-up goes on with the default colour.
    if (SUCCEEDED(controller->lpVtbl->QueryInterface(controller, wv2::IID_ICoreWebView2Controller2,
                                                     reinterpret_cast<void**>(&c2))) &&
        c2) {
        c2->lpVtbl->put_DefaultBackgroundColor(
            c2, wv2::Colour{255, options_.Background.R, options_.Background.G, options_.Background.B});
        c2->lpVtbl->Release(c2);
    }

    ref<wv2::ICoreWebView2Settings> settings;
    // The settings are optional: if they cannot be had, the defaults remain and the page still
    // opens.
    if (SUCCEEDED(view_->lpVtbl->get_Settings(view_.get(), settings.put())) && settings) {
        auto* s = settings.get();
        s->lpVtbl->put_AreDefaultContextMenusEnabled(s, FALSE);
        s->lpVtbl->put_IsZoomControlEnabled(s, FALSE);
        s->lpVtbl->put_AreHostObjectsAllowed(s, FALSE);
#ifdef NDEBUG
        // Builds without NDEBUG keep the developer tools and the status bar.
        s->lpVtbl->put_AreDevToolsEnabled(s, FALSE);
        s->lpVtbl->put_IsStatusBarEnabled(s, FALSE);
#endif
    }

    // Overwritten by each registration. No handler is removed singly, so the values are not needed
    // later.
    wv2::EventRegistrationToken token{};
    auto* view = view_.get();
    auto* resource = handler<wv2::ICoreWebView2WebResourceRequestedEventHandler, wv2::ICoreWebView2*,
                             wv2::ICoreWebView2WebResourceRequestedEventArgs*>::
        make(wv2::IID_WebResourceRequestedEventHandler,
             [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* a) { return onResource(a); });
    hr = view->lpVtbl->add_WebResourceRequested(view, resource, &token);
    resource->lpVtbl->Release(resource);
    // The event is raised only for addresses that match a filter, so the handler alone would see
    // nothing. The asterisk covers every path under the origin.
    std::wstring filter = std::wstring(kOrigin) + L"*";
    if (SUCCEEDED(hr))
        hr = view->lpVtbl->AddWebResourceRequestedFilter(view, filter.c_str(), wv2::kWebResourceContextAll);
    if (FAILED(hr)) {
        fail(core::Error("WebView2 sayfa kaynakları bağlanamadı: " + hresultText(hr)));
        return S_OK;
    }

    auto* message =
        handler<wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::ICoreWebView2*,
                wv2::ICoreWebView2WebMessageReceivedEventArgs*>::make(wv2::IID_WebMessageReceivedEventHandler,
                                                                      [this](
                                                                          wv2::ICoreWebView2*,
                                                                          wv2::ICoreWebView2WebMessageReceivedEventArgs*
                                                                              a) { return onMessage(a); });
    hr = view->lpVtbl->add_WebMessageReceived(view, message, &token);
    message->lpVtbl->Release(message);

    auto* navigation =
        handler<wv2::ICoreWebView2NavigationStartingEventHandler, wv2::ICoreWebView2*,
                wv2::ICoreWebView2NavigationStartingEventArgs*>::make(wv2::IID_NavigationStartingEventHandler,
                                                                      [this](
                                                                          wv2::ICoreWebView2*,
                                                                          wv2::ICoreWebView2NavigationStartingEventArgs*
                                                                              a) { return onNavigationStarting(a); });
    // Each registration is skipped once one has failed, so the first error reaches the single
    // check below, while the handlers are still released.
    if (SUCCEEDED(hr)) hr = view->lpVtbl->add_NavigationStarting(view, navigation, &token);
    navigation->lpVtbl->Release(navigation);

    auto* newWindow =
        handler<wv2::ICoreWebView2NewWindowRequestedEventHandler, wv2::ICoreWebView2*,
                wv2::ICoreWebView2NewWindowRequestedEventArgs*>::make(wv2::IID_NewWindowRequestedEventHandler,
                                                                      [this](
                                                                          wv2::ICoreWebView2*,
                                                                          wv2::ICoreWebView2NewWindowRequestedEventArgs*
                                                                              a) { return onNewWindow(a); });
    if (SUCCEEDED(hr)) hr = view->lpVtbl->add_NewWindowRequested(view, newWindow, &token);
    newWindow->lpVtbl->Release(newWindow);
    if (FAILED(hr)) {
        fail(core::Error("WebView2 olayları bağlanamadı: " + hresultText(hr)));
        return S_OK;
    }

    // The window already has its size, so no WM_SIZE need come to place the new web view.
    layout();
    controller->lpVtbl->put_IsVisible(controller, TRUE);

    // The host object must exist before the page's own scripts run, so the
    // page is opened only once the script is in place.
    std::string script = HostScript("(text) => window.chrome.webview.postMessage(text)") +
                         "window.chrome.webview.addEventListener('message', (e) => "
                         "window.__clipwellHostReceive && window.__clipwellHostReceive(e.data));\n";
    auto* added =
        handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::make(
            wv2::IID_AddScriptCompletedHandler, [this](HRESULT result, LPCWSTR) -> HRESULT {
                // The window may have closed between the request and this callback, leaving no
                // view to navigate.
                if (closed_ || !view_) return S_OK;
                if (FAILED(result)) {
                    fail(core::Error("WebView2 köprü betiği eklenemedi: " + hresultText(result)));
                    return S_OK;
                }
                // Raises NavigationStarting with exactly the origin, the one address that
                // onNavigationStarting lets through, and only the first time.
                HRESULT hr = view_->lpVtbl->Navigate(view_.get(), std::wstring(kOrigin).c_str());
                if (FAILED(hr)) fail(core::Error("sayfa açılamadı: " + hresultText(hr)));
                return S_OK;
            });
    hr = view->lpVtbl->AddScriptToExecuteOnDocumentCreated(view, WidenLossy(script).c_str(), added);
    added->lpVtbl->Release(added);
    if (FAILED(hr)) fail(core::Error("WebView2 köprü betiği eklenemedi: " + hresultText(hr)));
    return S_OK;
}

// Serves the embedded page; anything else under our origin is 404.
HRESULT win32Window::onResource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!env_) return S_OK;
    ref<wv2::ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->lpVtbl->get_Request(args, request.put())) || !request) return S_OK;
    LPWSTR rawURI = nullptr;
    request->lpVtbl->get_Uri(request.get(), &rawURI);
    std::string uri = takeString(rawURI);
    const Asset* asset = nullptr;
    // The length is tested first, then the prefix is compared without regard to case, because
    // scheme and host names are case-insensitive.
    if (uri.size() >= kOriginUTF8.size() &&
        CompareStringOrdinal(WidenLossy(uri.substr(0, kOriginUTF8.size())).c_str(), -1, std::wstring(kOrigin).c_str(),
                             -1, TRUE) == CSTR_EQUAL) {
        // Starting one character early keeps the origin's final slash: the origin followed by
        // app.js is looked up as /app.js, and the bare origin as /.
        asset = FindAsset(uri.substr(kOriginUTF8.size() - 1));
    }
    // Stays null for a 404, which is then sent without a body.
    IStream* stream = nullptr;
    int status = 404;
    std::wstring reason = L"Not Found";
    std::wstring headers = L"Content-Type: text/plain; charset=utf-8";
    if (asset) {
        stream =
            SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->Data.data()), static_cast<UINT>(asset->Data.size()));
        if (!stream) return E_OUTOFMEMORY;
        status = 200;
        reason = L"OK";
        // no-store keeps the runtime from holding on to embedded files, which could otherwise
        // outlast an update of the program.
        headers = L"Content-Type: " + WidenLossy(asset->MIME) + L"\r\nCache-Control: no-store";
    }
    ref<wv2::ICoreWebView2WebResourceResponse> response;
    HRESULT hr = env_->lpVtbl->CreateWebResourceResponse(env_.get(), stream, status, reason.c_str(), headers.c_str(),
                                                         response.put());
    // The response keeps its own reference to the stream, so ours is released before the result is
    // even checked.
    if (stream) stream->Release();
    if (FAILED(hr)) return hr;
    return args->lpVtbl->put_Response(args, response.get());
}

HRESULT win32Window::onMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR rawSource = nullptr;
    args->lpVtbl->get_Source(args, &rawSource);
    // Only our own page may call the application.
    if (!takeString(rawSource).starts_with(kOriginUTF8)) return S_OK;
    LPWSTR raw = nullptr;
    // Fails when the page posted something other than a string; such messages are ignored.
    if (FAILED(args->lpVtbl->TryGetWebMessageAsString(args, &raw)) || !raw) return S_OK;
    std::string text = takeString(raw);
    // bridge_ is null once Run has detached it after the loop.
    if (bridge_ && !closed_) bridge_->OnMessage(text);
    return S_OK;
}

// The window shows our page once and nothing else: web addresses go to the
// system's browser, everything else (a reload of the page included) is refused.
HRESULT win32Window::onNavigationStarting(wv2::ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR raw = nullptr;
    args->lpVtbl->get_Uri(args, &raw);
    std::string uri = takeString(raw);
    // The whole address must match, not just its beginning. A reload brings the same address, but
    // pageLoaded_ is set by then and it is cancelled below.
    if (!pageLoaded_ && uri == kOriginUTF8) {
        pageLoaded_ = true;
        return S_OK;
    }
    args->lpVtbl->put_Cancel(args, TRUE);
    BOOL user = FALSE;
    args->lpVtbl->get_IsUserInitiated(args, &user);
    // Only a navigation the user began may open the browser, so a script cannot do so unprompted.
    // Our own origin is excluded because it leads nowhere outside this window.
    if (user && IsExternalURL(uri) && !uri.starts_with(kOriginUTF8)) OpenURL(uri);
    return S_OK;
}

// Links that ask for a new window and calls of window.open arrive here. They follow the rule of
// onNavigationStarting, without its exception for the first page.
HRESULT win32Window::onNewWindow(wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->lpVtbl->put_Handled(args, TRUE);  // no window of the runtime's own
    LPWSTR raw = nullptr;
    args->lpVtbl->get_Uri(args, &raw);
    std::string uri = takeString(raw);
    BOOL user = FALSE;
    args->lpVtbl->get_IsUserInitiated(args, &user);
    if (user && IsExternalURL(uri) && !uri.starts_with(kOriginUTF8)) OpenURL(uri);
    return S_OK;
}

void win32Window::RunLoop() {
    MSG msg;
    // The null window handle takes messages for all windows of this thread, which the runtime's
    // callbacks depend on. GetMessageW returns 0 for WM_QUIT and -1 on error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

core::Result<> Run(appcore::App& app, const Options& options) {
    // Normally the manifest has done this already.
    if (dpi().setContext) dpi().setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    // Comes before any window is made, so a missing runtime is reported to the caller without one
    // appearing.
    auto runtime = webview2::EnsureRuntime();
    if (!runtime) return core::Fail(runtime.error());

    // WebView2 must be used from a single-threaded apartment whose thread pumps messages, which
    // RunLoop does.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(hr)) return core::Fail("COM başlatılamadı: " + hresultText(hr));
    // Declared ahead of the window so that it is destroyed after it, on early returns too:
    // CoUninitialize must not run while the window still holds COM references.
    struct comScope {
        ~comScope() { CoUninitialize(); }
    } com;

    core::Result<> result;
    {
        win32Window window(options, platform::JoinPath({app.Paths().DataDir, "WebView2"}), runtime->DLL);
        // On failure the window's destructor takes down whatever Open had already created.
        if (auto r = window.Open(); !r) return r;
        // Declared after the window it refers to, so it is destroyed first.
        Bridge bridge(app, window);
        // Done before the loop starts, so the bridge is in place when the page's messages are
        // dispatched.
        window.Attach(&bridge);
        bridge.Start();
        window.RunLoop();
        // From here on, messages from the page are dropped instead of reaching a bridge that is
        // shutting down.
        window.Attach(nullptr);
        // Before the bridge goes: the application's downloads end and it
        // lets go of the bridge.
        bridge.Shutdown();
        // Picks up errors from the steps that ran after Open had returned. When the user simply
        // closes the window there is none, and the result stays a success.
        if (window.Failure()) result = core::Fail(*window.Failure());
    }
    return result;
}

}  // namespace host
