/*
 * Lets C++ code drive the WebView2 browser control through binary-compatible structs, with no
 * vendor header. Control runs along a chain of objects: the loader entry hands an environment to
 * its completion handler, the environment hands a controller to another, and the controller gives
 * the web view, from which settings and events are reached. Calls into the runtime go through
 * vtables that it supplies, while results and events come back through handler objects whose
 * vtables the program fills in. The memory layout is the whole contract here, so the order, size
 * and signature of members must not change.
 */
#pragma once
// The few WebView2 COM interfaces the window uses, declared here because there
// is no SDK to take them from. They are C-style vtables: every method we call
// is a named function pointer, every method we do not call is a gap, and each
// named member is pinned to its slot with a static_assert, so a miscounted gap
// fails the build instead of calling the wrong method at run time.
//
// Slots count from 0 after IUnknown's three methods. All methods return
// HRESULT and use the system's calling convention; strings handed to us are
// freed with CoTaskMemFree.

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

#include <objidl.h>

namespace wv2 {

// Written by the add_ methods to identify one registration. The matching remove_ methods are gaps
// below, so these declarations offer no way to unregister a handler with it.
struct EventRegistrationToken {
    std::int64_t value;
};

// Passed by value to put_DefaultBackgroundColor, so its size and member order are part of the
// call. Alpha comes first: opaque red is {255, 255, 0, 0}.
struct Colour {  // COREWEBVIEW2_COLOR
    BYTE A, R, G, B;
};

// The last argument of AddWebResourceRequestedFilter, which is declared as a plain int in place of
// the enum.
inline constexpr int kWebResourceContextAll = 0;  // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL

// Two levels are needed because ## stops its operands from being expanded. Through WV2_JOIN,
// __COUNTER__ becomes a number first, giving names such as gap_7; a direct paste would name each
// gap gap___COUNTER__ and clash within a struct. __LINE__ would not do either, since all gaps of
// WV2_CONTROLLER_SLOTS expand on one line.
#define WV2_JOIN2(a, b) a##b
#define WV2_JOIN(a, b) WV2_JOIN2(a, b)
// Slots we never call.
#define WV2_GAP(n) void* WV2_JOIN(gap_, __COUNTER__)[n]
// These three pointers must open each Vtbl in this order: they are the 3 that WV2_SLOT adds to a
// slot number. AddRef and Release return a count, not an HRESULT.
#define WV2_IUNKNOWN(T)                                             \
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(T*, REFIID, void**); \
    ULONG(STDMETHODCALLTYPE* AddRef)(T*);                           \
    ULONG(STDMETHODCALLTYPE* Release)(T*)
// The explicit first parameter is the object itself, which C++ would pass as a hidden this.
// __VA_OPT__ drops the comma for methods without further arguments, such as Close.
#define WV2_METHOD(T, name, ...) HRESULT(STDMETHODCALLTYPE* name)(T * __VA_OPT__(, ) __VA_ARGS__)
// Compares byte offsets, so it holds for 32-bit and 64-bit builds alike. For Navigate in slot 2
// the offset must be (3 + 2) * sizeof(void*), which is 40 with 8-byte pointers. Use it after the
// struct is complete, as offsetof requires.
#define WV2_SLOT(T, name, slot) \
    static_assert(offsetof(T::Vtbl, name) == (3 + (slot)) * sizeof(void*), #T "::" #name " is not in slot " #slot)

// Declared ahead because the handlers and vtables below take pointers to interfaces that are
// defined after them.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;

// Handlers: IUnknown and one Invoke in slot 0. We implement these.
#define WV2_HANDLER(T, ...)                     \
    struct T {                                  \
        struct Vtbl {                           \
            WV2_IUNKNOWN(T);                    \
            WV2_METHOD(T, Invoke, __VA_ARGS__); \
        };                                      \
        const Vtbl* lpVtbl;                     \
    };                                          \
    WV2_SLOT(T, Invoke, 0)

// Completion handlers get an HRESULT first; check it before using the pointer, which is not usable
// after a failure. To keep the object beyond Invoke, call AddRef on it.
WV2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*);
WV2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*);
// Event handlers get the sender and the event's arguments instead of a result code, and may be
// invoked many times for one registration.
WV2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*);
WV2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*);
// The string is the id of the registered script, which the removal method would take.
WV2_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR);
WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*);
WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*);

