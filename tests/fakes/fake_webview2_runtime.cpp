// A stand-in for the WebView2 runtime's loader DLL (EmbeddedBrowserWebView.dll),
// for testing the Windows window under Wine, where there is no real runtime.
//
// It exports the loader entry, implements the interfaces the window calls and
// then plays the page: it fetches the page's files through the window's
// resource handler and compares them with the built page, sends the messages
// the page's host script sends, and watches what comes back. Every check
// writes one line to the report file ("ok ..." or "FAIL ..."); "end" closes it.
//
// Its vtables are built from the slot numbers of the runtime's interfaces,
// written out here on purpose rather than taken from the window's own
// declarations, so that a slot the window gets wrong calls the wrong method
// here and a check fails. A slot nobody should call reports itself.
//
// Environment: CLIPWELL_FAKE_WEBVIEW2_REPORT (report file),
// CLIPWELL_FAKE_WEBVIEW2_PAGE (the built page's folder),
// CLIPWELL_FAKE_WEBVIEW2_DOWNLOADS (an existing download folder).

#include <windows.h>

#include <objidl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------- report

std::string g_reportPath;
// Raised by check for each failed check. It chooses between the plain and the "with failures"
// wording of the report's closing lines.
int g_failures = 0;

// Opens, appends and closes for each line, so what was written survives if the process dies later.
// Binary mode keeps "\n" as one byte. If the file cannot be opened the line is dropped without a
// word, so g_reportPath has to be set before the first call.
void line(const std::string& text) {
    if (FILE* f = std::fopen(g_reportPath.c_str(), "ab")) {
        std::fprintf(f, "%s\n", text.c_str());
        std::fclose(f);
    }
}
// Writes passes as well as failures, so the report also shows how far the run got. A failed check
// is counted and the run goes on.
void check(bool ok, const std::string& what) {
    if (!ok) ++g_failures;
    line((ok ? "ok " : "FAIL ") + what);
}

// With length -1 the first call counts the terminator too: L"ab" gives n = 3 and a string of 2.
// The second call writes 3 bytes, the last being a zero over the string's own terminator. Null
// gives an empty string, and n = 1 (empty text) skips the second call.
std::string narrow(const wchar_t* w) {
    if (!w) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}
// The reverse of narrow, with the same count that includes the terminator. Conversion stops at the
// first zero byte, since the text is passed as a C string.
std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}
// Strings handed out through a COM getter belong to the caller, who frees them with CoTaskMemFree,
// so they must come from the matching allocator and not from new. The + 1 copies the terminator as
// well.
wchar_t* coString(const std::string& s) {
    std::wstring w = widen(s);
    auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return out;
}
// On success n is the length without the terminator. For a value that does not fit, n is the size
// needed, 4096 or more. So an unset variable, an empty one and one too long all come back as an
// empty string.
std::string env(const char* name) {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(widen(name).c_str(), buf, 4096);
    return n && n < 4096 ? narrow(buf) : std::string();
}
// False means the file could not be opened, and out then keeps its old content, because it is
// cleared only after the open. A read of zero bytes marks the end of the file and ends the loop.
bool readFile(const std::string& path, std::string& out) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    out.clear();
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    CloseHandle(h);
    return true;
}

// ---------------------------------------------------------------- objects

// The slot numbers (0 = first method after IUnknown) of what we implement.
namespace slot {
// ICoreWebView2
constexpr int GetSettings = 0, Navigate = 2, AddNavigationStarting = 4, AddScriptOnDocumentCreated = 24,
              PostWebMessageAsJson = 29, AddWebMessageReceived = 31, AddNewWindowRequested = 41,
              AddWebResourceRequested = 52, AddWebResourceRequestedFilter = 54, WebViewCount = 58;
// ICoreWebView2Controller (+2)
constexpr int PutIsVisible = 1, PutBounds = 3, MoveFocus = 9, NotifyParentWindowPositionChanged = 20, Close = 21,
              GetCoreWebView2 = 22, PutDefaultBackgroundColor = 24, ControllerCount = 25;
// ICoreWebView2Environment
constexpr int CreateController = 0, CreateWebResourceResponse = 1, EnvironmentCount = 5;
// ICoreWebView2Settings
constexpr int PutIsStatusBarEnabled = 7, PutAreDevToolsEnabled = 9, PutAreDefaultContextMenusEnabled = 11,
              PutAreHostObjectsAllowed = 13, PutIsZoomControlEnabled = 15, SettingsCount = 18;
// Event arguments and requests
constexpr int WebMessageGetSource = 0, WebMessageTryGetString = 2, WebMessageCount = 3;
// The slots skipped here, 1, 3 and 4, stay with unexpected. So a window that asked for a deferral
// instead of answering at once would show up as a failed check.
constexpr int ResourceArgsGetRequest = 0, ResourceArgsPutResponse = 2, ResourceArgsCount = 5;
constexpr int RequestGetUri = 0, RequestGetMethod = 2, RequestCount = 7;
constexpr int NewWindowGetUri = 0, NewWindowPutHandled = 3, NewWindowIsUserInitiated = 5, NewWindowCount = 8;
constexpr int NavigationGetUri = 0, NavigationIsUserInitiated = 1, NavigationPutCancel = 5, NavigationCount = 7;
// Handler interfaces have the one method after IUnknown's three, so it sits at index 3 of the
// handler's table.
constexpr int HandlerInvoke = 0;
}  // namespace slot

// Every object: a vtable pointer first, then what it holds.
struct Object {
    // Must stay the first member, and neither this struct nor those derived from it may gain a
    // virtual function: COM callers take the first pointer of an object as its method table.
    void** vtbl;
    // Starts at 1 for the reference held by whoever created the object. The count is kept but
    // nothing is freed when it reaches zero.
    LONG refs = 1;
    // Read by queryInterface, where the value "controller" opens the second interface. Other
    // values make no difference there.
    const char* kind = "";
};

const GUID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// This interface extends the plain controller with the background colour, so one table can serve
// both and queryInterface can hand back the same pointer.
const GUID kController2 = {0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};

