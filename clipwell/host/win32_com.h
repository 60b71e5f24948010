#pragma once
// Our side of COM for the WebView2 host: an owned reference, the handler
// objects the runtime calls back, and the strings and HRESULTs it hands over.
// Windows builds only.

#include "platform/win32.h"

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

namespace host::win32 {

// Owns one COM reference.
template <class T>
class ref {
public:
    ref() = default;
    explicit ref(T* p) : p_(p) {}
    ref(const ref&) = delete;
    ref& operator=(const ref&) = delete;
    ~ref() { reset(); }
    void reset(T* p = nullptr) {
        if (p_) p_->lpVtbl->Release(p_);
        p_ = p;
    }
    T* get() const { return p_; }
    T** put() {
        reset();
        return &p_;
    }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// One of our handler objects: IUnknown plus Invoke, forwarding to fn.
template <class Iface, class... A>
class handler {
public:
    static Iface* make(const GUID& iid, std::function<HRESULT(A...)> fn) {
        auto* h = new handler(iid, std::move(fn));
        return reinterpret_cast<Iface*>(h);
    }

private:
    struct vtbl {
        HRESULT(STDMETHODCALLTYPE* QueryInterface)(handler*, REFIID, void**);
        ULONG(STDMETHODCALLTYPE* AddRef)(handler*);
        ULONG(STDMETHODCALLTYPE* Release)(handler*);
        HRESULT(STDMETHODCALLTYPE* Invoke)(handler*, A...);
    };
    static_assert(sizeof(vtbl) == sizeof(typename Iface::Vtbl), "a handler has IUnknown and Invoke only");

    handler(const GUID& iid, std::function<HRESULT(A...)> fn) : iid_(iid), fn_(std::move(fn)) {}

    static HRESULT STDMETHODCALLTYPE queryInterface(handler* self, REFIID riid, void** out) {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, self->iid_)) {
            self->refs_.fetch_add(1);
            *out = self;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    static ULONG STDMETHODCALLTYPE addRef(handler* self) { return self->refs_.fetch_add(1) + 1; }
    static ULONG STDMETHODCALLTYPE release(handler* self) {
        ULONG n = self->refs_.fetch_sub(1) - 1;
        if (n == 0) delete self;
        return n;
    }
    static HRESULT STDMETHODCALLTYPE invoke(handler* self, A... args) {
        if (!self->fn_) return S_OK;
        return self->fn_(args...);
    }
    static constexpr vtbl table{&queryInterface, &addRef, &release, &invoke};

    const vtbl* lpVtbl = &table;  // must stay the first member
    std::atomic<ULONG> refs_{1};
    GUID iid_;
    std::function<HRESULT(A...)> fn_;
};

// Takes a string the runtime allocated.
inline std::string takeString(LPWSTR s) {
    if (!s) return {};
    std::string out = platform::win::NarrowLossy(s);
    CoTaskMemFree(s);
    return out;
}

inline std::string hresultText(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = buf;
    std::string message = platform::win::SystemMessage(static_cast<DWORD>(hr));
    if (!message.empty()) text += " " + message;
    return text;
}

}  // namespace host::win32