// An object is seen as a single pointer to its table, so a call names the object twice:
// view->lpVtbl->Navigate(view, url).
struct ICoreWebView2 {
    struct Vtbl {
        WV2_IUNKNOWN(ICoreWebView2);
        WV2_METHOD(ICoreWebView2, get_Settings, ICoreWebView2Settings**);
        WV2_GAP(1);  // get_Source
        WV2_METHOD(ICoreWebView2, Navigate, LPCWSTR);
        WV2_GAP(1);  // NavigateToString
        WV2_METHOD(ICoreWebView2, add_NavigationStarting, ICoreWebView2NavigationStartingEventHandler*,
                   EventRegistrationToken*);
        // Fills slots 5 to 23, which puts the next method in slot 24. To call a method inside a
        // gap, split the gap around it and keep the total: naming one of these 19 leaves 18 to
        // share between both sides.
        WV2_GAP(19);  // remove_NavigationStarting ... remove_ProcessFailed
        // Registration is asynchronous, and the script applies to documents created after it
        // completes. Navigating before the handler runs can therefore load a page without the
        // script.
        WV2_METHOD(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, LPCWSTR,
                   ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*);
        WV2_GAP(4);  // RemoveScript..., ExecuteScript, CapturePreview, Reload
        // Takes JSON text, so a plain string has to be quoted and escaped before it is passed.
        WV2_METHOD(ICoreWebView2, PostWebMessageAsJson, LPCWSTR);
        WV2_GAP(1);  // PostWebMessageAsString
        WV2_METHOD(ICoreWebView2, add_WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler*,
                   EventRegistrationToken*);
        WV2_GAP(9);  // remove_WebMessageReceived ... Stop
        WV2_METHOD(ICoreWebView2, add_NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler*,
                   EventRegistrationToken*);
        WV2_GAP(10);  // remove_NewWindowRequested ... get_ContainsFullScreenElement
        // Registering the handler is not enough: the event is raised just for requests that match
        // a filter added with AddWebResourceRequestedFilter.
        WV2_METHOD(ICoreWebView2, add_WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler*,
                   EventRegistrationToken*);
        WV2_GAP(1);  // remove_WebResourceRequested
        // The real table continues after this slot. The struct may end here because the runtime
        // allocates the table and we read it through a pointer; a table that we supply ourselves,
        // as for handlers, has to be complete.
        WV2_METHOD(ICoreWebView2, AddWebResourceRequestedFilter, LPCWSTR, int);
    };
    const Vtbl* lpVtbl;
};
WV2_SLOT(ICoreWebView2, get_Settings, 0);
WV2_SLOT(ICoreWebView2, Navigate, 2);
WV2_SLOT(ICoreWebView2, add_NavigationStarting, 4);
WV2_SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 24);
WV2_SLOT(ICoreWebView2, PostWebMessageAsJson, 29);
WV2_SLOT(ICoreWebView2, add_WebMessageReceived, 31);
WV2_SLOT(ICoreWebView2, add_NewWindowRequested, 41);
WV2_SLOT(ICoreWebView2, add_WebResourceRequested, 52);
WV2_SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 54);

// The controller and its second version (which only adds slots at the end).
#define WV2_CONTROLLER_SLOTS(T)                                    \
    WV2_IUNKNOWN(T);                                               \
    WV2_GAP(1); /* get_IsVisible */                                \
    WV2_METHOD(T, put_IsVisible, BOOL);                            \
    WV2_GAP(1); /* get_Bounds */                                   \
    WV2_METHOD(T, put_Bounds, RECT);                               \
    WV2_GAP(5); /* zoom factor ... SetBoundsAndZoomFactor */       \
    WV2_METHOD(T, MoveFocus, int);                                 \
    WV2_GAP(10); /* focus and accelerator events, parent window */ \
    WV2_METHOD(T, NotifyParentWindowPositionChanged);              \
    WV2_METHOD(T, Close);                                          \
    WV2_METHOD(T, get_CoreWebView2, ICoreWebView2**)