// Knows IUnknown for each object and one further interface for the controller. A successful query
// adds a reference, which the caller must release.
HRESULT STDMETHODCALLTYPE queryInterface(Object* self, REFIID riid, void** out) {
    if (IsEqualGUID(riid, kIUnknown) ||
        (std::strcmp(self->kind, "controller") == 0 && IsEqualGUID(riid, kController2))) {
        ++self->refs;
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    // COM asks for a null result along with the error, so that a caller who looks at the pointer
    // alone does not use a stale one.
    return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE addRef(Object* self) { return ++self->refs; }
ULONG STDMETHODCALLTYPE release(Object* self) { return --self->refs; }  // our objects live for the process

// A method the window should never call: says which one it was.
template <int Table, int Slot>
HRESULT STDMETHODCALLTYPE unexpected(void*) {
    // Indexed by Table, so the first template argument given to makeVtbl must follow this order: 0
    // web view, 1 controller, 2 environment, 3 settings, 4 everything else.
    static const char* names[] = {"ICoreWebView2", "ICoreWebView2Controller", "ICoreWebView2Environment",
                                  "ICoreWebView2Settings", "event arguments"};
    // The slot number is a template argument because a call carries no trace of the slot it came
    // through. Each slot therefore needs a function of its own.
    check(false, std::string("the window called slot ") + std::to_string(Slot) + " of " + names[Table] +
                     ", which it has no business calling");
    // An error code rather than S_OK, so the window does not take output values for filled in when
    // nothing wrote them.
    return E_NOTIMPL;
}
template <int Table, std::size_t... I>
void fillUnexpected(void** v, std::index_sequence<I...>) {
    ((v[3 + I] = reinterpret_cast<void*>(&unexpected<Table, static_cast<int>(I)>)), ...);
}
// Builds a table of 3 + N entries. N must be greater than the highest slot in methods, or the
// write below would land past the end. Table only picks the name that unexpected reports.
template <int Table, std::size_t N>
void** makeVtbl(std::vector<std::pair<int, void*>> methods) {
    void** v = new void*[3 + N];  // one table per object kind, kept for the process
    v[0] = reinterpret_cast<void*>(&queryInterface);
    v[1] = reinterpret_cast<void*>(&addRef);
    v[2] = reinterpret_cast<void*>(&release);
    // Fills all N slots first, and the loop after it replaces those we implement. In the other
    // order the real methods would be overwritten.
    fillUnexpected<Table>(v, std::make_index_sequence<N>());
    // Slot numbers leave out IUnknown, so PutBounds, slot 3, goes to index 6.
    for (auto& [s, fn] : methods) v[3 + s] = fn;
    return v;
}
template <class F>
void* fn(F* f) {
    // Erases the signature so that methods of different types fit in one list. Nothing checks it
    // afterwards: each function must match the parameters of the slot it is put in.
    return reinterpret_cast<void*>(f);
}

// Calls a handler of the window: Invoke is slot 0 of each.
template <class... A>
HRESULT invokeHandler(void* handler, A... args) {
    using invoke = HRESULT(STDMETHODCALLTYPE*)(void*, A...);
    // A COM pointer leads to an object whose first word points to its method table, hence the two
    // levels.
    void** vtbl = *static_cast<void***>(handler);
    // Invoke's signature is made from the deduced argument types. That is why call sites cast to
    // void* or LPCWSTR: each argument has to arrive as the type the handler was compiled for.
    return reinterpret_cast<invoke>(vtbl[3 + slot::HandlerInvoke])(handler, args...);
}
// Handlers are used long after the call that passed them in has returned, so we need a reference
// of our own. Entry 1 of any COM table is AddRef.
void addRefForeign(void* p) {
    void** vtbl = *static_cast<void***>(p);
    reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(void*)>(vtbl[1])(p);
}

// ---------------------------------------------------------------- state

DWORD g_uiThread = 0;
// Null until the window asks for a controller. The window checks and window operations look at
// this handle directly.
HWND g_parent = nullptr;
std::deque<std::function<void()>> g_later;  // run from the timer, on the window's thread
// Entries are appended and not removed, so an index from findResult stays good and comparing
// indices compares the order of posting.
std::vector<std::string> g_toPage;           // everything posted to the page, in order
// Kept beside the failed check that onWindowThread writes, so a later step can give one verdict
// for all messages.
bool g_postedOffThread = false;
// The four handlers are null until the window registers them. fetch, sendFrom, navigate and
// newWindow call them without a test, so registration has to come before the page starts.
void* g_resourceHandler = nullptr;
void* g_messageHandler = nullptr;
void* g_navigationHandler = nullptr;
void* g_newWindowHandler = nullptr;
std::string g_script;
std::string g_filter;
// Starts at -1 because 0 is a real context value and the one the set-up step expects. A filter
// that was not added cannot pass for it.
int g_filterContext = -1;
std::string g_navigated;
int g_settings[slot::SettingsCount];  // -1: never set
BYTE g_background[4] = {0, 0, 0, 0};  // A, R, G, B
bool g_backgroundSet = false;
RECT g_bounds{};
bool g_visible = false;
// Set by Close. tick then runs no further steps, which would otherwise talk to a window that is
// shutting down.
bool g_closed = false;
std::string g_userData;

// Lets a method return before its completion handler runs, as callers of an asynchronous interface
// expect. The queue has no lock: it relies on being filled on the same thread that tick empties it
// on.
void later(std::function<void()> f) { g_later.push_back(std::move(f)); }

// Writes a line only when the thread is wrong, so correct calls do not fill the report.
void onWindowThread(const char* what) {
    if (GetCurrentThreadId() != g_uiThread) {
        if (std::strcmp(what, "PostWebMessageAsJson") == 0) g_postedOffThread = true;
        check(false, std::string(what) + " was called off the window's thread");
    }
}

// ---------------------------------------------------------------- responses and requests

struct Response : Object {
    // Holds a reference taken in environmentCreateResponse, so the content can still be read after
    // the window has released its own.
    IStream* stream = nullptr;
    int status = 0;
    std::string reason, headers;
};
struct Request : Object {
    std::string uri;
};
struct ResourceArgs : Object {
    // Borrowed from fetch, where both objects live on the stack for the length of one Invoke.
    Request* request;
    // Still null after Invoke means that the window left the request unanswered. fetch reports
    // that apart from any status.
    Response* response = nullptr;
};
struct MessageArgs : Object {
    std::string source, text;
};
struct NavigationArgs : Object {
    std::string uri;
    BOOL user = FALSE;
    // -1 means the window did not call put_Cancel, 0 that it passed FALSE, 1 that it passed TRUE.
    // The steps tell "left alone" from "refused" by this.
    int cancel = -1;
};
struct NewWindowArgs : Object {
    std::string uri;
    BOOL user = FALSE;
    // The same three values as for cancel: -1 untouched, 0 for FALSE, 1 for TRUE.
    int handled = -1;
};

// Like the other string getters here, returns a fresh copy which the window must free.
HRESULT STDMETHODCALLTYPE requestGetUri(Request* self, LPWSTR* out) {
    *out = coString(self->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE requestGetMethod(Request*, LPWSTR* out) {
    *out = coString("GET");
    return S_OK;
}
// A COM getter returns an added reference, which the window is expected to release. That release
// only lowers the count, so it does no harm to a request on the stack.
HRESULT STDMETHODCALLTYPE resourceGetRequest(ResourceArgs* self, Request** out) {
    ++self->request->refs;
    *out = self->request;
    return S_OK;
}
// Keeps the pointer for fetch, which reads the response after Invoke has returned. By then the
// window may have released its own reference, hence the one added here.
HRESULT STDMETHODCALLTYPE resourcePutResponse(ResourceArgs* self, Response* r) {
    self->response = r;
    if (r) ++r->refs;
    return S_OK;
}
// Gives the sender's address, the one thing by which the window can tell the page's own messages
// from those of another origin.
HRESULT STDMETHODCALLTYPE messageGetSource(MessageArgs* self, LPWSTR* out) {
    *out = coString(self->source);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE messageTryGetString(MessageArgs* self, LPWSTR* out) {
    *out = coString(self->text);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigationGetUri(NavigationArgs* self, LPWSTR* out) {
    *out = coString(self->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigationIsUser(NavigationArgs* self, BOOL* out) {
    *out = self->user;
    return S_OK;
}
// Folded to 0 or 1 so that a BOOL of -1, which also counts as true, is not mistaken for "not
// called".
HRESULT STDMETHODCALLTYPE navigationPutCancel(NavigationArgs* self, BOOL cancel) {
    self->cancel = cancel ? 1 : 0;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE newWindowGetUri(NewWindowArgs* self, LPWSTR* out) {
    *out = coString(self->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE newWindowPutHandled(NewWindowArgs* self, BOOL handled) {
    self->handled = handled ? 1 : 0;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE newWindowIsUser(NewWindowArgs* self, BOOL* out) {
    *out = self->user;
    return S_OK;
}

// ---------------------------------------------------------------- settings, web view, controller, environment

Object g_settingsObj, g_webview, g_controller, g_environment;

// The setters all receive just a value, so the slot number is compiled into each one to say which
// setting it is.
template <int Slot>
HRESULT STDMETHODCALLTYPE putSetting(Object*, BOOL value) {
    // Turning the zoom control off, for example, stores 0 at index 15. The set-up step wants
    // exactly 0, so a setting left at -1 fails as well as one turned on.
    g_settings[Slot] = value ? 1 : 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE webviewGetSettings(Object*, Object** out) {
    ++g_settingsObj.refs;
    *out = &g_settingsObj;
    return S_OK;
}
// Declared ahead because Navigate queues it, while its body needs the steps defined further down.
void startPage();
// Loads nothing itself. It records the address and queues the page's start, so the window's set-up
// code can finish before the first step looks at the result.
HRESULT STDMETHODCALLTYPE webviewNavigate(Object*, LPCWSTR uri) {
    onWindowThread("Navigate");
    g_navigated = narrow(uri);
    later(startPage);
    return S_OK;
}
// Keeps one handler per event, a later registration replacing the earlier. The tokens are just
// distinct numbers: removing a handler is not implemented, and the slot for it reports itself
// through unexpected.
HRESULT STDMETHODCALLTYPE webviewAddNavigationStarting(Object*, void* handler, INT64* token) {
    addRefForeign(handler);
    g_navigationHandler = handler;
    *token = 1;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE webviewAddScript(Object*, LPCWSTR script, void* handler) {
    onWindowThread("AddScriptToExecuteOnDocumentCreated");
    g_script = narrow(script);
    if (handler) {
        // Taken before queuing, since the window may release its reference as soon as this method
        // returns and the callback runs on a later tick.
        addRefForeign(handler);
        later([handler] { invokeHandler(handler, S_OK, static_cast<LPCWSTR>(L"script-1")); });
    }
    return S_OK;
}
// Where all traffic to the page ends up. Steps find their answers by searching this list, so
// storing the text unchanged and in order is all that is needed.
HRESULT STDMETHODCALLTYPE webviewPostJson(Object*, LPCWSTR json) {
    onWindowThread("PostWebMessageAsJson");
    g_toPage.push_back(narrow(json));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE webviewAddWebMessageReceived(Object*, void* handler, INT64* token) {
    addRefForeign(handler);
    g_messageHandler = handler;
    *token = 2;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE webviewAddNewWindowRequested(Object*, void* handler, INT64* token) {
    addRefForeign(handler);
    g_newWindowHandler = handler;
    *token = 3;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE webviewAddWebResourceRequested(Object*, void* handler, INT64* token) {
    addRefForeign(handler);
    g_resourceHandler = handler;
    *token = 4;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE webviewAddFilter(Object*, LPCWSTR uri, int context) {
    g_filter = narrow(uri);
    g_filterContext = context;
    return S_OK;
}

// BOOL may hold any non-zero value for true, so it is compared with FALSE and not with TRUE.
HRESULT STDMETHODCALLTYPE controllerPutIsVisible(Object*, BOOL v) {
    g_visible = v != FALSE;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controllerPutBounds(Object*, RECT r) {
    g_bounds = r;
    return S_OK;
}
// Accepted without a record: the window may call this and the next one, but no step depends on
// them.
HRESULT STDMETHODCALLTYPE controllerMoveFocus(Object*, int) { return S_OK; }
HRESULT STDMETHODCALLTYPE controllerNotifyMoved(Object*) { return S_OK; }
// Writes the report's last line. A report without "end" therefore means that the window did not
// get as far as closing its controller.
HRESULT STDMETHODCALLTYPE controllerClose(Object*) {
    onWindowThread("Close");
    g_closed = true;
    check(true, "the window closed its controller");
    line(g_failures ? "end with failures" : "end");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controllerGetWebView(Object*, Object** out) {
    ++g_webview.refs;
    *out = &g_webview;
    return S_OK;
}
// Passed by value across the interface, so the order and size of the four bytes must match the
// runtime's colour type, alpha first.
struct Colour {
    BYTE A, R, G, B;
};
// Stores the colour before judging it, so a refused one still shows its values in the set-up
// step's message.
HRESULT STDMETHODCALLTYPE controllerPutBackground(Object*, Colour c) {
    g_background[0] = c.A;
    g_background[1] = c.R;
    g_background[2] = c.G;
    g_background[3] = c.B;
    g_backgroundSet = true;
    // The real runtime refuses anything but fully opaque or fully transparent.
    return c.A == 0 || c.A == 255 ? S_OK : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE environmentCreateController(Object*, HWND parent, void* handler) {
    onWindowThread("CreateCoreWebView2Controller");
    g_parent = parent;
    addRefForeign(handler);
    // Hands over the controller on a later tick. The window reaches the web view from there
    // through GetCoreWebView2.
    later([handler] { invokeHandler(handler, S_OK, static_cast<void*>(&g_controller)); });
    return S_OK;
}
// The new response carries one reference, which belongs to the window. Status, reason and headers
// are copied so that fetch can compare them later.
HRESULT STDMETHODCALLTYPE environmentCreateResponse(Object*, IStream* content, int status, LPCWSTR reason,
                                                    LPCWSTR headers, Response** out) {
    auto* r = new Response;
    // Built at the first response and shared by the rest. It has no methods beyond IUnknown, so
    // any other call on a response is reported under "event arguments".
    static void** vt = makeVtbl<4, 7>({});  // the window only hands it back
    r->vtbl = vt;
    r->kind = "response";
    r->stream = content;
    // Content may be null for an answer without a body, and fetch then leaves the body empty.
    if (content) content->AddRef();
    r->status = status;
    r->reason = narrow(reason);
    r->headers = narrow(headers);
    *out = r;
    return S_OK;
}

// These tables are built once and shared, because the objects that use them are made anew on the
// stack for each call to the window.
void** g_vtRequest;
void** g_vtResourceArgs;
void** g_vtMessageArgs;
void** g_vtNavigationArgs;
void** g_vtNewWindowArgs;

// Must run before the environment is handed to the window: until then the static objects have null
// method tables.
void buildObjects() {
    // The array starts out as zeros, which would read as "turned off". Filling it with -1 makes a
    // setting that the window forgot fail its check.
    std::fill(std::begin(g_settings), std::end(g_settings), -1);
    g_settingsObj.vtbl = makeVtbl<3, slot::SettingsCount>({
        {slot::PutIsStatusBarEnabled, fn(&putSetting<slot::PutIsStatusBarEnabled>)},
        {slot::PutAreDevToolsEnabled, fn(&putSetting<slot::PutAreDevToolsEnabled>)},
        {slot::PutAreDefaultContextMenusEnabled, fn(&putSetting<slot::PutAreDefaultContextMenusEnabled>)},
        {slot::PutAreHostObjectsAllowed, fn(&putSetting<slot::PutAreHostObjectsAllowed>)},
        {slot::PutIsZoomControlEnabled, fn(&putSetting<slot::PutIsZoomControlEnabled>)},
    });
    g_webview.vtbl = makeVtbl<0, slot::WebViewCount>({
        {slot::GetSettings, fn(&webviewGetSettings)},
        {slot::Navigate, fn(&webviewNavigate)},
        {slot::AddNavigationStarting, fn(&webviewAddNavigationStarting)},
        {slot::AddScriptOnDocumentCreated, fn(&webviewAddScript)},
        {slot::PostWebMessageAsJson, fn(&webviewPostJson)},
        {slot::AddWebMessageReceived, fn(&webviewAddWebMessageReceived)},
        {slot::AddNewWindowRequested, fn(&webviewAddNewWindowRequested)},
        {slot::AddWebResourceRequested, fn(&webviewAddWebResourceRequested)},
        {slot::AddWebResourceRequestedFilter, fn(&webviewAddFilter)},
    });
    // Needed for queryInterface to grant the second interface, without which the window could not
    // reach the background colour.
    g_controller.kind = "controller";
    g_controller.vtbl = makeVtbl<1, slot::ControllerCount>({
        {slot::PutIsVisible, fn(&controllerPutIsVisible)},
        {slot::PutBounds, fn(&controllerPutBounds)},
        {slot::MoveFocus, fn(&controllerMoveFocus)},
        {slot::NotifyParentWindowPositionChanged, fn(&controllerNotifyMoved)},
        {slot::Close, fn(&controllerClose)},
        {slot::GetCoreWebView2, fn(&controllerGetWebView)},
        {slot::PutDefaultBackgroundColor, fn(&controllerPutBackground)},
    });
    g_environment.vtbl = makeVtbl<2, slot::EnvironmentCount>({
        {slot::CreateController, fn(&environmentCreateController)},
        {slot::CreateWebResourceResponse, fn(&environmentCreateResponse)},
    });
    g_vtRequest = makeVtbl<4, slot::RequestCount>({
        {slot::RequestGetUri, fn(&requestGetUri)},
        {slot::RequestGetMethod, fn(&requestGetMethod)},
    });
    g_vtResourceArgs = makeVtbl<4, slot::ResourceArgsCount>({
        {slot::ResourceArgsGetRequest, fn(&resourceGetRequest)},
        {slot::ResourceArgsPutResponse, fn(&resourcePutResponse)},
    });
    g_vtMessageArgs = makeVtbl<4, slot::WebMessageCount>({
        {slot::WebMessageGetSource, fn(&messageGetSource)},
        {slot::WebMessageTryGetString, fn(&messageTryGetString)},
    });
    g_vtNavigationArgs = makeVtbl<4, slot::NavigationCount>({
        {slot::NavigationGetUri, fn(&navigationGetUri)},
        {slot::NavigationIsUserInitiated, fn(&navigationIsUser)},
        {slot::NavigationPutCancel, fn(&navigationPutCancel)},
    });
    g_vtNewWindowArgs = makeVtbl<4, slot::NewWindowCount>({
        {slot::NewWindowGetUri, fn(&newWindowGetUri)},
        {slot::NewWindowPutHandled, fn(&newWindowPutHandled)},
        {slot::NewWindowIsUserInitiated, fn(&newWindowIsUser)},
    });
}

// ---------------------------------------------------------------- the page's side

const std::string kOrigin = "https://clipwell.invalid";

// The flag answered keeps "no response set" apart from a response with an odd status, since both
// would otherwise look like zeros and empty strings.
struct Fetched {
    bool answered = false;
    int status = 0;
    std::string headers, body;
};
// Plays one page request and needs the answer in the args by the time Invoke returns. There is no
// deferral, so a window that answered later would count as not answering.
Fetched fetch(const std::string& uri) {
    Fetched f;
    Request req;
    req.vtbl = g_vtRequest;
    req.uri = uri;
    ResourceArgs args;
    args.vtbl = g_vtResourceArgs;
    args.request = &req;
    invokeHandler(g_resourceHandler, static_cast<void*>(&g_webview), static_cast<void*>(&args));
    if (!args.response) return f;
    f.answered = true;
    f.status = args.response->status;
    f.headers = args.response->headers;
    if (IStream* s = args.response->stream) {
        LARGE_INTEGER zero{};
        // The position may be at the end if the window has just written the content, and reading
        // from there would give an empty body.
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        char buf[65536];
        // A short last read may come back as S_FALSE, which SUCCEEDED accepts, so its bytes are
        // still added. The next read gives zero bytes and ends the loop.
        ULONG n = 0;
        while (SUCCEEDED(s->Read(buf, sizeof buf, &n)) && n > 0) f.body.append(buf, n);
    }
    return f;
}

// Calls the window's handler directly, so operations it carries out at once are done on return.
// Results arrive separately in g_toPage. The source is a parameter so that a step can pose as
// another origin.
void sendFrom(const std::string& source, const std::string& text) {
    MessageArgs args;
    args.vtbl = g_vtMessageArgs;
    args.source = source;
    args.text = text;
    invokeHandler(g_messageHandler, static_cast<void*>(&g_webview), static_cast<void*>(&args));
}
void send(const std::string& text) { sendFrom(kOrigin + "/", text); }

// Returns what the window did with the cancel flag: -1 left alone, 0 set to FALSE, 1 cancelled.
int navigate(const std::string& uri, BOOL user) {
    NavigationArgs args;
    args.vtbl = g_vtNavigationArgs;
    args.uri = uri;
    args.user = user;
    invokeHandler(g_navigationHandler, static_cast<void*>(&g_webview), static_cast<void*>(&args));
    return args.cancel;
}
// Returns the handled flag in the same way. 1 means that the window took the request over, so the
// runtime would open nothing itself.
int newWindow(const std::string& uri, BOOL user) {
    NewWindowArgs args;
    args.vtbl = g_vtNewWindowArgs;
    args.uri = uri;
    args.user = user;
    invokeHandler(g_newWindowHandler, static_cast<void*>(&g_webview), static_cast<void*>(&args));
    return args.handled;
}

// The closing comma belongs to the match: without it id 1 would also find the results of 10 or 12.
// It relies on kind and id coming first in the message, in this order.
std::string resultPrefix(int id) { return "{\"kind\":\"result\",\"id\":" + std::to_string(id) + ","; }
// The index in g_toPage of the result for id, or -1.
int findResult(int id) {
    std::string prefix = resultPrefix(id);
    for (std::size_t i = 0; i < g_toPage.size(); ++i) {
        if (g_toPage[i].starts_with(prefix)) return static_cast<int>(i);
    }
    return -1;
}
// For {"kind":"event","name":"download:log", followed by anything, this gives download:log. A
// message that is not an event, such as a result, gives an empty string, which matches no event
// name.
std::string eventName(const std::string& m) {
    const std::string p = "{\"kind\":\"event\",\"name\":\"";
    if (!m.starts_with(p)) return {};
    return m.substr(p.size(), m.find('"', p.size()) - p.size());
}

// The page's steps: each returns true when done; a step that waits is tried
// again on the next tick.
std::vector<std::pair<std::string, std::function<bool()>>> g_steps;
// Index of the step being worked on. It moves on when that step returns true, or jumps to the last
// step on a timeout.
std::size_t g_step = 0;
// Tick count of the current step's first try. 0 means that it has not been tried yet, so it is
// reset whenever g_step changes.
DWORD g_stepStarted = 0;
bool g_pageStarted = false;
// Filled by the StartDownload step and read by the download events step, so those two must keep
// their order.
std::string g_jobID;
std::size_t g_jobResultAt = 0;

// Escapes the backslash and the quote, which covers Windows paths and JSON placed inside a JSON
// string. Control characters pass through as they are, so the input must not contain any.
std::string jsonEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Expects the window as it first opened, so it has to run before the steps that resize, centre and
// minimise it. Without a parent handle it stops after the first check.
void checkWindow() {
    check(g_parent && IsWindow(g_parent), "the controller's parent is a window");
    if (!g_parent) return;
    wchar_t title[64] = {};
    GetWindowTextW(g_parent, title, 64);
    check(narrow(title) == "Velantra Clipwell",
          "the window's title is \"Velantra Clipwell\" (got \"" + narrow(title) + "\")");
    LONG style = GetWindowLongW(g_parent, GWL_STYLE);
    // WS_CAPTION is made of two bits, and this demands that both are clear, so a leftover plain
    // border fails too.
    check(!(style & WS_CAPTION), "the window has no caption");
    check((style & WS_THICKFRAME) != 0, "the window can be resized");
    check(GetParent(g_parent) == nullptr, "the window is a top-level window");
    RECT wr, cr;
    GetWindowRect(g_parent, &wr);
    GetClientRect(g_parent, &cr);
    // The client rectangle starts at 0, 0, so its right and bottom are already its width and
    // height and can be compared with the outer size.
    check(wr.right - wr.left == cr.right && wr.bottom - wr.top == cr.bottom,
          "the client area is the whole window (no frame drawn)");
    check(wr.right - wr.left == 680 && wr.bottom - wr.top == 430, "the window opens at 680 x 430 (got " +
                                                                      std::to_string(wr.right - wr.left) + " x " +
                                                                      std::to_string(wr.bottom - wr.top) + ")");
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(g_parent, MONITOR_DEFAULTTONEAREST), &mi);
    // Halving whole numbers drops the half pixel of an odd sum, so a centred window may be off by
    // one. The check below allows for that.
    int cx = (mi.rcWork.left + mi.rcWork.right) / 2, cy = (mi.rcWork.top + mi.rcWork.bottom) / 2;
    int wx = (wr.left + wr.right) / 2, wy = (wr.top + wr.bottom) / 2;
    check(std::abs(cx - wx) <= 1 && std::abs(cy - wy) <= 1, "the window is centred on the work area");
    // Asks for a rectangle that is not empty and lies inside, not for one that fills the client
    // area, so the window may keep a margin around the web view.
    check(g_bounds.right > g_bounds.left && g_bounds.bottom > g_bounds.top && g_bounds.left >= 0 && g_bounds.top >= 0 &&
              g_bounds.right <= cr.right && g_bounds.bottom <= cr.bottom,
          "the web view's bounds lie inside the client area");
    check(g_visible, "the web view was made visible");

    // Sent straight to the window procedure with a zeroed structure, so a minimum size that nobody
    // sets reads as 0 and fails.
    MINMAXINFO mm{};
    SendMessageW(g_parent, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    check(mm.ptMinTrackSize.x == 620 && mm.ptMinTrackSize.y == 390, "the minimum size is 620 x 390");

    // Points are in screen coordinates, as the hit test message takes them. Right and bottom lie
    // just outside the window, so with right = 780 the last column is 779 and the test uses 778,
    // one pixel in, like left + 1 on the other side.
    struct Hit {
        int x, y;
        LRESULT want;
        const char* name;
    } hits[] = {
        {wr.left + 1, wr.top + 1, HTTOPLEFT, "top-left corner"},
        {wr.right - 2, wr.bottom - 2, HTBOTTOMRIGHT, "bottom-right corner"},
        {wr.left + 1, (wr.top + wr.bottom) / 2, HTLEFT, "left edge"},
        {wr.right - 2, (wr.top + wr.bottom) / 2, HTRIGHT, "right edge"},
        {(wr.left + wr.right) / 2, wr.top + 1, HTTOP, "top edge"},
        {(wr.left + wr.right) / 2, wr.bottom - 2, HTBOTTOM, "bottom edge"},
        {(wr.left + wr.right) / 2, (wr.top + wr.bottom) / 2, HTCLIENT, "middle"},
    };
    for (const auto& h : hits) {
        LRESULT got = SendMessageW(g_parent, WM_NCHITTEST, 0, MAKELPARAM(h.x, h.y));
        check(got == h.want, std::string("hit test at the ") + h.name + " gives " + std::to_string(h.want) + " (got " +
                                 std::to_string(got) + ")");
    }
}

// The order of the steps matters: later ones use state that earlier ones leave behind, and quit
// must stay last. A step that waits keeps a static sent flag, since it is called again on each
// tick but must send its message once.
void buildSteps() {
    // Read once here and captured by value, because the steps run after this function has
    // returned.
    const std::string pageDir = env("CLIPWELL_FAKE_WEBVIEW2_PAGE");
    const std::string downloads = env("CLIPWELL_FAKE_WEBVIEW2_DOWNLOADS");

    g_steps.push_back(
        {"set-up", [] {
             check(g_navigated == kOrigin + "/", "the window opened " + kOrigin + "/ (got \"" + g_navigated + "\")");
             check(g_filter == kOrigin + "/*" && g_filterContext == 0,
                   "requests to the origin are filtered to the window, all contexts (got \"" + g_filter + "\", " +
                       std::to_string(g_filterContext) + ")");
             check(g_settings[slot::PutAreDefaultContextMenusEnabled] == 0, "default context menus are off");
             check(g_settings[slot::PutIsZoomControlEnabled] == 0, "zoom control is off");
             check(g_settings[slot::PutAreDevToolsEnabled] == 0, "developer tools are off");
             check(g_settings[slot::PutIsStatusBarEnabled] == 0, "the status bar is off");
             // The check on g_backgroundSet comes first, so that the report cannot credit a colour
             // which was not passed at all.
             check(g_backgroundSet && g_background[0] == 255 && g_background[1] == 8 && g_background[2] == 13 &&
                       g_background[3] == 24,
                   "the background is red 8, green 13, blue 24, opaque (got A=" + std::to_string(g_background[0]) +
                       " R=" + std::to_string(g_background[1]) + " G=" + std::to_string(g_background[2]) +
                       " B=" + std::to_string(g_background[3]) + ")");
             // Looks for key pieces of the script's text. The script is not run here, so this
             // shows that it was injected, not that it works.
             check(g_script.find("window.chrome.webview.postMessage") != std::string::npos &&
                       g_script.find("window.clipwellHost") != std::string::npos &&
                       g_script.find("addEventListener('message'") != std::string::npos &&
                       g_script.find("__clipwellHostReceive") != std::string::npos,
                   "the host script is injected before the page, sending through chrome.webview");
             check(g_userData.ends_with("\\Velantra\\Clipwell\\WebView2"),
                   "the user-data folder is under the application's data folder (got \"" + g_userData + "\")");
             DWORD attrs = GetFileAttributesW(widen(g_userData).c_str());
             check(attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY),
                   "the user-data folder exists");
             // Must be the first navigation the window hears of: the same address is expected to
             // be refused later as a reload. Allowed means -1, the cancel flag left untouched.
             check(navigate(kOrigin + "/", FALSE) == -1, "the first navigation to the page is allowed");
             checkWindow();
             return true;
         }});

    g_steps.push_back(
        {"page files", [pageDir] {
             std::string want;
             check(readFile(pageDir + "\\index.html", want), "the built page's index.html is readable at " + pageDir);
             Fetched root = fetch(kOrigin + "/");
             // The test that want is not empty matters: with an unreadable index.html, an empty
             // answer would otherwise equal it and pass.
             check(root.answered && root.status == 200 && root.body == want && !want.empty(),
                   "\"/\" is the built index.html (status " + std::to_string(root.status) + ", " +
                       std::to_string(root.body.size()) + " of " + std::to_string(want.size()) + " bytes)");
             check(root.headers.find("Content-Type: text/html; charset=utf-8") != std::string::npos,
                   "\"/\" is served as text/html in UTF-8 (headers \"" + root.headers + "\")");
             int assets = 0;
             WIN32_FIND_DATAW fd;
             HANDLE h = FindFirstFileW(widen(pageDir + "\\assets\\*").c_str(), &fd);
             if (h != INVALID_HANDLE_VALUE) {
                 do {
                     // Skips subfolders and the "." and ".." entries. In a do-while loop continue
                     // still evaluates the condition, so the search moves on to the next file.
                     if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                     std::string name = narrow(fd.cFileName), body;
                     readFile(pageDir + "\\assets\\" + name, body);
                     // The added query string must be ignored when the window looks up the file.
                     // With it taken as part of the name, each asset would come back as 404.
                     Fetched f = fetch(kOrigin + "/assets/" + name + "?v=1");
                     check(f.answered && f.status == 200 && f.body == body,
                           "/assets/" + name + " is the built file (" + std::to_string(f.body.size()) + " of " +
                               std::to_string(body.size()) + " bytes)");
                     // Files of other kinds get an empty type here, and only their content is
                     // checked.
                     std::string type = name.ends_with(".js")    ? "text/javascript; charset=utf-8"
                                        : name.ends_with(".css") ? "text/css; charset=utf-8"
                                                                 : "";
                     if (!type.empty()) {
                         check(f.headers.find("Content-Type: " + type) != std::string::npos,
                               "/assets/" + name + " is served as " + type + " (headers \"" + f.headers + "\")");
                     }
                     ++assets;
                 } while (FindNextFileW(h, &fd));
                 FindClose(h);
             }
             // Guards against a loop that checked nothing: with a missing or empty assets folder
             // no file comparison above would have failed.
             check(assets >= 2,
                   "the page has its script and style sheet under /assets/ (" + std::to_string(assets) + ")");
             Fetched missing = fetch(kOrigin + "/assets/not-there.js");
             check(missing.answered && missing.status == 404 && missing.body.empty(), "a file not in the page is 404");
             // Either no answer or a 404 will do, since both keep the file's content from the
             // page.
             Fetched outside = fetch(kOrigin + "/../../windows/win.ini");
             check(!outside.answered || outside.status == 404, "a path out of the page is 404");
             return true;
         }});

    // Sends a valid request from a foreign address and moves on without waiting. Whether it was
    // ignored is looked at near the end, when an answer has had time to arrive. Id 99 must not be
    // used by another step.
    g_steps.push_back({"foreign sender", [] {
                           sendFrom("https://example.com/",
                                    R"({"id":99,"op":"invoke","method":"GetEngineStatus","args":"[]"})");
                           return true;
                       }});

    g_steps.push_back(
        {"GetInitialState", [] {
             static bool sent = false;
             if (!sent) {
                 send(R"({"id":1,"op":"invoke","method":"GetInitialState","args":"[]"})");
                 sent = true;
             }
             int at = findResult(1);
             // Not there yet: returning false makes tick try this step again, up to its time
             // limit.
             if (at < 0) return false;
             const std::string& m = g_toPage[at];
             // The value is JSON packed into a JSON string, so its quotes arrive as \" in the
             // message, which takes three backslashes and a quote in the source.
             check(m.starts_with(resultPrefix(1) + "\"ok\":true,\"value\":\"{") &&
                       m.find("\\\"settings\\\"") != std::string::npos &&
                       m.find("\\\"engine\\\"") != std::string::npos && m.find("\\\"update\\\"") != std::string::npos,
                   "GetInitialState resolves with the initial state: " + m.substr(0, 160));
             check(m.find("\\\"ready\\\":true") != std::string::npos, "the fake tools are ready in the initial state");
             return true;
         }});

    g_steps.push_back({"unknown method", [] {
                           static bool sent = false;
                           if (!sent) {
                               send(R"({"id":2,"op":"invoke","method":"NoSuchMethod","args":"[]"})");
                               sent = true;
                           }
                           int at = findResult(2);
                           if (at < 0) return false;
                           // Compares the whole message, so a change to the wording or to the
                           // order of the fields fails here.
                           check(g_toPage[at] ==
                                     resultPrefix(2) + "\"ok\":false,\"error\":\"unknown method: NoSuchMethod\"}",
                                 "an unknown method rejects with its text: " + g_toPage[at]);
                           return true;
                       }});

    g_steps.push_back({"StartDownload", [downloads] {
                           static bool sent = false;
                           if (!sent) {
                               std::string request =
                                   "{\"url\":\"https://www.youtube.com/watch?v=clipwell01\",\"downloadDirectory\":\"" +
                                   jsonEscape(downloads) +
                                   "\",\"mode\":\"video\",\"quality\":\"best\",\"title\":\"t\"}";
                               // The arguments travel as a JSON array inside a string, so the
                               // folder is escaped twice: C:\d becomes C:\\d in the request and
                               // C:\\\\d in the message that is sent.
                               std::string args = "[" + request + "]";
                               send("{\"id\":3,\"op\":\"invoke\",\"method\":\"StartDownload\",\"args\":\"" +
                                    jsonEscape(args) + "\"}");
                               sent = true;
            // Hold the window's thread while the download runs, so its events
            // pile up in the window's queue and must come out in order.
                               Sleep(3000);
                           }
                           int at = findResult(3);
                           if (at < 0) return false;
                           const std::string& m = g_toPage[at];
                           // Ends with the escaped quote that opens the job id, since the value is
                           // itself a JSON string. For a value of "\"j1\"" the id starts right
                           // after this prefix and runs to the next \", giving j1.
                           std::string ok = resultPrefix(3) + "\"ok\":true,\"value\":\"\\\"";
                           check(m.starts_with(ok), "StartDownload resolves with a job id: " + m);
                           if (m.starts_with(ok)) {
                               std::size_t from = ok.size();
                               g_jobID = m.substr(from, m.find("\\\"", from) - from);
                           }
                           g_jobResultAt = static_cast<std::size_t>(at);
                           return true;
                       }});

    g_steps.push_back({"download events", [] {
        // Wait for the job's end, then look at every event of it in order.
                           bool ended = false;
                           for (const auto& m : g_toPage) {
                               std::string n = eventName(m);
                               // A failed download ends the wait too, so it is reported at once by
                               // the checks below and not as a timeout a minute later.
                               if (n == "download:finished" || n == "download:failed") ended = true;
                           }
                           if (!ended) return false;
                           std::vector<std::string> names;
                           bool allOfJob = true;
                           for (const auto& m : g_toPage) {
                               std::string n = eventName(m);
                               if (!n.starts_with("download:")) continue;
                               // The list's item events travel beside the job's own and are not part of its order.
                               if (n == "download:log" || n == "download:item") continue;
                               names.push_back(n);
                               // An empty job id would be found in any message, which is why the
                               // check further down also requires that it is not empty.
                               if (m.find(g_jobID) == std::string::npos) allOfJob = false;
                           }
                           std::string seq;
                           for (auto& n : names) seq += n + " ";
                           bool order = names.size() >= 3 && names.front() == "download:started" &&
                                        names.back() == "download:finished";
                           int progress = 0;
                           // Walks the names between the first and the last, which must all be
                           // progress. With started, progress, progress, finished it visits 1 and
                           // 2 and counts 2, just enough for the check.
                           for (std::size_t i = 1; order && i + 1 < names.size(); ++i) {
                               if (names[i] != "download:progress") order = false;
                               ++progress;
                           }
                           check(order && progress >= 2, "the download's events come in order: " + seq);
                           std::vector<double> percents;
                           for (const auto& m : g_toPage) {
                               if (eventName(m) != "download:progress") continue;
                               // The quotes are escaped because the event's data is JSON inside a
                               // string. From \"percent\":42.5, atof reads 42.5 and stops at the
                               // comma. Events without a percentage are left out.
                               const std::string key = "\\\"percent\\\":";
                               auto at = m.find(key);
                               if (at != std::string::npos) percents.push_back(std::atof(m.c_str() + at + key.size()));
                           }
                           std::string list;
                           for (double p : percents) list += std::to_string(static_cast<int>(p)) + " ";
                           // The size is tested first, so back() is not reached on an empty list.
                           // Equal neighbours count as sorted, and the last test rules out a run
                           // of zeros.
                           check(percents.size() >= 5 && std::is_sorted(percents.begin(), percents.end()) &&
                                     percents.back() > 0,
                                 "the download's progress rises in the order it was made: " + list);
                           check(allOfJob && !g_jobID.empty(), "every download event names the job " + g_jobID);
                           bool finishedOK = false;
                           for (const auto& m : g_toPage) {
                               if (eventName(m) == "download:finished")
                                   finishedOK = m.find("\\\"success\\\":true") != std::string::npos;
                           }
                           check(finishedOK, "download:finished reports success");
                           return true;
                       }});

    g_steps.push_back({"next result after the events", [] {
                           static bool sent = false;
                           static std::size_t before = 0;
                           if (!sent) {
                               before = g_toPage.size();
                               send(R"({"id":4,"op":"invoke","method":"GetEngineStatus","args":"[]"})");
                               sent = true;
                           }
                           int at = findResult(4);
                           if (at < 0) return false;
                           check(static_cast<std::size_t>(at) >= before,
                                 "the next result comes after the download's events");
                           // Placed after the download, whose events are the messages most likely
                           // to start on another thread.
                           check(!g_postedOffThread, "every message reached the page from the window's thread");
                           return true;
                       }});

    g_steps.push_back({"clipboard", [] {
                           static bool sent = false;
                           // The last three letters lie outside ASCII, so a trip through an ANSI
                           // code page on the way would probably spoil them and show up in the
                           // comparison.
                           const std::wstring text = L"https://www.youtube.com/watch?v=\u0130\u015f\u011f";
                           if (!sent) {
                               if (OpenClipboard(nullptr)) {
                                   EmptyClipboard();
                                   // The clipboard wants movable memory, hence the lock around the
                                   // copy. Once SetClipboardData succeeds the system owns the
                                   // block, so it is not freed here.
                                   HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
                                   std::memcpy(GlobalLock(mem), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
                                   GlobalUnlock(mem);
                                   SetClipboardData(CF_UNICODETEXT, mem);
                                   CloseClipboard();
                               }
                               send(R"({"id":5,"op":"readClipboard"})");
                               sent = true;
                           }
                           int at = findResult(5);
                           if (at < 0) return false;
                           check(g_toPage[at] ==
                                     resultPrefix(5) + "\"ok\":true,\"value\":\"" + narrow(text.c_str()) + "\"}",
                                 "readClipboard gives the clipboard's Unicode text: " + g_toPage[at]);
                           return true;
                       }});

    // These messages carry no id and get no result. The window must act before send returns, as
    // the size and state are read straight afterwards.
    g_steps.push_back({"window operations", [] {
                           send(R"({"op":"setSize","width":100,"height":100})");
                           RECT r;
                           GetWindowRect(g_parent, &r);
                           check(r.right - r.left == 620 && r.bottom - r.top == 390,
                                 "setSize stops at the minimum size (got " + std::to_string(r.right - r.left) + " x " +
                                     std::to_string(r.bottom - r.top) + ")");
                           send(R"({"op":"setSize","width":900,"height":600})");
                           send(R"({"op":"centre"})");
                           GetWindowRect(g_parent, &r);
                           check(r.right - r.left == 900 && r.bottom - r.top == 600,
                                 "setSize takes logical pixels at 96 DPI");
                           MONITORINFO mi{};
                           mi.cbSize = sizeof(mi);
                           GetMonitorInfoW(MonitorFromWindow(g_parent, MONITOR_DEFAULTTONEAREST), &mi);
                           check(std::abs((r.left + r.right) / 2 - (mi.rcWork.left + mi.rcWork.right) / 2) <= 1 &&
                                     std::abs((r.top + r.bottom) / 2 - (mi.rcWork.top + mi.rcWork.bottom) / 2) <= 1,
                                 "centre puts the window in the middle of the work area");
                           send(R"({"op":"minimise"})");
                           check(IsIconic(g_parent) != FALSE, "minimise minimises the window");
                           // Brings the window back so that the remaining steps do not run against
                           // a minimised one.
                           ShowWindow(g_parent, SW_RESTORE);
                           return true;
                       }});

    g_steps.push_back({"navigation refusals", [] {
                           struct Nav {
                               std::string uri;
                               BOOL user;
                               const char* why;
                           } navs[] = {
                               {kOrigin + "/", TRUE, "a reload of the page"},
                               {kOrigin + "/other", TRUE, "another address of the origin"},
                               {"https://example.com/page", TRUE, "a web address (handed to the browser instead)"},
                               {"http://example.com/", FALSE, "a web address the page did not ask for"},
                               {"file:///C:/windows/win.ini", TRUE, "a file"},
                               {"javascript:alert(1)", TRUE, "a script address"},
                               {"about:blank", FALSE, "about:blank"},
                           };
                           // Wants exactly 1, so a handler that leaves the flag alone (-1) or sets
                           // it to FALSE (0) fails.
                           for (const auto& n : navs) {
                               check(navigate(n.uri, n.user) == 1, std::string("navigation is refused: ") + n.why);
                           }
                           for (const auto& n : navs) {
                               check(newWindow(n.uri, n.user) == 1, std::string("a new window is refused: ") + n.why);
                           }
                           return true;
                       }});

    g_steps.push_back({"foreign sender ignored", [] {
                           // Says something only because it comes late: several requests sent
                           // after the foreign one have been answered by now.
                           check(findResult(99) < 0, "a message from another origin is ignored");
                           return true;
                       }});

    // Has to remain the last entry, because tick jumps to the end of the list after a timeout so
    // that the window is still told to close.
    g_steps.push_back({"quit", [] {
                           // Written before the message is sent, since closing may happen inside
                           // send and "end" should be the report's last line.
                           line(g_failures ? "page done with failures" : "page done");
                           send(R"({"op":"quit"})");
                           return true;
                       }});
}

// Driven by the timer, so it runs on the window's thread between the window's own messages. It
// empties the queue first, then carries the page's steps as far as they will go.
VOID CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    while (!g_later.empty()) {
        // Taken out of the queue before the call, because the callback may queue more work.
        // Anything it adds is still run by this same loop.
        auto f = std::move(g_later.front());
        g_later.pop_front();
        f();
    }
    if (!g_pageStarted || g_closed) return;
    // Steps that finish at once follow one another within a single tick. The first that has to
    // wait returns control to the message loop, which the window needs in order to deliver its
    // answer.
    while (g_step < g_steps.size()) {
        if (g_stepStarted == 0) g_stepStarted = GetTickCount();
        auto& [name, step] = g_steps[g_step];
        if (!step()) {
            // Each step has 60 seconds of its own. The unsigned difference stays right when the
            // tick counter wraps round.
            if (GetTickCount() - g_stepStarted > 60000) {
                check(false, "timed out waiting in step \"" + name + "\"");
                line("messages to the page so far:");
                // The messages received show what the step was missing. They are cut at 300 bytes,
                // since an initial state can be long.
                for (const auto& m : g_toPage) line("  " + m.substr(0, 300));
                g_step = g_steps.size() - 1;  // quit
                g_stepStarted = 0;
            }
            return;
        }
        ++g_step;
        g_stepStarted = 0;
    }
}

// Called from the queue at the start of tick, so the first step already runs in that same tick,
// after the callbacks queued before it.
void startPage() {
    g_pageStarted = true;
    buildSteps();
}

}  // namespace

// The entry that the window looks up by its plain name, hence extern "C". It sets up the fake,
// checks its arguments and returns at once, and the environment reaches the handler later. The
// calling thread is taken as the window's thread for all later checks.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, LPCWSTR userDataFolder, IUnknown* options, void* handler) {
    // Comes first, since line and check need the path, and a failure before this would leave no
    // trace.
    g_reportPath = env("CLIPWELL_FAKE_WEBVIEW2_REPORT");
    g_uiThread = GetCurrentThreadId();
    buildObjects();
    line("start");
    check(checkRunningInstance, "the loader is asked to check for a running instance");
    check(runtimeType == 0, "the loader is asked for the installed runtime");
    check(options == nullptr, "no environment options");
    g_userData = narrow(userDataFolder);
    // The window's thread must be apartment-threaded COM.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // This error means that the thread already has the other threading model, here the apartment
    // one. S_OK would mean that COM had not been initialised at all, and S_FALSE that it was
    // multithreaded.
    check(hr == RPC_E_CHANGED_MODE, "COM is initialised apartment-threaded on the window's thread");
    // Only a successful call has to be balanced. Undoing the refused one would take away the
    // window's own initialisation.
    if (SUCCEEDED(hr)) CoUninitialize();
    addRefForeign(handler);
    // Without a window the timer belongs to this thread, and tick is called when the thread's
    // message loop dispatches it. Nothing queued runs until the window is pumping messages.
    SetTimer(nullptr, 0, 10, &tick);
    // Like the runtime, answer later, from the window's message loop.
    later([handler] { invokeHandler(handler, S_OK, static_cast<void*>(&g_environment)); });
    return S_OK;
}