struct ICoreWebView2Controller {
    struct Vtbl {
        // The macro repeats the slots for each version so that the object parameter has that
        // version's own type. The first version's pointer is not simply cast to the second:
        // QueryInterface with IID_ICoreWebView2Controller2 gives it, and fails on a runtime that
        // lacks it.
        WV2_CONTROLLER_SLOTS(ICoreWebView2Controller);
    };
    const Vtbl* lpVtbl;
};
WV2_SLOT(ICoreWebView2Controller, put_IsVisible, 1);
WV2_SLOT(ICoreWebView2Controller, put_Bounds, 3);
WV2_SLOT(ICoreWebView2Controller, MoveFocus, 9);
WV2_SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 20);
WV2_SLOT(ICoreWebView2Controller, Close, 21);
WV2_SLOT(ICoreWebView2Controller, get_CoreWebView2, 22);

struct ICoreWebView2Controller2 {
    struct Vtbl {
        WV2_CONTROLLER_SLOTS(ICoreWebView2Controller2);
        WV2_GAP(1);  // get_DefaultBackgroundColor
        WV2_METHOD(ICoreWebView2Controller2, put_DefaultBackgroundColor, Colour);
    };
    const Vtbl* lpVtbl;
};
// This is the last slot shared with the first version, so a miscount anywhere in the common part
// would show here as well. One getter follows in slot 23, which leaves 24 for the colour.
WV2_SLOT(ICoreWebView2Controller2, get_CoreWebView2, 22);
WV2_SLOT(ICoreWebView2Controller2, put_DefaultBackgroundColor, 24);

struct ICoreWebView2Environment {
    struct Vtbl {
        WV2_IUNKNOWN(ICoreWebView2Environment);
        // Returns before the controller exists; a success code means just that creation has
        // started. The outcome arrives in the handler's Invoke.
        WV2_METHOD(ICoreWebView2Environment, CreateCoreWebView2Controller, HWND,
                   ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*);
        // The arguments are the body stream, status code, reason phrase, header text and the place
        // for the result. The response is then given to put_Response of the request's event.
        WV2_METHOD(ICoreWebView2Environment, CreateWebResourceResponse, IStream*, int, LPCWSTR, LPCWSTR,
                   ICoreWebView2WebResourceResponse**);
    };
    const Vtbl* lpVtbl;
};
WV2_SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 0);
WV2_SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 1);

struct ICoreWebView2Settings {
    struct Vtbl {
        WV2_IUNKNOWN(ICoreWebView2Settings);
        // Properties take two slots each, getter before setter: three full pairs fill slots 0 to 5
        // and the status bar's getter takes 6. Each single gap below is the getter of the setter
        // after it, so the setters land on odd slots 7 to 15.
        WV2_GAP(7);  // script, web messages, dialogs, get_IsStatusBarEnabled
        WV2_METHOD(ICoreWebView2Settings, put_IsStatusBarEnabled, BOOL);
        WV2_GAP(1);
        WV2_METHOD(ICoreWebView2Settings, put_AreDevToolsEnabled, BOOL);
        WV2_GAP(1);
        WV2_METHOD(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, BOOL);
        WV2_GAP(1);
        WV2_METHOD(ICoreWebView2Settings, put_AreHostObjectsAllowed, BOOL);
        WV2_GAP(1);
        WV2_METHOD(ICoreWebView2Settings, put_IsZoomControlEnabled, BOOL);
    };
    const Vtbl* lpVtbl;
};
WV2_SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled, 7);
WV2_SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 9);
WV2_SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 11);
WV2_SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 13);
WV2_SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 15);

struct ICoreWebView2WebMessageReceivedEventArgs {
    struct Vtbl {
        WV2_IUNKNOWN(ICoreWebView2WebMessageReceivedEventArgs);
        // Gives the URI of the document that posted the message, so a handler can check the sender
        // before acting on the text.
        WV2_METHOD(ICoreWebView2WebMessageReceivedEventArgs, get_Source, LPWSTR*);
        WV2_GAP(1);  // get_WebMessageAsJson
        // Fails when the page posted something other than a string, so check the result before
        // reading the output pointer.
        WV2_METHOD(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, LPWSTR*);
    };
    const Vtbl* lpVtbl;
};
WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 0);
WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 2);

struct ICoreWebView2WebResourceRequestedEventArgs {
    struct Vtbl {
        WV2_IUNKNOWN(ICoreWebView2WebResourceRequestedEventArgs);
        WV2_METHOD(ICoreWebView2WebResourceRequestedEventArgs, get_Request, ICoreWebView2WebResourceRequest**);
        WV2_GAP(1);  // get_Response
        // A request for which no response is set goes on to load in the normal way.
        WV2_METHOD(ICoreWebView2WebResourceRequestedEventArgs, put_Response, ICoreWebView2WebResourceResponse*);
    };
    const Vtbl* lpVtbl;
};
WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 0);
WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 2);

struct ICoreWebView2WebResourceRequest {
    struct Vtbl {
        WV2_IUNKNOWN(ICoreWebView2WebResourceRequest);
        WV2_METHOD(ICoreWebView2WebResourceRequest, get_Uri, LPWSTR*);
        WV2_GAP(1);  // put_Uri
        WV2_METHOD(ICoreWebView2WebResourceRequest, get_Method, LPWSTR*);
    };
    const Vtbl* lpVtbl;
};
WV2_SLOT(ICoreWebView2WebResourceRequest, get_Uri, 0);
WV2_SLOT(ICoreWebView2WebResourceRequest, get_Method, 2);

// No method of its own is named because a response is just created, passed on and released;
// Release comes from the IUnknown part.
struct ICoreWebView2WebResourceResponse {
    struct Vtbl {
        WV2_IUNKNOWN(ICoreWebView2WebResourceResponse);
    };
    const Vtbl* lpVtbl;
};

struct ICoreWebView2NewWindowRequestedEventArgs {
    struct Vtbl {
        WV2_IUNKNOWN(ICoreWebView2NewWindowRequestedEventArgs);
        WV2_METHOD(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, LPWSTR*);
        WV2_GAP(2);  // put_NewWindow, get_NewWindow
        // Set to TRUE to stop the runtime from opening a window of its own for the request.
        WV2_METHOD(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, BOOL);
        WV2_GAP(1);  // get_Handled
        WV2_METHOD(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, BOOL*);
    };
    const Vtbl* lpVtbl;
};
WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 0);
WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 3);
WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, 5);

// Navigation starting: get_Uri, get_IsUserInitiated, get_IsRedirected,
// get_RequestHeaders, get_Cancel, put_Cancel, get_NavigationId.
struct ICoreWebView2NavigationStartingEventArgs {
    // The two getters fill slots 0 and 1 and the gap 2 to 4, so put_Cancel is in slot 5. Passing
    // TRUE to it during the event stops the navigation.
    struct Vtbl {
        WV2_IUNKNOWN(ICoreWebView2NavigationStartingEventArgs);
        WV2_METHOD(ICoreWebView2NavigationStartingEventArgs, get_Uri, LPWSTR*);
        WV2_METHOD(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, BOOL*);
        WV2_GAP(3);  // get_IsRedirected, get_RequestHeaders, get_Cancel
        WV2_METHOD(ICoreWebView2NavigationStartingEventArgs, put_Cancel, BOOL);
    };
    const Vtbl* lpVtbl;
};
WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 0);
WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, 1);
WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 5);

// Interface IDs (release SDKs).
inline constexpr GUID IID_ICoreWebView2Controller2 = {
    0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
// This and the handler IDs below identify interfaces that we implement: a handler's QueryInterface
// compares the requested ID with its own, besides IUnknown's.
inline constexpr GUID IID_EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
inline constexpr GUID IID_ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
inline constexpr GUID IID_WebMessageReceivedEventHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
inline constexpr GUID IID_WebResourceRequestedEventHandler = {
    0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
inline constexpr GUID IID_AddScriptCompletedHandler = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
inline constexpr GUID IID_NewWindowRequestedEventHandler = {
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
// Not among the cross-checked facts we keep: check on Windows (README).
inline constexpr GUID IID_NavigationStartingEventHandler = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};

// The runtime's loader entry (undocumented; kept loaded for the process's life).
using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(bool checkRunningInstance, int runtimeType,
                                                        LPCWSTR userDataFolder, IUnknown* environmentOptions,
                                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
// A narrow string because GetProcAddress takes export names as char, even in Unicode builds. The
// address found has to be cast to CreateEnvironmentFn, and nothing checks that the signature
// matches.
inline constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace wv2
